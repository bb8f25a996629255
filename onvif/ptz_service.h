// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The PTZ service (version 2): the head's node, configuration, moves in the offered spaces, status,
// presets and the home position. Moves are answered as soon as the head service has accepted them;
// a newer move replaces an older one. The presets are the head service's: a preset's token is its
// name there, so that presets saved through any front-end are the same ones here.
#pragma once

#include <glib.h>

#include "call.h"
#include "config.h"
#include "head.h"
#include "home_store.h"

namespace onvif {

class PtzService {
public:
    PtzService(const Config &config, Head &head, HomeStore &home);
    ~PtzService();
    PtzService(const PtzService &) = delete;
    PtzService &operator=(const PtzService &) = delete;

    bool handle(const CallPtr &call);
    // MOVING from acceptance until the head service reports the end of the move.
    bool moving(int axis) const;

private:
    using Step = std::function<void(HeadDone)>;
    // Runs the steps (one per axis) at once and answers the call when every one has been accepted.
    void run_steps(const CallPtr &call, std::vector<std::pair<int, Step>> steps, const char *response,
                   std::function<void(int axis)> on_accepted = nullptr);
    void absolute_move(const CallPtr &call);
    void relative_move(const CallPtr &call);
    void continuous_move(const CallPtr &call);
    void stop(const CallPtr &call);
    void go_to(const CallPtr &call, const Pose &pose, const char *response);
    void status(const Call &call);
    void presets(const Call &call);
    void set_preset(const CallPtr &call);
    void goto_preset(const CallPtr &call);
    void remove_preset(const CallPtr &call);
    void set_home(const Call &call);
    void auxiliary(const CallPtr &call);
    // False (the call answered with the fault) when the head cannot take a request now.
    bool head_ready(const Call &call);
    bool current_pose(const Call &call, Pose *pose);
    void cancel_timeout(int axis);
    static gboolean on_timeout(gpointer data);

    const Config &config_;
    Head &head_;
    HomeStore &home_;
    bool pending_[2] = {false, false};
    guint timeout_[2] = {0, 0};
    struct TimeoutData {
        PtzService *self;
        int axis;
    } timeout_data_[2];
};

// The SOAP fault of a request the head refused.
Fault head_fault(const HeadResult &result);

}  // namespace onvif
