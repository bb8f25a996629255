// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "socket_message.h"

#include "json_body.h"

namespace web {

// Parses one page message into a kind and, for a drive, two speeds. *out is reset first and may be
// partly filled on false, so it counts only after true.
bool parse_socket_message(const std::string &text, const AxisGeometry geometry[2], SocketMessage *out, ApiError *e)
{
    *out = SocketMessage{};
    if (text.size() > MAX_BODY_BYTES)
        return invalid(e, "a message is at most " + std::to_string(MAX_BODY_BYTES) + " bytes");
    JsonBody b;
    std::string type;
    if (!b.parse(text, false, e) || !b.text("type", 16, &type, e))
        return false;
    // Needs no geometry, so a heartbeat is accepted while the service is away.
    if (type == "heartbeat") {
        out->kind = SocketKind::heartbeat;
        return true;
    }
    if (type != "drive")
        return invalid(e, "'type' is \"drive\" or \"heartbeat\"");
    out->kind = SocketKind::drive;
    const char *names[2] = {"pan", "tilt"};
    for (int axis : {PAN, TILT}) {
        const int64_t limit = geometry[axis].max_speed;
        // Zero geometry means no service; without this check a speed of 300 would be refused as
        // outside 0..0.
        if (geometry[axis].rotation_steps <= 0) {
            *e = ApiError{503, "org.freedesktop.DBus.Error.ServiceUnknown", "the head service is not running"};
            return false;
        }
        int64_t v = 0;
        if (!b.integer(names[axis], -limit, limit, &v, e))
            return false;
        out->speeds[axis] = static_cast<int32_t>(v);
    }
    return true;
}

}  // namespace web
