// The homing sequence of an axis, one tick per call. Caller holds the axis lock.
#pragma once

#include <cstdint>

#include "device/records.h"
#include "mcpt_ext.h"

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

constexpr int MCPT_HOME_RUNNING = 1;
constexpr int MCPT_HOME_DONE = 2;
constexpr int MCPT_HOME_FAILED = 4;

// One tick of the axis's sequence, of the kind its ends_joined says. MCPT_HOME_RUNNING until the
// sequence has ended; then every tick repeats its final state and returns MCPT_HOME_DONE or
// MCPT_HOME_FAILED.
int mcpt_home_step(mcpt_dev *dev, mcpt_home_ctx *ctx);
