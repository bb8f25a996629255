// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The page's side of the head service: the client layer's HeadClient (which follows the service,
// mirrors its properties and makes the calls) with the head's state and the service's signals as
// the JSON the pages read. The state changes are handed on at most once per main-loop turn.
#pragma once

#include <functional>
#include <string>

#include "api.h"
#include "mcpt_client/head_client.h"

namespace web {

using CallResult = mcpt_client::CallResult;
using CallDone = mcpt_client::CallDone;

class HeadLink {
public:
    HeadLink(McptBusKind kind, std::string address);
    ~HeadLink();
    HeadLink(const HeadLink &) = delete;
    HeadLink &operator=(const HeadLink &) = delete;
    // Connects now (false when the bus cannot be reached now; it keeps trying).
    bool start(std::string *error) { return head_.start(error); }

    bool available() const { return head_.present(); }
    // Both axes' geometry (zeros while the service is away).
    void geometry(AxisGeometry out[2]) const;
    // The head as GET /api/head answers it: {"available", "homing", "axes": {"pan": {...}, "tilt": {...}},
    // "presets": {name: {"pan", "tilt"}}}.
    std::string state_json() const;
    std::string presets_json() const;

    // A method of the manager (axis -1) or an axis; `done` runs with the reply or the error.
    void call(int axis, const char *interface, const char *method, GVariant *args, CallDone done);

    // The state changed (a property): called at most once per main-loop turn.
    std::function<void()> on_state_changed;
    // A signal of the service, as a JSON object text ({"type": "MoveFinished", ...}).
    std::function<void(const std::string &event)> on_event;

private:
    void changed();
    static gboolean on_changed_idle(gpointer self);

    mcpt_client::HeadClient head_;
    guint changed_idle_ = 0;
};

}  // namespace web
