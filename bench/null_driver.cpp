// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The null driver's interposers. The library binds to them because the benchmark program exports
// its symbols (ENABLE_EXPORTS); every call not aimed at the device passes through to the system.
#undef _FORTIFY_SOURCE
#include "null_driver.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>

#include "mcpt_sim/model.h"
#include "mcpt_sim/session.h"

extern "C" {
// glibc's own allocator entry points. The wrappers below call them directly, because finding the
// originals through dlsym could itself allocate and re-enter the wrappers.
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t n, size_t size);
void *__libc_realloc(void *p, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
}

namespace nulldrv {

Driver driver;
TimeSource timing;
Counts counts;

namespace {
// RTLD_NEXT finds the definition that follows this program's own in the search order; a plain
// lookup could return the interposer itself. Callers keep the result in a static, so each name is
// looked up once.
template <typename F>
F real(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// True when the allocation was asked for by the library's own code (not by the platform calls it
// makes). Looked up only while the call being counted is a one-off (dladdr is slow).
bool attribute = false;
// `caller` is the return address inside the code that asked for memory; dladdr maps it to the
// object file holding that code.
void count_allocation(const void *caller)
{
    ++counts.allocations;
    if (!attribute)
        return;
    Dl_info info{};
    if (dladdr(caller, &info) != 0 && info.dli_fname != nullptr &&
        std::strstr(info.dli_fname, "libmotorcontrol_pan_tilt_wrenfall") != nullptr)
        ++counts.library_allocations;
}

int model_transfer(mcpt_reg_msg *msg)
{
    mcpt_sim::HeadLock s(driver.model);
    const int rc = mcpt_sim::transfer(s.get(), msg, 0);
    // Each transfer moves the virtual clock on by the model's configured cost.
    s->vclock_us += s->config.transfer_us;
    // Recorded after the transfer, so value and status are the model's reply.
    if (driver.recording)
        driver.script.push_back({msg->cmd, msg->addr, msg->value, msg->status});
    // Turns a negative error code into the ioctl convention: -5 becomes errno 5 and a return of
    // -1.
    if (rc < 0) {
        errno = -rc;
        return -1;
    }
    return 0;
}

__attribute__((noinline)) int replay_transfer(mcpt_reg_msg *msg)
{
    // Time passes per transfer here too: at 40 us each, ten transfers advance the clock by 400 us.
    timing.now_us += timing.transfer_us;
    // Starts over when the script runs out. The script must hold at least one entry.
    if (driver.next >= driver.script.size())
        driver.next = 0;
    const Recorded &r = driver.script[driver.next++];
    // A differing request is only counted and still gets the recorded answer. Written values are
    // not compared.
    if (r.cmd != msg->cmd || r.addr != msg->addr)
        ++driver.mismatches;
    if (msg->cmd & MCPT_CMD_IS_READ)
        msg->value = r.value;
    msg->status = r.status;
    return 0;
}

int register_transfer(mcpt_reg_msg *msg)
{
    ++driver.transfers;
    // Captured before answering, while msg still holds what the caller sent; a read overwrites its
    // value below.
    if (driver.capture != nullptr)
        driver.capture->push_back(*msg);
    // Adds the cost of one real trip into the kernel; the result is not needed.
    if (driver.kernel)
        (void)syscall(SYS_getppid);
    switch (driver.answer) {
    case Answer::RegisterFile:
        if (msg->cmd & MCPT_CMD_IS_READ)
            msg->value = driver.regs[msg->addr];
        else
            driver.regs[msg->addr] = msg->value;
        msg->status = 0;
        return 0;
    case Answer::Replay:
        return replay_transfer(msg);
    case Answer::Model:
        break;
    }
    return model_transfer(msg);
}

int open_file(const char *path, int flags, mode_t mode)
{
    static auto next = real<int (*)(const char *, int, ...)>("open");
    if (path != nullptr && std::strcmp(path, MCPT_DEVICE_PATH) == 0) {
        // /dev/null supplies a genuine descriptor number, by which ioctl below recognises the
        // device.
        driver.fd = next("/dev/null", flags);
        return driver.fd;
    }
    return next(path, flags, mode);
}
}  // namespace

bool attach_model(const char *head_config, int64_t transfer_us)
{
    std::string error;
    driver.model = mcpt_sim::session_open_private(head_config, true, &error);
    // Used by the replay only; the model charges its own config.transfer_us.
    timing.transfer_us = transfer_us;
    return driver.model != nullptr;
}

int64_t model_now_us()
{
    mcpt_sim::HeadLock s(driver.model);
    return s->vclock_us;
}

// Rewinds script and clock together. start_us should be the model's time when recording began, so
// that the replay starts from the same clock reading.
void restart_replay(int64_t start_us)
{
    driver.next = 0;
    timing.now_us = start_us;
}

void set_attribution(bool on)
{
    attribute = on;
}

}  // namespace nulldrv

using nulldrv::driver;
using nulldrv::timing;

extern "C" int open(const char *path, int flags, ...)
{
    mode_t mode = 0;
    // The third argument exists only when the flags call for a mode, so it is not read otherwise.
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    return nulldrv::open_file(path, flags, mode);
}

// The same call on a 64-bit system.
extern "C" int open64(const char *path, int flags, ...) __attribute__((alias("open")));

extern "C" int ioctl(int fd, unsigned long request, ...) __THROW
{
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    // The test for fd >= 0 keeps a call on -1 from matching after a failed open of the device.
    if (fd == driver.fd && fd >= 0) {
        if (request == MCPT_IOC_REG)
            return nulldrv::register_transfer(static_cast<mcpt_reg_msg *>(arg));
        // Reports success and leaves the caller's structure as it was.
        if (request == MCPT_IOC_AXIS_INFO)
            return 0;
    }
    static auto next = nulldrv::real<int (*)(int, unsigned long, ...)>("ioctl");
    return next(fd, request, arg);
}

extern "C" gint64 g_get_monotonic_time(void)
{
    ++timing.reads;
    // The model's clock takes precedence over virtual_time; the system clock is used only when
    // neither applies.
    if (driver.answer == nulldrv::Answer::Model)
        return nulldrv::model_now_us();
    if (timing.virtual_time)
        return timing.now_us;
    static auto next = nulldrv::real<gint64 (*)()>("g_get_monotonic_time");
    return next();
}

extern "C" void g_usleep(gulong microseconds)
{
    ++timing.sleeps;
    if (driver.answer == nulldrv::Answer::Model) {
        mcpt_sim::HeadLock s(driver.model);
        // Returns without sleeping. The clock moves first, then the head is advanced to the new
        // time, which is passed multiplied by 1000.
        s->vclock_us += static_cast<int64_t>(microseconds);
        mcpt_sim::advance(s.get(), s->vclock_us * 1000);
        return;
    }
    if (timing.virtual_time) {
        timing.now_us += static_cast<int64_t>(microseconds);
        return;
    }
    static auto next = nulldrv::real<void (*)(gulong)>("g_usleep");
    next(microseconds);
}

extern "C" void syslog(int, const char *, ...)
{
    // The message is counted and dropped, so nothing reaches the system log.
    ++nulldrv::counts.logs;
}

extern "C" void *malloc(size_t size)
{
    // The return address has to be taken here; inside count_allocation it would point back into
    // this wrapper.
    nulldrv::count_allocation(__builtin_return_address(0));
    return __libc_malloc(size);
}

extern "C" void *calloc(size_t n, size_t size)
{
    nulldrv::count_allocation(__builtin_return_address(0));
    return __libc_calloc(n, size);
}

extern "C" void *realloc(void *p, size_t size)
{
    // Every call counts as one allocation, even one that shrinks the block.
    nulldrv::count_allocation(__builtin_return_address(0));
    return __libc_realloc(p, size);
}

extern "C" void *aligned_alloc(size_t alignment, size_t size)
{
    nulldrv::count_allocation(__builtin_return_address(0));
    return __libc_memalign(alignment, size);
}

extern "C" int posix_memalign(void **out, size_t alignment, size_t size)
{
    nulldrv::count_allocation(__builtin_return_address(0));
    void *p = __libc_memalign(alignment, size);
    // posix_memalign returns its error code, and *out stays unchanged on failure.
    if (p == nullptr)
        return ENOMEM;
    *out = p;
    return 0;
}
