// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Axis position within one revolution and the step-loss check. Caller holds the axis lock.
#pragma once

#include <cstdint>

#include "device/records.h"

// Splits XACTUAL into whole turns and steps (0 <= steps <= R). 0, or the failed read's code with
// both outputs 0. An axis with rotation_steps <= 0 gives turns 0 and steps 0 and returns -1.
int mcpt_read_turns(mcpt_dev *dev, int32_t *turns, int32_t *steps);
// Host position 0 <= p < R; runs mcpt_check_latch. 0 for an axis with rotation_steps <= 0, and
// for a failed XACTUAL read; read_status (when given) receives the read's result (0 without a
// revolution, where no read is made).
int32_t mcpt_axis_position(mcpt_dev *dev, int *read_status = nullptr);
// Compares a latched sensor position with where the sensor should be; may mark the axis failed. On an
// axis with joined ends the distance is measured around the turn from sensor_pos. A failed RAMP_STAT
// read shows no latch event; a failed XLATCH read skips the comparison (the crossing still counts).
// Does nothing with rotation_steps <= 0.
void mcpt_check_latch(mcpt_dev *dev);
// Sets crossing_expected when a move from start to target (raw) must pass the sensor; never clears it.
// Does nothing with rotation_steps <= 0.
void mcpt_arm_crossing(mcpt_dev *dev, int32_t start, int32_t target);
