// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Faults and call counts of the semaphore and shared-memory calls; reset of the whole bench.
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "bench.h"
#include "device/records.h"
#include "ipc_isolation.h"
#include "mcpt_sim/interposer.h"

namespace bench {

// Wraps the semaphore, ftruncate and mmap calls so that a test can count or fail them, and plays
// the other process that holds a lock. Each wrapper looks at the shared faults first and then
// forwards to the next definition found by dlsym. The simulated holder and delayed actions live in
// the clock's sleep hook, so they progress only when virtual time is spent in g_usleep or
// sem_timedwait. A reset replaces the clock and thereby drops them.
PlatformFaults &faults()
{
    static PlatformFaults f;
    return f;
}

namespace {
template <typename F>
F real(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
}  // namespace

void reset()
{
    Driver &d = driver();
    d = Driver{};
    clock() = Clock{};
    logs().clear();
    faults() = PlatformFaults{};
    calls() = CallCounts{};
    mcpt_test::ipc_faults() = mcpt_test::IpcFaults{};
    mcpt_test::ipc_unlink_all();
}

void clear_trace()
{
    driver().log.clear();
    // Armed failures are absolute places in the log; kept after the log is emptied, they would hit
    // later transfers than intended.
    driver().fail_nth.clear();
}

int BenchTest::init()
{
    mcpt_dev **devs = nullptr;
    int rc = mcpt_init(&devs);
    if (devs != nullptr) {
        pan = devs[0];
        tilt = devs[1];
    }
    return rc;
}

int BenchTest::sem_value(const mcpt_dev *dev)
{
    int v = -1;
    sem_getvalue(dev->sem, &v);
    return v;
}

void BenchTest::hold(mcpt_dev *dev)
{
    EXPECT_EQ(sem_trywait(dev->sem), 0) << "the lock was free";
}

void BenchTest::hold_working(mcpt_dev *dev, int64_t working_us, bool release, int64_t stamp_ahead_us)
{
    hold(dev);
    const int64_t until = clock().now_us + working_us;
    // Keeps the low 32 bits of the clock, so the stamp wraps about every 71.6 minutes of virtual
    // time.
    auto stamp = [=] { dev->shared->alive_us = static_cast<uint32_t>(clock().now_us + stamp_ahead_us); };
    if (working_us > 0)
        stamp();
    // Shared by all copies of the hook, since std::function copies its closure and after() copies
    // the whole hook.
    auto done = std::make_shared<bool>(false);
    clock().on_sleep = [=] {
        if (*done)
            return;
        if (clock().now_us < until) {
            stamp();
            return;
        }
        *done = true;
        // The stamp is cleared while the lock is still held; once it is posted, the field may
        // belong to the next holder.
        if (release) {
            dev->shared->alive_us = 0;
            sem_post(dev->sem);
        }
    };
}

void BenchTest::after(int64_t us, std::function<void()> action)
{
    const int64_t at = clock().now_us + us;
    auto done = std::make_shared<bool>(false);
    const std::function<void()> before = clock().on_sleep;  // a hook set earlier keeps running
    clock().on_sleep = [=] {
        if (before)
            before();
        // The flag is set before the action runs, so an action that sleeps itself does not start
        // again. With us = 25000 and sleeps of 10000, it runs at the third sleep, 30000 after the
        // call.
        if (!*done && clock().now_us >= at) {
            *done = true;
            action();
        }
    };
}

}  // namespace bench

extern "C" int sem_trywait(sem_t *sem) __THROW
{
    ++bench::calls().sem_trywait;
    static auto next = bench::real<int (*)(sem_t *)>("sem_trywait");
    return next(sem);
}

extern "C" int sem_post(sem_t *sem) __THROW
{
    ++bench::calls().sem_post;
    // The failing call is counted, but neither posts the semaphore nor runs before_sem_post.
    if (bench::faults().sem_post) {
        errno = EOVERFLOW;
        return -1;
    }
    if (bench::faults().before_sem_post)
        bench::faults().before_sem_post();
    static auto next = bench::real<int (*)(sem_t *)>("sem_post");
    return next(sem);
}

// With 64-bit file offsets on a 32-bit target these two are ftruncate64 and mmap64 (see
// mcpt_sim/interposer.h).
extern "C" int ftruncate(int fd, off_t length) __THROW
{
    if (bench::faults().ftruncate) {
        errno = EPERM;
        return -1;
    }
    static auto next = bench::real<int (*)(int, off_t)>(MCPT_LFS_SYMBOL("ftruncate"));
    return next(fd, length);
}

extern "C" void *mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset) __THROW
{
    // Anonymous mappings have no descriptor and private ones lack MAP_SHARED, so ordinary memory
    // allocation goes on working while the fault is armed.
    if (bench::faults().mmap_shared && (flags & MAP_SHARED) && fd >= 0) {
        errno = ENOMEM;
        return MAP_FAILED;
    }
    static auto next = bench::real<void *(*)(void *, size_t, int, int, int, off_t)>(MCPT_LFS_SYMBOL("mmap"));
    return next(addr, length, prot, flags, fd, offset);
}
