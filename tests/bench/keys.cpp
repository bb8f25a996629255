// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The keys of the example key file, for tests that set both axes up as a host would.
#include "bench.h"

namespace bench {

const char EXAMPLE_KEYS[] = R"(
[Pan]
RotationSteps=51200
MaxPos=51199
MinPos=0
RefPos=0
EndsJoined=true
[PanMotorBackend]
SensorPos=0
ResetSpeedHoming=10000
ResetSpeed=20000
FlipCoord=false
MaximumPositionDeviation=50
[Tilt]
RotationSteps=51200
MaxPos=25600
MinPos=0
RefPos=0
EndsJoined=false
[TiltMotorBackend]
SensorPos=12800
ResetSpeedHoming=10000
ResetSpeed=20000
FlipCoord=false
MaximumPositionDeviation=50
)";

GKeyFile *load_example_keys()
{
    GKeyFile *kf = g_key_file_new();
    if (!g_key_file_load_from_data(kf, EXAMPLE_KEYS, sizeof EXAMPLE_KEYS - 1, G_KEY_FILE_NONE, nullptr)) {
        g_key_file_free(kf);
        return nullptr;
    }
    return kf;
}

}  // namespace bench
