// Motion primitives: fixed register sequences. Caller holds the axis lock. Statuses are 0 or the
// negative code of the failed access.
#pragma once

#include <cstdint>

#include "device/records.h"

// Register values the primitives write.
constexpr int32_t MCPT_RAMPMODE_POSITION = 0;
constexpr int32_t MCPT_RAMPMODE_VELOCITY_POS = 1;
constexpr int32_t MCPT_RAMPMODE_VELOCITY_NEG = 2;
constexpr int32_t MCPT_SW_MODE_OFF = 0x000;
constexpr int32_t MCPT_SW_MODE_LATCH_POS = 0x02C;  // before a positive move: latch at the sensor
constexpr int32_t MCPT_SW_MODE_LATCH_NEG = 0x11C;  // before a negative move
constexpr uint32_t MCPT_DRV_STATUS_STANDSTILL = 0x80000000u;
// RAMP_STAT bits read by the step-loss check (reading RAMP_STAT clears both).
constexpr uint32_t MCPT_RAMP_STAT_LATCH_EVENT = 0x0C;  // either latch flag: the sensor was passed
constexpr uint32_t MCPT_RAMP_STAT_LATCH_NEW = 0x08;    // XLATCH holds a newly latched position

int mcpt_set_vmax(mcpt_dev *dev, int32_t vmax);
int mcpt_set_speed(mcpt_dev *dev, uint32_t speed);
int mcpt_run(mcpt_dev *dev, int direction, uint32_t speed);
int mcpt_move_rel(mcpt_dev *dev, int32_t distance, uint32_t speed, int compensated);
void mcpt_set_position(mcpt_dev *dev, int32_t position);
int mcpt_set_switch_mode(mcpt_dev *dev, int direction);
