// Power modes: constants shared with the rest of the library.
#pragma once

#include <cstdint>

// The IHOLD_IRUN word for the limited, maximum and default current alike.
constexpr int32_t MCPT_MOTOR_CURRENT = 0x7140E;
// How long entering the limited mode may wait before the standstill counts as failed.
constexpr int64_t MCPT_STOP_WAIT_US = 300000;
// How long entering the limited mode waits for the axis lock before it treats the holder as vanished.
// Well above the longest legitimate hold (a homing run keeps both locks for up to about 35 s).
constexpr int64_t MCPT_LIMITED_LOCK_WAIT_US = 60000000;
// DRV_STATUS bit 31: the motor is at standstill.
constexpr uint32_t MCPT_DRV_STATUS_STANDSTILL = 0x80000000u;
