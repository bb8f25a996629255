// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Controller registers by name for the raw read/write subcommands (from the one register map,
// mcpt_registers.h).
#pragma once

#include <string>

// The controller address of a register word for an axis: a register name of the axis ("XACTUAL",
// "ramp_stat"), a controller-wide one ("GCONF", "GSTAT"), or an address 0..0xFF. -1 when the word
// names none.
int mcpt_register_address(int axis, const std::string &word);

// The name of the axis's register at an address, or nullptr.
const char *mcpt_register_name(int axis, int address);

// The address of an axis's register by name ("XACTUAL", "gconf"); -1 when it names none.
int mcpt_register_of(int axis, const char *name);

// A register of the whole controller (GCONF, GSTAT) rather than of one motor.
bool mcpt_register_controller_wide(int address);
