// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The bridge's command language: JSON payloads on the set and command topics, checked completely
// before anything reaches the head. A command that fails a check moves nothing; its reason goes back
// on the error topic.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mcpt_client/axis_geometry.h"

namespace mqttbridge {

// Payloads above this size are refused unread.
constexpr size_t MAX_PAYLOAD_BYTES = 4096;
// Longest command id that is kept (and echoed back).
constexpr size_t MAX_ID_LENGTH = 64;
// What the bridge knows of an axis for checking a command: the client layer's geometry, from the
// service's constant properties (rotation_steps 0 while unknown: commands are refused).
using AxisLimits = mcpt_client::AxisGeometry;

enum class Action { MoveTo, MoveBy, Run, Stop, Home, StopAll, Power };

struct Command {
    Action action = Action::Stop;
    std::string id;                  // the client's id, "" when none was given
    int32_t position = 0;            // MoveTo: microsteps, 0..rotation_steps-1
    int32_t distance = 0;            // MoveBy: signed microsteps
    int32_t run_speed = 0;           // Run: signed microsteps per second, never 0
    uint32_t speed = 0;              // MoveTo, MoveBy: microsteps per second, 1..max_speed
    uint32_t power = 0;              // Power: a nonzero combination of 1, 4, 8
    std::vector<std::string> heads;  // fleet commands: the heads addressed, empty for all
    // The Unix time (seconds) after which the command must not run any more: "sent" plus "ttl"; 0
    // when the command carries no expiry.
    double expires_at = 0;
};

// Longest "ttl" a command may carry, seconds.
constexpr double MAX_TTL_S = 86400.0;

// Why a command was refused: the reason word of the error topic and a sentence for people.
struct Refusal {
    std::string reason;  // "bad_json", "unknown_key", "out_of_range", "too_large", "not_ready", ...
    std::string message;
    std::string id;       // the command's id when it could be read
    std::string command;  // the command's key when it could be read
};

// A command on <prefix>/<head>/<axis>/set: move_to, move_by (degrees), run (degrees per second) or
// stop, with an optional speed (degrees per second) and id. True and *out, or false and *why.
bool parse_axis_command(const std::string &payload, const AxisLimits &axis, Command *out, Refusal *why);

// A command on <prefix>/<head>/command: home, stop_all or power, with an optional id. With fleet
// set (<prefix>/fleet/command) an optional "heads" list of head ids is accepted too.
bool parse_head_command(const std::string &payload, bool fleet, Command *out, Refusal *why);

// Whether a fleet message (valid or not) names this head in a "heads" list of JSON strings: the
// bridges of the heads it names answer a fleet message that is wrong; one that names no heads, or
// cannot be read as far as its heads, is answered by none (every bridge would answer it alike).
bool fleet_names_head(const std::string &payload, const std::string &head_id);

// The key of an action as it stands in the JSON ("move_to", ...).
const char *action_key(Action a);

// Degrees and microsteps: the client layer's.
using mcpt_client::degrees_to_steps;
using mcpt_client::steps_to_degrees;

// A head id is 1..64 characters of [A-Za-z0-9_-], and not "fleet" (the fleet's topic).
bool valid_head_id(const std::string &id);

}  // namespace mqttbridge
