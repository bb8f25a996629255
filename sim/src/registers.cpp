// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Register transfers: what a read returns and what a write does, the status byte of every reply,
// GSTAT, and the transfer faults.
#include <cerrno>
#include <cmath>
#include <unistd.h>

#include "internal.h"

namespace mcpt_sim {
namespace {
uint8_t status_byte(const State *s)
{
    // Bits 0..2: GSTAT's pending flags. Above them, state the library ignores: speed reached (3, 4)
    // and standstill (5, 6) of motor 1 and 2.
    uint32_t b = s->gstat & GSTAT_MASK;
    for (int a = 0; a < kAxes; ++a) {
        if (ramp_stat(s, a) & RS_VELOCITY_REACHED)
            b |= 1u << (3 + a);
        if (standstill(s, a))
            b |= 1u << (5 + a);
    }
    return static_cast<uint8_t>(b);
}

uint32_t read_register(State *s, uint8_t addr)
{
    if (addr == MCPT_REG_GSTAT) {
        const uint32_t v = s->gstat;
        s->gstat = 0;
        return v;
    }
    int axis = 0, slot = 0;
    if (!address_slot(addr, &axis, &slot))
        return s->regs[addr];
    AxisDynamics &d = s->axis[axis];
    switch (slot) {
    case MCPT_SLOT_XACTUAL:
        return static_cast<uint32_t>(d.xactual);
    case MCPT_SLOT_VACTUAL: {
        const double units = d.v * 16777216.0 / s->config.fclk_hz;
        return static_cast<uint32_t>(static_cast<int32_t>(std::lround(units))) & 0xFFFFFF;
    }
    case MCPT_SLOT_RAMP_STAT: {
        const uint32_t r = ramp_stat(s, axis);
        d.sticky &= ~RS_CLEAR_ON_READ;
        return r;
    }
    case MCPT_SLOT_XLATCH:
        return static_cast<uint32_t>(d.xlatch);
    case MCPT_SLOT_DRV_STATUS:
        return standstill(s, axis) ? DRV_STATUS_STANDSTILL : 0;
    default:
        return s->regs[addr];
    }
}

void write_register(State *s, uint8_t addr, uint32_t value)
{
    if (addr == MCPT_REG_GSTAT) {
        s->gstat &= ~value;  // write 1 to clear
        return;
    }
    int axis = 0, slot = 0;
    if (!address_slot(addr, &axis, &slot)) {
        s->regs[addr] = value;
        return;
    }
    AxisDynamics &d = s->axis[axis];
    switch (slot) {
    case MCPT_SLOT_XACTUAL:
        // Redefines the position; the motor does not move.
        d.xactual = static_cast<int32_t>(value);
        d.acc = 0;
        break;
    case MCPT_SLOT_RAMP_STAT:
        d.sticky &= ~(value & RS_CLEAR_ON_READ);
        return;
    case MCPT_SLOT_VACTUAL:
    case MCPT_SLOT_XLATCH:
    case MCPT_SLOT_DRV_STATUS:
        return;  // read-only
    default:
        break;
    }
    s->regs[addr] = value;
    switch (slot) {
    case MCPT_SLOT_SW_MODE:
        // New polarity or swap bits may flip a logical input: that is an input change like any other.
        inputs_changed(s, axis, s->now_ns);
        switches_written(s, axis);
        break;
    case MCPT_SLOT_RAMPMODE:
    case MCPT_SLOT_VMAX:
    case MCPT_SLOT_XTARGET:
        switches_written(s, axis);
        break;
    default:
        break;
    }
}

bool transfer_fails(State *s, uint8_t addr)
{
    TransferFaultState &f = s->faults;
    bool fail = false;
    if (f.fail_every != 0 && ++f.counter % f.fail_every == 0)
        fail = true;
    if (f.fail_addr >= 0 && f.fail_addr == addr)
        fail = true;
    return fail;
}
}  // namespace

int transfer(State *s, mcpt_reg_msg *msg, int32_t pid)
{
    const unsigned driver_axis = (msg->cmd & MCPT_CMD_AXIS_MASK) >> MCPT_CMD_AXIS_SHIFT;
    if ((msg->cmd & 0xE0u) != MCPT_CMD_FIXED_BITS ||
        (driver_axis != MCPT_DRIVER_AXIS_PAN && driver_axis != MCPT_DRIVER_AXIS_TILT))
        return -EINVAL;
    const bool is_read = (msg->cmd & MCPT_CMD_IS_READ) != 0;
    ++s->transfers;

    TraceRecord r{};
    int axis = 0, slot = 0;
    const bool has_axis = address_slot(msg->addr, &axis, &slot);
    if (s->tracing)
        r = has_axis ? trace_axis_record(s, axis, is_read ? TR_READ : TR_WRITE, pid) : TraceRecord{};
    r.kind = is_read ? TR_READ : TR_WRITE;
    r.pid = pid;
    r.time_us = s->now_ns / 1000;
    r.axis = has_axis ? static_cast<uint8_t>(axis) : 255;
    r.addr = msg->addr;
    r.cmd = msg->cmd;

    if (transfer_fails(s, msg->addr)) {
        ++s->failed_transfers;
        // A bus that fails after the controller acted: the read still cleared what reading clears
        // (its reply is lost), the write still took effect.
        if (s->faults.acted) {
            if (is_read)
                read_register(s, msg->addr);
            else
                write_register(s, msg->addr, msg->value);
        }
        if (s->tracing) {
            r.value = is_read ? 0 : msg->value;
            r.ok = 0;
            trace_add(s, r);
        }
        return -EIO;
    }
    msg->status = status_byte(s);
    if (is_read)
        msg->value = read_register(s, msg->addr);
    else
        write_register(s, msg->addr, msg->value);
    if (s->tracing) {
        r.value = msg->value;
        r.status = msg->status;
        r.ok = 1;
        trace_add(s, r);
    }
    return 0;
}

}  // namespace mcpt_sim
