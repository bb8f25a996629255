// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Fuzz target over the control page's parsers: the WebSocket's messages and the API's bodies. The
// first byte picks the parser (and the API's route), the rest is the message. Beyond not crashing,
// whatever is accepted must lie within the axes' limits.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "api.h"
#include "socket_message.h"

namespace {
const web::AxisGeometry HEAD[2] = {{51200, 0, 51199, true, 100000}, {51200, 0, 25600, false, 50000}};
const char *const ROUTES[] = {"/api/axes/pan/move", "/api/axes/tilt/move", "/api/axes/pan/run", "/api/axes/tilt/power",
                              "/api/goto",          "/api/presets",        "/api/presets/go",   "/api/stop"};

void check(bool ok)
{
    if (!ok)
        std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    const unsigned pick = data[0] % (1 + sizeof ROUTES / sizeof ROUTES[0]);
    web::ApiError e;
    if (pick == 0) {
        web::SocketMessage m;
        if (web::parse_socket_message(text, HEAD, &m, &e)) {
            for (int a : {web::PAN, web::TILT})
                check(m.speeds[a] >= -static_cast<int64_t>(HEAD[a].max_speed) &&
                      m.speeds[a] <= static_cast<int64_t>(HEAD[a].max_speed));
        } else {
            check(!e.message.empty());
        }
        return 0;
    }
    web::ApiCall c;
    if (!web::parse_api("POST", ROUTES[pick - 1], text, HEAD, &c, &e)) {
        check(!e.message.empty() && e.status >= 400);
        return 0;
    }
    switch (c.kind) {
    case web::ApiKind::move_to:
        check(c.number >= HEAD[c.axis].min_position && c.number <= HEAD[c.axis].max_position);
        break;
    case web::ApiKind::go_to:
        for (int a : {web::PAN, web::TILT})
            check(c.positions[a] >= HEAD[a].min_position && c.positions[a] <= HEAD[a].max_position);
        break;
    case web::ApiKind::run:
        check(c.number != 0 && std::abs(c.number) <= static_cast<int64_t>(HEAD[c.axis].max_speed));
        break;
    default:
        break;
    }
    check(c.kind == web::ApiKind::stop_all || c.kind == web::ApiKind::preset_save ||
          c.speed <= HEAD[web::PAN].max_speed);
    return 0;
}
