#include "sensor_width_watch.h"

#include <dlfcn.h>
#include <sys/ioctl.h>

#include <cstdarg>

namespace {
thread_local SensorWidthWatch *current = nullptr;

// Controller addresses of XLATCH, VMAX and XACTUAL: the motor's register block (pan 0x20, tilt
// 0x40) plus 0x16, 7 and 1.
constexpr uint8_t XLATCH_ADDRESS[MCPT_NUM_AXES] = {0x36, 0x56};
constexpr uint8_t VMAX_ADDRESS[MCPT_NUM_AXES] = {0x27, 0x47};
constexpr uint8_t XACTUAL_ADDRESS[MCPT_NUM_AXES] = {0x21, 0x41};

using ioctl_fn = int (*)(int, unsigned long, ...);
ioctl_fn next_ioctl()
{
    static const ioctl_fn next = reinterpret_cast<ioctl_fn>(dlsym(RTLD_NEXT, "ioctl"));
    return next;
}
}  // namespace

SensorWidthWatch::SensorWidthWatch() : outer_(current)
{
    current = this;
}

SensorWidthWatch::~SensorWidthWatch()
{
    current = outer_;
}

uint32_t SensorWidthWatch::width(int axis) const
{
    return axis >= 0 && axis < MCPT_NUM_AXES ? axes_[axis].width : 0;
}

void SensorWidthWatch::observe(const mcpt_reg_msg &msg, bool ok)
{
    const unsigned driver_axis = (msg.cmd & MCPT_CMD_AXIS_MASK) >> MCPT_CMD_AXIS_SHIFT;
    if (driver_axis != MCPT_DRIVER_AXIS_PAN && driver_axis != MCPT_DRIVER_AXIS_TILT)
        return;
    const int axis = driver_axis == MCPT_DRIVER_AXIS_TILT ? 1 : 0;
    Axis &a = axes_[axis];
    const bool is_read = (msg.cmd & MCPT_CMD_IS_READ) != 0;
    const int32_t value = static_cast<int32_t>(msg.value);
    if (!ok) {
        a.latch_read = false;
        return;
    }
    if (is_read && msg.addr == XLATCH_ADDRESS[axis]) {
        a.latch_read = true;
        a.latch = value;
        return;
    }
    // Setting the position stops the motor first (VMAX 0), then writes XACTUAL. Only that write,
    // and only with exactly half the latch (C division, toward zero), is the measurement: any other
    // transfer in between, or another value, is something else.
    if (a.latch_read && !is_read && msg.addr == VMAX_ADDRESS[axis] && value == 0)
        return;
    if (a.latch_read && !is_read && msg.addr == XACTUAL_ADDRESS[axis] && value == a.latch / 2) {
        const int64_t half = value;
        a.width = static_cast<uint32_t>(2 * (half < 0 ? -half : half));
    }
    a.latch_read = false;
}

// Stands in for the C library's ioctl in this program (the library binds to the executable's
// definition first); every call goes on to the next definition unchanged.
extern "C" int ioctl(int fd, unsigned long request, ...) __THROW
{
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    const int result = next_ioctl()(fd, request, arg);
    if (current != nullptr && request == MCPT_IOC_REG && arg != nullptr)
        current->observe(*static_cast<const mcpt_reg_msg *>(arg), result >= 0);
    return result;
}
