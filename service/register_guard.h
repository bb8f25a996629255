// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Which controller registers a Registers object may reach, and which writes leave an axis without
// a valid reference.
#pragma once

#include <cstdint>

// axis 0 pan, 1 tilt, -1 the controller as a whole: true when the address is one of that axis's
// registers (the register map's), or for the controller one below the first motor's registers.
bool mcpt_register_reachable(int axis, uint8_t address);

// The name of the register when a write to it moves the motor or redefines its position or its
// reference (so the axis is no longer homed), else null.
const char *mcpt_register_moves_motor(uint8_t address);
