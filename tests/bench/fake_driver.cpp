// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The fake "/dev/pantilt": answers open and ioctl for the node from a register file.
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "bench.h"
#include "mcpt_sim/interposer.h"

namespace bench {

// Answers open and ioctl for the device path from one shared Driver record. Opening the path
// stores a descriptor in Driver::fd, and an ioctl on that descriptor goes through ioctl_any to
// register_transfer, while other descriptors go on to the system. The stored descriptor is the
// only link between the two calls, so a reset, which sets it back to -1, makes later ioctls on an
// old descriptor pass through.
Driver &driver()
{
    static Driver d;
    return d;
}

namespace {
template <typename F>
F real(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// The number is the 1-based place the transfer will take in the log, the same count that fail_next
// stores.
bool fails(Driver &d, const Transfer &t, long number)
{
    if (d.fail_all)
        return true;
    if (std::find(d.fail_nth.begin(), d.fail_nth.end(), number) != d.fail_nth.end())
        return true;
    auto it = d.fail_addr.find(t.addr);
    if (it == d.fail_addr.end())
        return false;
    // For a Write entry the left side is false, so it matches just when is_read() is false too.
    return it->second == Dir::Any || (it->second == Dir::Read) == t.is_read();
}

int register_transfer(mcpt_reg_msg *msg)
{
    Driver &d = driver();
    Transfer t;
    t.cmd = msg->cmd;
    t.addr = msg->addr;
    t.value = msg->value;
    t.sent = msg->value;
    // The transfer is logged at the end, so its own number is one past the log: after 4 transfers
    // this is 5, which is what fail_next(1) armed as 4 + 1.
    const long number = static_cast<long>(d.log.size()) + 1;
    if (fails(d, t, number)) {
        t.failed = true;
    } else if (t.is_read()) {
        auto it = d.reads.find(t.addr);
        if (it != d.reads.end() && !it->second.empty()) {
            t.value = it->second.front();
            // The last scripted value stays queued, so a script of {1, 2} replies 1, 2, 2 and so
            // on.
            if (it->second.size() > 1)
                it->second.pop_front();
        } else {
            t.value = d.regs[t.addr];
        }
    } else {
        d.regs[t.addr] = t.value;
    }
    // A failed transfer takes no status byte; the queue keeps it for the next one that succeeds.
    if (!t.failed && !d.statuses.empty()) {
        t.status = d.statuses.front();
        d.statuses.pop_front();
    }
    // Runs before the log entry and the return code are made, so what the hook changes shows in
    // both. A write has reached the register file by now, even if the hook then marks it failed.
    if (d.on_transfer)
        d.on_transfer(t);
    d.log.push_back(t);
    if (t.failed) {
        errno = EIO;
        return -1;
    }
    if (t.is_read())
        msg->value = t.value;
    msg->status = t.status;
    return 0;
}

int open_node(int flags)
{
    Driver &d = driver();
    if (!d.present) {
        errno = ENOENT;
        return -1;
    }
    using open_fn = int (*)(const char *, int, ...);
    static auto next = real<open_fn>("open");
    // A real descriptor on /dev/null keeps the number reserved in the kernel, so no other file can
    // get it while it is open.
    d.fd = next("/dev/null", flags);
    return d.fd;
}

int open_any(const char *name, const char *path, int flags, va_list ap)
{
    if (path != nullptr && std::strcmp(path, MCPT_DEVICE_PATH) == 0)
        return open_node(flags);
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE))
        mode = static_cast<mode_t>(va_arg(ap, int));
    using open_fn = int (*)(const char *, int, ...);
    // Looked up on each call, because two names share this function and a static would keep the
    // first one for both.
    auto next = real<open_fn>(name);
    return next(path, flags, mode);
}
}  // namespace

}  // namespace bench

// Every name a call of open or ioctl can bind to (see mcpt_sim/interposer.h).
MCPT_INTERPOSE(int, bench_open, "open", (const char *path, int flags, ...))
{
    va_list ap;
    va_start(ap, flags);
    int fd = bench::open_any("open", path, flags, ap);
    va_end(ap);
    return fd;
}

MCPT_INTERPOSE(int, bench_open64, "open64", (const char *path, int flags, ...))
{
    va_list ap;
    va_start(ap, flags);
    int fd = bench::open_any("open64", path, flags, ap);
    va_end(ap);
    return fd;
}

namespace bench {
namespace {
using ioctl_fn = int (*)(int, unsigned long, ...);

int ioctl_any(ioctl_fn next, int fd, unsigned long request, va_list ap)
{
    void *arg = va_arg(ap, void *);
    Driver &d = driver();
    // Driver::fd is -1 until the node is opened, so without the first test an ioctl on descriptor
    // -1 would count as the device.
    if (fd >= 0 && fd == d.fd) {
        if (request == MCPT_IOC_REG)
            return register_transfer(static_cast<mcpt_reg_msg *>(arg));
        if (request == MCPT_IOC_AXIS_INFO) {
            d.axis_infos.push_back(*static_cast<mcpt_axis_info *>(arg));
            return 0;
        }
        errno = ENOTTY;
        return -1;
    }
    return next(fd, request, arg);
}
}  // namespace
}  // namespace bench

MCPT_INTERPOSE(int, bench_ioctl, "ioctl", (int fd, unsigned long request, ...))
{
    static const auto next = bench::real<bench::ioctl_fn>("ioctl");
    va_list ap;
    va_start(ap, request);
    const int rc = bench::ioctl_any(next, fd, request, ap);
    va_end(ap);
    return rc;
}

#if MCPT_TIME64_VARIANTS
MCPT_INTERPOSE(int, bench_ioctl_time64, "__ioctl_time64", (int fd, unsigned long request, ...))
{
    static const auto next = bench::real<bench::ioctl_fn>("__ioctl_time64");
    va_list ap;
    va_start(ap, request);
    const int rc = bench::ioctl_any(next, fd, request, ap);
    va_end(ap);
    return rc;
}
#endif
