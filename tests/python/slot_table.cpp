// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Prints the library's register table, one register a line: NAME PAN-ADDRESS TILT-ADDRESS (hex),
// the per-axis slots first, then the controller-wide registers.
#include <cstdio>

#include "device/slots.h"

int main()
{
    for (int slot = 0; slot < MCPT_NUM_SLOTS; ++slot)
        std::printf("%s 0x%02X 0x%02X\n", mcpt_slot_names[slot], mcpt_slot_addr[0][slot] & 0xFFu,
                    mcpt_slot_addr[1][slot] & 0xFFu);
    std::printf("GCONF 0x%02X 0x%02X\n", MCPT_REG_GCONF, MCPT_REG_GCONF);
    std::printf("GSTAT 0x%02X 0x%02X\n", MCPT_REG_GSTAT, MCPT_REG_GSTAT);
    return 0;
}
