// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// What the API's calls and the pages' drives do on the head service: one call (or two) per request,
// the service's answer as JSON; drives held by the dead-man and stopped when it lets go.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "api.h"
#include "deadman.h"
#include "head_link.h"

namespace web {

// An answer: the HTTP status and a JSON body.
struct Reply {
    int status = 200;
    std::string body = "{}";
};
using ReplyDone = std::function<void(const Reply &)>;

// {"error": name, "message": text}
Reply error_reply(int status, const std::string &name, const std::string &message);

// Who sends a call or a drive: a page's WebSocket or an API client's connection (its identity for
// as long as it is open) and the user logged in on it.
struct Caller {
    const void *id = nullptr;
    std::string user;
};

class Controller {
public:
    explicit Controller(HeadLink &head);
    ~Controller();
    Controller(const Controller &) = delete;
    Controller &operator=(const Controller &) = delete;

    // Runs a parsed API call; `done` runs once the service has answered.
    void handle(const ApiCall &call, const Caller &who, ReplyDone done);
    // A drive of the joystick: signed speeds, 0 stops the axis; counts as a heartbeat of its caller.
    // A refusal of the service comes to `refused`. False (and *stopped_by) while the caller's drive
    // is latched by a stop: it moves nothing until the caller lets go (a drive of 0, 0) and grabs again.
    bool drive(const int32_t speeds[2], const Caller &who, ReplyDone refused, std::string *stopped_by);
    // A heartbeat: holds the drive only when it comes from the caller that drives.
    void heartbeat(const void *who);
    // The caller has gone: its drive stops at once, and it is forgotten.
    void gone(const void *who);
    // Every stop (STOP, an axis's stop, the dead-man), with who or what stopped: for the pages.
    std::function<void(const std::string &by)> on_stopped;

private:
    // A page that drives or drove: a stop latches its drive while it holds the joystick.
    struct Operator {
        bool holding = false;  // its last drive was not 0, 0
        bool latched = false;  // a stop came while it held: it must let go first
        std::string stopped_by;
    };
    void run(int axis, int32_t speed, ReplyDone done);
    void send(int axis);
    void go_to(const ApiCall &call, ReplyDone done);
    void stop_driven();
    void stopped(const std::string &by);
    static gboolean on_tick(gpointer self);

    HeadLink &head_;
    DeadMan dead_man_;
    // Per axis: the speed the driver wants, the one last sent to the service (0 none), and whether
    // a Run is on its way: while one is, a newer drive only replaces the wanted speed, so that a
    // flood of drives keeps one call per axis in flight; a stop goes out at once.
    int32_t wanted_[2] = {0, 0};
    int32_t sent_[2] = {0, 0};
    bool in_flight_[2] = {false, false};
    ReplyDone refused_[2];
    Caller driver_;
    std::map<const void *, Operator> operators_;
    guint tick_ = 0;
};

}  // namespace web
