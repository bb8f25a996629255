// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Motion primitives: fixed register sequences. Caller holds the axis lock. Statuses are 0 or the
// negative code of the failed access.
#pragma once

#include <cstdint>

#include "device/records.h"
#include "device/slots.h"

// Register values the primitives write.
constexpr int32_t MCPT_RAMPMODE_POSITION = 0;
constexpr int32_t MCPT_RAMPMODE_VELOCITY_POS = 1;
constexpr int32_t MCPT_RAMPMODE_VELOCITY_NEG = 2;
constexpr int32_t MCPT_SW_MODE_OFF = 0;
// Before a positive move: latch as the sensor turns active.
constexpr int32_t MCPT_SW_MODE_LATCH_POS =
    MCPT_SW_MODE_POL_STOP_L | MCPT_SW_MODE_POL_STOP_R | MCPT_SW_MODE_LATCH_L_ACTIVE;
// Before a negative move: inputs swapped, latch as the sensor turns inactive.
constexpr int32_t MCPT_SW_MODE_LATCH_NEG =
    MCPT_SW_MODE_POL_STOP_L | MCPT_SW_MODE_POL_STOP_R | MCPT_SW_MODE_SWAP_LR | MCPT_SW_MODE_LATCH_R_INACTIVE;
// RAMP_STAT bits read by the step-loss check (reading RAMP_STAT clears both).
// Either latch flag: the sensor was passed.
constexpr uint32_t MCPT_RAMP_STAT_LATCH_EVENT = MCPT_RAMP_STAT_STATUS_LATCH_L | MCPT_RAMP_STAT_STATUS_LATCH_R;
// XLATCH holds a newly latched position.
constexpr uint32_t MCPT_RAMP_STAT_LATCH_NEW = MCPT_RAMP_STAT_STATUS_LATCH_R;

// Unscaled VMAX, recorded in the shared record first (kept there even when the write fails).
int mcpt_set_vmax(mcpt_dev *dev, int32_t vmax);
// VMAX = (speed x speed_comp) >> 11, the product wrapping in 32 bits.
int mcpt_set_speed(mcpt_dev *dev, uint32_t speed);
// Velocity mode: the lowest bit of direction set runs positive. Status of the RAMPMODE write.
int mcpt_run(mcpt_dev *dev, int direction, uint32_t speed);
// Positioning by a distance from XACTUAL. A failed XACTUAL read writes nothing and returns its status.
int mcpt_move_rel(mcpt_dev *dev, int32_t distance, uint32_t speed, int compensated);
// VMAX 0, XACTUAL and XTARGET = position, then a RAMP_STAT read that clears the latch flags.
void mcpt_set_position(mcpt_dev *dev, int32_t position);
// SW_MODE for a move in direction +1 or -1 (0 returned, nothing written, for any other). A moving pan
// axis closer to its sensor than two half-widths (around the turn, host coordinates, the sensor at
// sensor_pos mirrored when flipped) gets latching off and its crossing expectation cleared; with
// rotation_steps <= 0 it is never near.
int mcpt_set_switch_mode(mcpt_dev *dev, int direction);
