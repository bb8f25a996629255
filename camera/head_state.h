// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Where the head stands, as the head service reports it, through the client layer's HeadClient
// (which follows the service as every front-end does: a service that goes and comes back is picked
// up again, a bus connection that closes is opened again once a second). While an axis moves it is
// polled just before each frame, so that the picture follows the head more closely than the
// service's published position does.
#pragma once

#include <cstdint>
#include <string>

#include "bus_connection.h"

namespace camera {

struct HeadView {
    bool present = false;  // the service runs and has told both axes' geometry
    int32_t position[2] = {0, 0};
    int32_t rotation_steps[2] = {0, 0};
    bool moving[2] = {false, false};
};

class HeadState {
public:
    HeadState(McptBusKind kind, std::string address);
    ~HeadState();
    HeadState(const HeadState &) = delete;
    HeadState &operator=(const HeadState &) = delete;

    // Connects now (false when the bus cannot be reached now; it keeps trying). Main loop.
    bool start(std::string *error);
    // Polls the moving axes (at most one call of each outstanding); called before each frame, on the
    // main loop.
    void poll_moving();
    // The last state; any thread.
    HeadView view() const;

private:
    struct Impl;
    Impl *impl_;
};

}  // namespace camera
