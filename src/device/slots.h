// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Register slots of an axis and the controller addresses behind them, from the public register map.
#pragma once

#include <cstdint>

#include "mcpt_registers.h"

constexpr uint32_t MCPT_GCONF_VALUE = 0x208;

// DRV_STATUS bit 31: the motor is at standstill.
constexpr uint32_t MCPT_DRV_STATUS_STANDSTILL = MCPT_DRV_STATUS_STST;

// Two rows of 34 controller addresses, pan first; the low 8 bits are the address.
extern const uint32_t mcpt_slot_addr[2][MCPT_NUM_SLOTS];

// Register names by slot ("RAMPMODE" ... "DRV_STATUS"), for diagnostics and test traces.
extern const char *const mcpt_slot_names[MCPT_NUM_SLOTS];
