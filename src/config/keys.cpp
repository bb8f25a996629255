// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The key-file groups and keys of an axis, as data.
#include "config/keys.h"
#include "log/log.h"

#include <cstddef>

namespace {
enum class kind { integer, boolean };

struct key_spec {
    const char *key;
    kind type;
    int32_t mcpt_dev::*field;
};

// The order matters: reading stops at the first key that fails.
constexpr key_spec axis_keys[] = {
    {"RotationSteps", kind::integer, &mcpt_dev::rotation_steps},
    {"MaxPos", kind::integer, &mcpt_dev::max_pos},
    {"MinPos", kind::integer, &mcpt_dev::min_pos},
    {"RefPos", kind::integer, &mcpt_dev::ref_pos},
    {"EndsJoined", kind::boolean, &mcpt_dev::ends_joined},
};
constexpr key_spec no_initialize_key = {"NoInitialize", kind::boolean, &mcpt_dev::no_initialize};
constexpr key_spec backend_keys[] = {
    {"SensorPos", kind::integer, &mcpt_dev::sensor_pos},
    {"ResetSpeedHoming", kind::integer, &mcpt_dev::reset_speed_homing},
    {"ResetSpeed", kind::integer, &mcpt_dev::reset_speed},
    {"FlipCoord", kind::boolean, &mcpt_dev::flip_coord},
    {"MaximumPositionDeviation", kind::integer, &mcpt_dev::max_deviation},
};

// Stores the value before the error is looked at: on an error the reader yields 0 (false), so the
// field of a failing key becomes 0. True when the key was read.
bool read_key(mcpt_dev *dev, GKeyFile *key_file, const char *group, const key_spec &spec, GError **error)
{
    if (spec.type == kind::boolean)
        dev->*spec.field = g_key_file_get_boolean(key_file, group, spec.key, error) ? 1 : 0;
    else
        dev->*spec.field = g_key_file_get_integer(key_file, group, spec.key, error);
    return *error == nullptr;
}

template <std::size_t N>
bool read_keys(mcpt_dev *dev, GKeyFile *key_file, const char *group, const key_spec (&specs)[N])
{
    for (const key_spec &spec : specs) {
        GError *error = nullptr;
        if (!read_key(dev, key_file, group, spec, &error)) {
            // The key file's text is an argument, never a format.
            mcpt_log(LOG_ERR, "Error getting config: \"%s\"", error->message);
            g_clear_error(&error);
            return false;
        }
    }
    return true;
}
}  // namespace

int mcpt_read_axis_keys(mcpt_dev *dev, GKeyFile *key_file)
{
    const bool pan = dev->axis == MCPT_AXIS_PAN;
    const char *axis_group = pan ? "Pan" : "Tilt";
    const char *backend_group = pan ? "PanMotorBackend" : "TiltMotorBackend";

    if (!read_keys(dev, key_file, axis_group, axis_keys))
        return MCPT_ERR_IO;

    // Optional: missing or not a boolean means false, without a message.
    GError *error = nullptr;
    (void)read_key(dev, key_file, axis_group, no_initialize_key, &error);
    g_clear_error(&error);

    if (!read_keys(dev, key_file, backend_group, backend_keys))
        return MCPT_ERR_IO;
    return 0;
}
