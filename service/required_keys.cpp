// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// On a real head the service refuses to start while its key file lacks a key that setting the head
// up requires: the key file that the package installs has every setting commented out, and a
// service that served a head it can never set up would hide what is to be done.
#include "required_keys.h"

namespace {
const char *const AXIS_KEYS[] = {"RotationSteps", "MaxPos", "MinPos", "RefPos", "EndsJoined"};
const char *const BACKEND_KEYS[] = {"SensorPos", "ResetSpeedHoming", "ResetSpeed", "FlipCoord",
                                    "MaximumPositionDeviation"};
}  // namespace

std::string mcpt_missing_required_key(GKeyFile *keys)
{
    for (const char *axis : {"Pan", "Tilt"}) {
        const std::string backend = std::string(axis) + "MotorBackend";
        for (const char *key : AXIS_KEYS)
            if (!g_key_file_has_key(keys, axis, key, nullptr))
                return std::string("[") + axis + "] " + key;
        for (const char *key : BACKEND_KEYS)
            if (!g_key_file_has_key(keys, backend.c_str(), key, nullptr))
                return "[" + backend + "] " + key;
    }
    return "";
}
