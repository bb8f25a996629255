// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The built-in register tables, one per axis. Both hold the same rows; they are separate objects so
// that a host can change one axis's table before set-up without touching the other's.
#include <cstddef>

#include "device/slots.h"
#include "mcpt.h"

static_assert(offsetof(mcpt_cfg_entry, value) == 4, "the row's value at offset 4");

// The switch mode left after set-up: no stops, both latches armed (left on leaving, right on reaching).
#define SW_MODE_AT_REST (MCPT_SW_MODE_LATCH_L_INACTIVE | MCPT_SW_MODE_LATCH_R_ACTIVE)

// Written in this order: V1 and the accelerations (rows 2..5 are rewritten after homing, scaled by
// the speed compensation), the standstill wait, the microstep wave table, the chopper and current
// control, and last the ramp registers, which leave the axis at rest in positioning mode at position 0.
#define MCPT_REGISTER_TABLE_ROWS                                                                                  \
    {                                                                                                             \
        {MCPT_SLOT_V1, {}, 0x83127}, {MCPT_SLOT_A1, {}, 0x6B60}, {MCPT_SLOT_D1, {}, 0x6B60},                      \
            {MCPT_SLOT_AMAX, {}, 0x6B60}, {MCPT_SLOT_DMAX, {}, 0x6B60}, {MCPT_SLOT_TZEROWAIT, {}, 0x2},           \
            {MCPT_SLOT_MSLUT0 + 0, {}, 0xAAAAB554}, {MCPT_SLOT_MSLUT0 + 1, {}, 0x4A9554AA},                       \
            {MCPT_SLOT_MSLUT0 + 2, {}, 0x24492929}, {MCPT_SLOT_MSLUT0 + 3, {}, 0x10104222},                       \
            {MCPT_SLOT_MSLUT0 + 4, {}, 0xF8000000}, {MCPT_SLOT_MSLUT0 + 5, {}, 0xB5BB777D},                       \
            {MCPT_SLOT_MSLUT0 + 6, {}, 0x49295556}, {MCPT_SLOT_MSLUT0 + 7, {}, 0x80404222},                       \
            {MCPT_SLOT_MSLUTSEL, {}, 0xFFFF9A06}, {MCPT_SLOT_MSLUTSTART, {}, 0xF80001},                           \
            {MCPT_SLOT_CHOPCONF, {}, 0x355}, {MCPT_SLOT_COOLCONF, {}, 0x0}, {MCPT_SLOT_RAMPMODE, {}, 0x0},        \
            {MCPT_SLOT_VSTART, {}, 0x0}, {MCPT_SLOT_VMAX, {}, 0x0}, {MCPT_SLOT_VSTOP, {}, 0xA},                   \
            {MCPT_SLOT_XTARGET, {}, 0x0}, {MCPT_SLOT_XACTUAL, {}, 0x0}, {MCPT_SLOT_SW_MODE, {}, SW_MODE_AT_REST}, \
            {MCPT_CFG_END, {}, 0xFFFFFFFF},                                                                       \
    }

extern "C" {
mcpt_cfg_entry pan_cfg[MCPT_CFG_ROWS] = MCPT_REGISTER_TABLE_ROWS;
mcpt_cfg_entry tilt_cfg[MCPT_CFG_ROWS] = MCPT_REGISTER_TABLE_ROWS;
}
