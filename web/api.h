// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The JSON API's requests: the route, the method and the body turned into one call for the head
// service, with every argument checked against the axes' geometry before anything reaches the bus.
// No bus and no HTTP here, so that the checks are tested on their own.
#pragma once

#include <cstdint>
#include <string>

#include "mcpt_client/axis_geometry.h"

namespace web {

using mcpt_client::PAN;
using mcpt_client::TILT;
constexpr size_t MAX_BODY_BYTES = 16 * 1024;
constexpr size_t PRESET_NAME_MAX = 64;

// What the API needs of an axis: its geometry and the fastest speed, from the service's properties.
using mcpt_client::AxisGeometry;

enum class ApiKind {
    head,           // GET  /api/head
    move_to,        // POST /api/axes/{axis}/move  {"position": n | "degrees": x, "speed": n}
    move_by,        // POST /api/axes/{axis}/move  {"distance": n, "speed": n}
    run,            // POST /api/axes/{axis}/run   {"speed": n}  (held by the dead-man)
    stop,           // POST /api/axes/{axis}/stop
    power,          // POST /api/axes/{axis}/power {"modes": n}
    go_to,          // POST /api/goto  {"pan": degrees, "tilt": degrees, "speed": n}  (both or neither)
    stop_all,       // POST /api/stop
    home,           // POST /api/home
    heartbeat,      // POST /api/heartbeat
    presets,        // GET  /api/presets
    preset_save,    // POST /api/presets        {"name": s}
    preset_go,      // POST /api/presets/go     {"name": s, "speed": n}
    preset_remove,  // POST /api/presets/remove {"name": s}
};

struct ApiCall {
    ApiKind kind = ApiKind::head;
    int axis = -1;
    int32_t number = 0;             // position (move_to), distance (move_by), signed speed (run)
    uint32_t speed = 0;             // move_to, move_by, go_to, preset_go
    int32_t positions[2] = {0, 0};  // go_to
    uint32_t modes = 0;             // power
    std::string name;               // presets
};

// A refusal: the HTTP status, the error's name (the service's D-Bus names where the service would
// refuse the same) and a readable message.
struct ApiError {
    int status = 400;
    std::string name;
    std::string message;
};

extern const char INVALID_ARGS[];  // "org.freedesktop.DBus.Error.InvalidArgs"

// Parses a request; false and *error when the route, the method or an argument is wrong. Stops
// take no arguments and are parsed whatever their body holds.
bool parse_api(const std::string &method, const std::string &path, const std::string &body,
               const AxisGeometry geometry[2], ApiCall *call, ApiError *error);

// Degrees of an axis: from position 0, pan taken into one turn (the client's geometry).
using mcpt_client::degrees_to_position;
using mcpt_client::position_to_degrees;

// The HTTP status for a D-Bus error name from the service.
int status_for_error(const std::string &name);

}  // namespace web
