// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// What this process knows of an axis beyond its keys and its lock: the parts of the axis record
// (mcpt_dev) that the set-up, the step-loss supervision and homing keep. All of it is per process,
// like the axis records themselves.
#pragma once

#include <cstdint>

// The set-up of the axis and the controller resets it has met.
struct mcpt_axis_setup {
    int32_t keys_read;         // mcpt_setup read every key of the axis (NoInitialize too)
    int32_t registers_lost;    // a reset came after the axis's registers were programmed
    int32_t in_setup;          // the axis's own register set-up runs: a reset is expected
    int32_t reset_in_setup;    // the running set-up of the axis met a reset
    uint32_t resets_at_setup;  // the controller's reset count when the axis's latest set-up ended
};

// The step-loss supervision of the axis's moves.
struct mcpt_axis_watch {
    int32_t crossing_expected;  // the running move should pass the home sensor
    uint32_t missed_triggers;   // supervised moves in a row that missed the sensor
    int32_t sensor_half_width;  // half the sensor's width, measured by homing
    int32_t motion_seen;        // a status query saw the commanded move under way
    int32_t move_started;       // a positioning move was commanded, not yet seen moving
};

// The homing sequence of the axis and what its last run measured.
struct mcpt_home_ctx {
    int32_t state;  // an mcpt_homing_phase; the coordinator starts a run at MCPT_HOMING_STARTING
    int32_t countdown;
    int32_t first_pos;
    int32_t second_pos;
    int64_t first_time;
    int64_t second_time;
    // What the last homing measured and the observer is shown.
    uint32_t sensor_width;  // microsteps from the latched sensor entry to its exit; 0 until homed
    int32_t homed;          // the last homing of this process succeeded (or a result was restored)
    int32_t moving;         // the last DRV_STATUS read showed no standstill
};
