// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Speed compensation factor from two timed position samples.
#pragma once

#include <cstdint>

#include "device/records.h"

constexpr uint32_t MCPT_SPEED_COMP_MIN = 2048;
constexpr uint32_t MCPT_SPEED_COMP_MAX = 2253;

void mcpt_update_compensation(mcpt_dev *dev, int64_t first_time, int64_t second_time, int32_t first_pos,
                              int32_t second_pos);
