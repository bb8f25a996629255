/*
 * Writes the Python package's register table (mcpt/_registers.py) from the public register map,
 * so that the package keeps no copy of the addresses.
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
    fprintf(out, "# Written by the build from mcpt_registers.h: name: (pan address, tilt address), in slot order.\n");
    fprintf(out, "AXIS_REGISTERS = {\n");
    for (int slot = 0; slot < MCPT_NUM_SLOTS; ++slot)
        fprintf(out, "    \"%s\": (0x%02X, 0x%02X),\n", mcpt_slot_name(slot), mcpt_slot_address(0, slot),
                mcpt_slot_address(1, slot));
    fprintf(out, "}\n");
    fprintf(out, "CONTROLLER_REGISTERS = {\"GCONF\": 0x%02X, \"GSTAT\": 0x%02X}\n", MCPT_REG_GCONF, MCPT_REG_GSTAT);
    return fclose(out) == 0 ? 0 : 1;
}
