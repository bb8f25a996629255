// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Checks of the keys' values that reading them cannot make.
#pragma once

#include "device/records.h"

// -1 with a LOG_ERR naming the key and its value when RotationSteps is not positive (no revolution
// to count positions in). Otherwise 0; a bounded axis whose MinPos, MaxPos or SensorPos lies outside
// 0..RotationSteps, or whose MinPos lies above MaxPos, gets a LOG_WARNING for each such key.
int mcpt_check_axis_keys(const mcpt_dev *dev);
