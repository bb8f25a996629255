// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Readable register traces: transfers as "<axis> <R|W> <register>[ <value>]".
#include <syslog.h>

#include <cstdio>
#include <stdexcept>

#include "bench.h"
#include "device/slots.h"

namespace bench {
namespace {
// Turns logged transfers into readable lines and register names into addresses. Formatting goes
// from the command byte to an axis and from the address to a name; written, set_reg and reg go the
// other way through address(). Both directions use index 0 for pan and 1 for tilt, so these words
// must stay in the order of the slot tables.
const char *const AXIS_WORDS[2] = {"pan", "tilt"};

int axis_of_cmd(uint8_t cmd)
{
    // An axis field other than tilt's is shown as pan.
    return ((cmd & MCPT_CMD_AXIS_MASK) >> MCPT_CMD_AXIS_SHIFT) == MCPT_DRIVER_AXIS_TILT ? 1 : 0;
}

int axis_index(const std::string &axis)
{
    if (axis == "pan")
        return 0;
    if (axis == "tilt")
        return 1;
    throw std::invalid_argument("unknown axis " + axis);
}

// The register name of an address as seen from an axis.
std::string register_name(int axis, uint8_t addr)
{
    if (addr == MCPT_REG_GCONF)
        return "GCONF";
    if (addr == MCPT_REG_GSTAT)
        return "GSTAT";
    // Searches both axes, pan first, comparing low bytes because a transfer carries an 8-bit
    // address. Address 0x41 is tilt's XACTUAL, so a pan command to it reads "tilt.XACTUAL".
    for (int a = 0; a < 2; ++a)
        for (int s = 0; s < MCPT_NUM_SLOTS; ++s)
            if ((mcpt_slot_addr[a][s] & 0xFF) == addr)
                return a == axis ? mcpt_slot_names[s] : std::string(AXIS_WORDS[a]) + "." + mcpt_slot_names[s];
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", addr);
    return hex;
}
}  // namespace

std::string format(const Transfer &t)
{
    const int axis = axis_of_cmd(t.cmd);
    std::string line = std::string(AXIS_WORDS[axis]) + (t.is_read() ? " R " : " W ") + register_name(axis, t.addr);
    // The signed cast shows 0xFFFFFF9C as -100; a read gets no value at all.
    if (!t.is_read())
        line += " " + std::to_string(static_cast<int32_t>(t.value));
    if (t.failed)
        line += " !";
    return line;
}

Trace trace()
{
    Trace out;
    for (const Transfer &t : driver().log)
        out.push_back(format(t));
    return out;
}

uint8_t address(const std::string &axis, const std::string &reg)
{
    // The two global registers are answered before the axis is looked at, so the axis word does
    // not matter for them. Otherwise an unknown axis or register throws and fails the test.
    if (reg == "GCONF")
        return MCPT_REG_GCONF;
    if (reg == "GSTAT")
        return MCPT_REG_GSTAT;
    const int a = axis_index(axis);
    for (int s = 0; s < MCPT_NUM_SLOTS; ++s)
        if (reg == mcpt_slot_names[s])
            return static_cast<uint8_t>(mcpt_slot_addr[a][s] & 0xFF);
    throw std::invalid_argument("unknown register " + reg);
}

// Failed writes are included, as the log holds them too.
std::vector<int32_t> written(const std::string &axis, const std::string &reg)
{
    const uint8_t addr = address(axis, reg);
    std::vector<int32_t> out;
    for (const Transfer &t : driver().log)
        if (!t.is_read() && t.addr == addr)
            out.push_back(static_cast<int32_t>(t.value));
    return out;
}

void set_reg(const std::string &axis, const std::string &reg, uint32_t value)
{
    // Changes the register file without a log entry; a scripted read for the same address still
    // takes precedence over it.
    driver().regs[address(axis, reg)] = value;
}

uint32_t reg(const std::string &axis, const std::string &reg)
{
    return driver().regs[address(axis, reg)];
}

std::vector<std::string> log_lines()
{
    std::vector<std::string> out;
    for (const LogEntry &e : logs())
        out.push_back(std::to_string(e.priority) + " " + e.text);
    return out;
}

}  // namespace bench
