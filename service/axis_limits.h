// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// What the service accepts for each axis, from the key file: its geometry, the fastest speed a move
// may ask for (MaxSpeed) and the speed the front-ends use when a move names none (DefaultSpeed).
#pragma once

#include <glib.h>

#include <cstdint>
#include <string>

#include "mcpt.h"

struct AxisLimits {
    int32_t rotation_steps = 0;
    int32_t min_pos = 0;
    int32_t max_pos = 0;
    bool ends_joined = false;
    uint32_t max_distance = 0;   // the longest MoveBy either way
    uint32_t max_speed = 0;      // microsteps per second
    uint32_t default_speed = 0;  // microsteps per second, 1..max_speed
};

// The longest MoveBy, in turns of the axis.
constexpr int64_t MAX_MOVE_TURNS = 16;
// The highest MaxSpeed a key file may set: well inside the controller's speed register and the
// library's 32-bit scaling by the speed compensation.
constexpr uint32_t SPEED_CEILING = 1000000;
// The MaxSpeed of a simulated head whose key file sets none (a real head must have one).
constexpr uint32_t SIMULATED_MAX_SPEED = 40000;

// Reads both axes' limits. MaxSpeed is required unless `simulated`; DefaultSpeed is optional (half
// of MaxSpeed). False and *error (naming the group and the key) for a missing or bad value.
bool mcpt_read_axis_limits(GKeyFile *keys, bool simulated, AxisLimits limits[MCPT_NUM_AXES], std::string *error);
