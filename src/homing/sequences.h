// Homing state machines, one tick per call. Caller holds the axis lock.
#pragma once

#include <cstdint>

#include "device/records.h"

struct mcpt_home_ctx {
    int32_t bounded_state;
    int32_t joined_state;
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

int mcpt_home_step_joined(mcpt_dev *dev, mcpt_home_ctx *ctx);
int mcpt_home_step_bounded(mcpt_dev *dev, mcpt_home_ctx *ctx);
