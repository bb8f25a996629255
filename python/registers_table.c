// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
/*
 * Writes the Python package's register table (mcpt/_registers.py) from the public register map.
 * The table is kept in the source tree, so that the package installs with pip and pybuild without a
 * compiler; after a change of the register map, `cmake --build build --target
 * mcpt_python_register_table` writes it again (tests/python/test_registers.py compares it with the
 * library's own table).
 *
 *   registers_table OUTPUT
 */
#include <stdio.h>

#include "mcpt_registers.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: registers_table OUTPUT\n");
        return 2;
    }
    FILE *out = fopen(argv[1], "w");
    if (out == NULL) {
        perror(argv[1]);
        return 1;
    }
    fprintf(out, "# Written from mcpt_registers.h (target mcpt_python_register_table): name: (pan address, tilt\n"
                 "# address), in slot order.\n");
    fprintf(out, "AXIS_REGISTERS = {\n");
    for (int slot = 0; slot < MCPT_NUM_SLOTS; ++slot)
        fprintf(out, "    \"%s\": (0x%02X, 0x%02X),\n", mcpt_slot_name(slot), mcpt_slot_address(0, slot),
                mcpt_slot_address(1, slot));
    fprintf(out, "}\n");
    fprintf(out, "CONTROLLER_REGISTERS = {\"GCONF\": 0x%02X, \"GSTAT\": 0x%02X}\n", MCPT_REG_GCONF, MCPT_REG_GSTAT);
    return fclose(out) == 0 ? 0 : 1;
}
