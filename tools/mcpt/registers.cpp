// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "registers.h"

#include <strings.h>

#include <cstdint>

#include "mcpt_registers.h"
#include "parse.h"

int mcpt_register_of(int axis, const char *name)
{
    for (int slot = 0; slot < MCPT_NUM_SLOTS; ++slot)
        if (strcasecmp(name, mcpt_slot_name(slot)) == 0)
            return mcpt_slot_address(axis, slot);
    if (strcasecmp(name, "GCONF") == 0)
        return MCPT_REG_GCONF;
    if (strcasecmp(name, "GSTAT") == 0)
        return MCPT_REG_GSTAT;
    return -1;
}

int mcpt_register_address(int axis, const std::string &word)
{
    // Zero lies in the valid address range, so only a negative result falls through to the number.
    int by_name = mcpt_register_of(axis, word.c_str());
    if (by_name >= 0)
        return by_name;
    // The library passes only the low 8 bits on; larger numbers would silently alias another
    // register, so they are refused here.
    int64_t address;
    if (mcpt_parse_integer(word, 0, UINT8_MAX, address))
        return static_cast<int>(address);
    return -1;
}

const char *mcpt_register_name(int axis, int address)
{
    if (address == MCPT_REG_GCONF)
        return "GCONF";
    if (address == MCPT_REG_GSTAT)
        return "GSTAT";
    for (int slot = 0; slot < MCPT_NUM_SLOTS; ++slot)
        if (mcpt_slot_address(axis, slot) == address)
            return mcpt_slot_name(slot);
    return nullptr;
}

bool mcpt_register_controller_wide(int address)
{
    return address == MCPT_REG_GCONF || address == MCPT_REG_GSTAT;
}
