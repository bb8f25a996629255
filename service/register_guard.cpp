// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "register_guard.h"

#include "mcpt_registers.h"

namespace {
// Writes that move the motor (the ramp mode, the speed limit, the target), redefine its position
// (XACTUAL), change what the sensor does to it (SW_MODE) or let it slip (current, chopper).
const int MOVING_SLOTS[] = {MCPT_SLOT_RAMPMODE,   MCPT_SLOT_XACTUAL, MCPT_SLOT_VMAX,    MCPT_SLOT_XTARGET,
                            MCPT_SLOT_IHOLD_IRUN, MCPT_SLOT_SW_MODE, MCPT_SLOT_CHOPCONF};

// The registers of the controller as a whole lie below the first motor's.
bool controller_wide(uint8_t address)
{
    return address < mcpt_slot_address(0, MCPT_SLOT_RAMPMODE);
}
}  // namespace

bool mcpt_register_reachable(int axis, uint8_t address)
{
    if (axis < 0)
        return controller_wide(address);
    for (int slot = 0; slot < MCPT_NUM_SLOTS; ++slot)
        if (mcpt_slot_address(axis, slot) == address)
            return true;
    return false;
}

const char *mcpt_register_moves_motor(uint8_t address)
{
    if (address == MCPT_REG_GCONF)
        return "GCONF";
    for (int axis = 0; axis < 2; ++axis)
        for (int slot : MOVING_SLOTS)
            if (mcpt_slot_address(axis, slot) == address)
                return mcpt_slot_name(slot);
    return nullptr;
}
