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
int transfer(const mcpt_dev *dev, mcpt_reg_msg *msg)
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

mcpt_reg_msg request(const mcpt_dev *dev, bool is_read, uint8_t addr, uint32_t value)
{
    mcpt_reg_msg msg{};
    msg.cmd = MCPT_CMD(driver_axis(dev), is_read);
    msg.addr = addr;
    msg.value = value;
    return msg;
}

bool slot_valid(int slot)
{
    return slot >= 0 && slot < MCPT_NUM_SLOTS;
}

constexpr uint32_t ADDRESS_MASK = 0xFF;
}  // namespace

int mcpt_reg_read(mcpt_dev *dev, uint8_t addr, int32_t *value)
{
    mcpt_reg_msg msg = request(dev, true, addr, 0);
    int rc = transfer(dev, &msg);
    if (rc == 0)
        *value = static_cast<int32_t>(msg.value);  // the first reply's value, never the recovery's
    return rc;
}

int mcpt_reg_write(mcpt_dev *dev, uint8_t addr, int32_t value)
{
    mcpt_reg_msg msg = request(dev, false, addr, static_cast<uint32_t>(value));
    return transfer(dev, &msg);
}

int mcpt_slot_read(mcpt_dev *dev, int slot, int32_t *value)
{
    if (!slot_valid(slot))
        return MCPT_ERR_IO;
    return mcpt_reg_read(dev, static_cast<uint8_t>(dev->regs[slot] & ADDRESS_MASK), value);
}

int mcpt_slot_write(mcpt_dev *dev, int slot, int32_t value)
{
    if (!slot_valid(slot))
        return MCPT_ERR_IO;
    return mcpt_reg_write(dev, static_cast<uint8_t>(dev->regs[slot] & ADDRESS_MASK), value);
}

extern "C" int mcpt_read_reg(mcpt_dev *dev, int addr, uint32_t *value)
{
    if (!mcpt_handle_valid(dev) || value == nullptr)
        return MCPT_ERR_INVALID;
    mcpt_axis_lock lock(dev);
    int32_t v = 0;
    int rc = mcpt_reg_read(dev, static_cast<uint8_t>(static_cast<uint32_t>(addr) & ADDRESS_MASK), &v);
    if (rc == 0)
        *value = static_cast<uint32_t>(v);
    return rc;
}

extern "C" int mcpt_write_reg(mcpt_dev *dev, int addr, uint32_t value)
{
    if (!mcpt_handle_valid(dev))
        return MCPT_ERR_INVALID;
    mcpt_axis_lock lock(dev);
    return mcpt_reg_write(dev, static_cast<uint8_t>(static_cast<uint32_t>(addr) & ADDRESS_MASK),
                          static_cast<int32_t>(value));
}
