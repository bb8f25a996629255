// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The messages a page sends over its WebSocket, parsed into typed values and checked as strictly
// as the API's bodies: {"type": "heartbeat"} and {"type": "drive", "pan": n, "tilt": n} with whole
// signed speeds in microsteps per second within each axis's MaxSpeed (0 stops that axis). Anything
// else is refused, and a refused message changes nothing.
#pragma once

#include <cstdint>
#include <string>

#include "api.h"

namespace web {

enum class SocketKind { heartbeat, drive };

struct SocketMessage {
    SocketKind kind = SocketKind::heartbeat;
    int32_t speeds[2] = {0, 0};  // drive
};

bool parse_socket_message(const std::string &text, const AxisGeometry geometry[2], SocketMessage *out, ApiError *e);

}  // namespace web
