// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "axis_limits.h"

namespace {
// Fills the limits of both axes from the key file, one group per axis, and stops at the first
// error, so the limits are complete only when the result is true. The position keys are read
// leniently, with 0 for a bad value, while the speeds go through read_speed, which reports what is
// wrong. MaxSpeed must be read before DefaultSpeed, which is derived from it and bounded by it.
const char *const AXIS_GROUP[MCPT_NUM_AXES] = {"Pan", "Tilt"};

// GLib returns 0 on failure, so a missing or unreadable key looks the same as a stored 0.
int32_t key_int(GKeyFile *keys, const char *group, const char *key)
{
    GError *error = nullptr;
    gint v = g_key_file_get_integer(keys, group, key, &error);
    g_clear_error(&error);
    return v;
}

// An optional speed key: *speed unchanged when it is missing; false and *error when it is there but
// not an integer in 1..limit.
bool read_speed(GKeyFile *keys, const char *group, const char *key, uint32_t limit, uint32_t *speed, std::string *error)
{
    if (!g_key_file_has_key(keys, group, key, nullptr))
        return true;
    GError *e = nullptr;
    // Read as 64 bits, so that a number too large for uint32_t fails the range test instead of
    // wrapping in the cast.
    const gint64 v = g_key_file_get_int64(keys, group, key, &e);
    if (e != nullptr || v < 1 || v > limit) {
        *error = std::string("[") + group + "] " + key + ": " +
                 (e != nullptr ? e->message : "must lie in 1.." + std::to_string(limit) + " microsteps per second");
        g_clear_error(&e);
        return false;
    }
    *speed = static_cast<uint32_t>(v);
    return true;
}
}  // namespace

bool mcpt_read_axis_limits(GKeyFile *keys, bool simulated, AxisLimits limits[MCPT_NUM_AXES], std::string *error)
{
    for (int axis = 0; axis < MCPT_NUM_AXES; ++axis) {
        const char *group = AXIS_GROUP[axis];
        AxisLimits &l = limits[axis];
        l = AxisLimits{};
        l.rotation_steps = key_int(keys, group, "RotationSteps");
        l.min_pos = key_int(keys, group, "MinPos");
        l.max_pos = key_int(keys, group, "MaxPos");
        l.ends_joined = g_key_file_get_boolean(keys, group, "EndsJoined", nullptr) != FALSE;
        // A missing, zero or negative RotationSteps gives a distance of 0; the next line caps
        // large products at INT32_MAX.
        const int64_t distance = MAX_MOVE_TURNS * (l.rotation_steps > 0 ? l.rotation_steps : 0);
        l.max_distance = static_cast<uint32_t>(distance < INT32_MAX ? distance : INT32_MAX);
        // A real head's mechanics and cable set its top speed; nothing here may guess it.
        if (!simulated && !g_key_file_has_key(keys, group, "MaxSpeed", nullptr)) {
            *error =
                std::string("[") + group +
                "] MaxSpeed: missing; a real head needs the fastest speed its mechanics take, in microsteps per second";
            return false;
        }
        // A real head has the key by now, so this value survives only for a simulated one without
        // MaxSpeed.
        l.max_speed = SIMULATED_MAX_SPEED;
        if (!read_speed(keys, group, "MaxSpeed", SPEED_CEILING, &l.max_speed, error))
            return false;
        // Half the top speed, rounded down: 5001 gives 2500. A top speed of 1 would give 0, below
        // the range read_speed accepts, so it becomes 1.
        l.default_speed = l.max_speed / 2 > 0 ? l.max_speed / 2 : 1;
        if (!read_speed(keys, group, "DefaultSpeed", l.max_speed, &l.default_speed, error))
            return false;
    }
    return true;
}
