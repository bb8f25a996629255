// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Register transport. This is the only place that fills a driver register message.
#include "device/transport.h"

#include <sys/ioctl.h>

#include "device/controller_events.h"
#include "device/lock.h"
#include "device/slots.h"
#include "mcpt_driver.h"

namespace {
unsigned driver_axis(const mcpt_dev *dev)
{
    return dev->axis == MCPT_AXIS_TILT ? MCPT_DRIVER_AXIS_TILT : MCPT_DRIVER_AXIS_PAN;
}

// One transfer. On success msg holds the reply; a reply that reports pending controller flags is
// followed by one GSTAT read, built from the reply itself, whose outcome is not looked at.
// Inlined into each register operation: a transfer then costs one call, the ioctl's.
[[gnu::always_inline]] inline int transfer(const mcpt_dev *dev, mcpt_reg_msg *msg)
{
    if (ioctl(dev->fd, MCPT_IOC_REG, msg) < 0)
        return MCPT_ERR_IO;
    if (msg->status & MCPT_STATUS_FLAGS_MASK) {
        mcpt_note_status_flags(msg->status);  // a reset or a driver error is reported, not only cleared
        mcpt_reg_msg recovery = *msg;
        recovery.cmd |= MCPT_CMD_IS_READ;
        recovery.addr = MCPT_REG_GSTAT;
        recovery.value = 0;
        (void)ioctl(dev->fd, MCPT_IOC_REG, &recovery);
    }
    return 0;
}

// Fills the request in the caller's message, field by field. Built in place and never copied: a
// message assembled from byte stores and then copied whole is read back with wider loads than
// were stored, which stalls every transfer until the stores have landed.
[[gnu::always_inline]] inline void fill_request(mcpt_reg_msg *msg, const mcpt_dev *dev, bool is_read, uint8_t addr,
                                                uint32_t value)
{
    msg->cmd = MCPT_CMD(driver_axis(dev), is_read);
    msg->addr = addr;
    msg->reserved0[0] = msg->reserved0[1] = 0;
    msg->value = value;
    msg->status = 0;
    msg->reserved1[0] = msg->reserved1[1] = msg->reserved1[2] = 0;
}

// The register operations proper, shared by the address and the slot operations and inlined
// into each, so that a slot access does not pass through the address operation.
[[gnu::always_inline]] inline int read_register(mcpt_dev *dev, uint8_t addr, int32_t *value)
{
    mcpt_reg_msg msg;
    fill_request(&msg, dev, true, addr, 0);
    int rc = transfer(dev, &msg);
    if (rc == 0)
        *value = static_cast<int32_t>(msg.value);  // the first reply's value, never the recovery's
    return rc;
}

[[gnu::always_inline]] inline int write_register(mcpt_dev *dev, uint8_t addr, int32_t value)
{
    mcpt_reg_msg msg;
    fill_request(&msg, dev, false, addr, static_cast<uint32_t>(value));
    return transfer(dev, &msg);
}

bool slot_valid(int slot)
{
    return slot >= 0 && slot < MCPT_NUM_SLOTS;
}

constexpr uint32_t ADDRESS_MASK = 0xFF;
}  // namespace

int mcpt_reg_read(mcpt_dev *dev, uint8_t addr, int32_t *value)
{
    return read_register(dev, addr, value);
}

int mcpt_reg_write(mcpt_dev *dev, uint8_t addr, int32_t value)
{
    return write_register(dev, addr, value);
}

int mcpt_slot_read(mcpt_dev *dev, int slot, int32_t *value)
{
    if (!slot_valid(slot))
        return MCPT_ERR_IO;
    const int rc = read_register(dev, static_cast<uint8_t>(dev->regs[slot] & ADDRESS_MASK), value);
    if (rc == 0 && slot == MCPT_SLOT_XACTUAL)
        dev->known_position = *value;
    return rc;
}

int mcpt_slot_write(mcpt_dev *dev, int slot, int32_t value)
{
    if (!slot_valid(slot))
        return MCPT_ERR_IO;
    const int rc = write_register(dev, static_cast<uint8_t>(dev->regs[slot] & ADDRESS_MASK), value);
    if (rc == 0 && slot == MCPT_SLOT_XACTUAL)
        dev->known_position = value;
    return rc;
}

extern "C" int mcpt_read_reg(mcpt_dev *dev, int addr, uint32_t *value)
{
    if (!mcpt_handle_valid(dev) || value == nullptr)
        return MCPT_ERR_INVALID;
    mcpt_axis_lock lock(dev);
    int32_t v = 0;
    int rc = read_register(dev, static_cast<uint8_t>(static_cast<uint32_t>(addr) & ADDRESS_MASK), &v);
    if (rc == 0)
        *value = static_cast<uint32_t>(v);
    return rc;
}

extern "C" int mcpt_write_reg(mcpt_dev *dev, int addr, uint32_t value)
{
    if (!mcpt_handle_valid(dev))
        return MCPT_ERR_INVALID;
    mcpt_axis_lock lock(dev);
    return write_register(dev, static_cast<uint8_t>(static_cast<uint32_t>(addr) & ADDRESS_MASK),
                          static_cast<int32_t>(value));
}
