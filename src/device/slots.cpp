// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "device/slots.h"

namespace {
// The table's rows must come in slot order, since a row's place in the arrays below is its slot.
#define SLOT_NUMBER(slot, name, pan, tilt) (slot),
constexpr int listed_slots[] = {MCPT_REGISTER_TABLE(SLOT_NUMBER)};
#undef SLOT_NUMBER
constexpr bool in_slot_order()
{
    for (int i = 0; i < MCPT_NUM_SLOTS; ++i)
        if (listed_slots[i] != i)
            return false;
    return sizeof listed_slots / sizeof listed_slots[0] == MCPT_NUM_SLOTS;
}
static_assert(in_slot_order(), "the register map lists every slot once, in slot order");
}  // namespace

// The rows and the names as the register map lists them: each axis record points at its row.
const uint32_t mcpt_slot_addr[2][MCPT_NUM_SLOTS] = {
#define PAN_ADDRESS(slot, name, pan, tilt) (pan),
    {MCPT_REGISTER_TABLE(PAN_ADDRESS)},
#undef PAN_ADDRESS
#define TILT_ADDRESS(slot, name, pan, tilt) (tilt),
    {MCPT_REGISTER_TABLE(TILT_ADDRESS)},
#undef TILT_ADDRESS
};

const char *const mcpt_slot_names[MCPT_NUM_SLOTS] = {
#define SLOT_NAME(slot, name, pan, tilt) #name,
    MCPT_REGISTER_TABLE(SLOT_NAME)
#undef SLOT_NAME
};
