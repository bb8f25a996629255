// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Controller addresses of the two motors' registers, by slot, as the public register map gives them.
#include "mcpt_registers.h"
#include "mcpt_sim/model.h"

namespace mcpt_sim {

uint8_t slot_address(int axis, int slot)
{
    const int addr = mcpt_slot_address(axis, slot);
    return addr < 0 ? 0xFF : static_cast<uint8_t>(addr);
}

bool address_slot(uint8_t addr, int *axis, int *slot)
{
    for (int a = 0; a < kAxes; ++a)
        for (int i = 0; i < MCPT_NUM_SLOTS; ++i)
            if (slot_address(a, i) == addr) {
                *axis = a;
                *slot = i;
                return true;
            }
    return false;
}

const char *register_name(uint8_t addr)
{
    if (addr == MCPT_REG_GCONF)
        return "GCONF";
    if (addr == MCPT_REG_GSTAT)
        return "GSTAT";
    int axis = 0, slot = 0;
    return address_slot(addr, &axis, &slot) ? mcpt_slot_name(slot) : nullptr;
}

}  // namespace mcpt_sim
