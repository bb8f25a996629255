// Process-wide step-loss supervision state.
#pragma once

#include <cstdint>

#include "mcpt.h"

struct mcpt_watch_state {
    int32_t crossing_expected[MCPT_NUM_AXES];  // the running move should pass the home sensor
    uint32_t missed_triggers[MCPT_NUM_AXES];   // supervised moves in a row that missed the sensor
    int32_t sensor_half_width[MCPT_NUM_AXES];  // half the sensor's width, measured by homing
    uint8_t deviation_repeat;                  // small deviations in a row not yet reported (both axes)
    int32_t motion_seen[MCPT_NUM_AXES];        // a status query saw the commanded move under way
    int32_t move_started[MCPT_NUM_AXES];       // a positioning move was commanded, not yet seen moving
};

extern mcpt_watch_state mcpt_watch;

// Supervised moves in a row that may miss the sensor before the axis counts as failed, by axis.
extern const uint32_t missed_trigger_limit[MCPT_NUM_AXES];
