// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The lock wait of the limited power mode: announced through lock_count, blocking, but bounded.
#include "device/lock.h"

#include <glib.h>
#include <semaphore.h>
#include <time.h>

#include <cerrno>

#include "device/lock_wait.h"
#include "log/log.h"

// The wait's deadline is a realtime-clock reading: a 32-bit time_t wraps in 2038 (32-bit targets build
// with _TIME_BITS=64, see the top-level CMakeLists.txt).
static_assert(sizeof(time_t) >= 8, "64-bit time_t");

namespace {
constexpr long NS_PER_S = 1000000000L;
constexpr int64_t US_PER_S = 1000000;

// A signal that the host receives during the wait is no failure of it: the wait goes on to its
// deadline (left unlocked, the case would drive the axis beside the lock's holder).
int wait_until(sem_t *sem, const timespec &deadline)
{
    int rc = 0;
    while ((rc = sem_timedwait(sem, &deadline)) != 0 && errno == EINTR) {
    }
    return rc;
}

// One wait: true when it ended the lock wait, with the lock taken or failed otherwise than by its
// deadline (logged; the case then runs without the lock); false when the deadline passed.
bool wait_ended(mcpt_dev *dev, const timespec &deadline)
{
    dev->lock_state = wait_until(dev->sem, deadline);
    if (dev->lock_state == 0) {
        mcpt_lock_taken(dev);
        return true;
    }
    if (errno == ETIMEDOUT)
        return false;
    mcpt_log(LOG_WARNING, "%s: %s: Locking failed: %m", "lock", dev->name);
    return true;
}

// sem_timedwait measures its deadline on the realtime clock.
timespec deadline_after(int64_t wait_us)
{
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    t.tv_sec += static_cast<time_t>(wait_us / US_PER_S);
    t.tv_nsec += static_cast<long>(wait_us % US_PER_S) * 1000L;
    if (t.tv_nsec >= NS_PER_S) {
        t.tv_sec += 1;
        t.tv_nsec -= NS_PER_S;
    }
    return t;
}
}  // namespace

void mcpt_lock_blocking(mcpt_dev *dev)
{
    // The increment tells every mcpt_lock whose wait runs to the live-hold bound meanwhile that this
    // request waits too: it then goes on without the lock instead of taking it over.
    dev->shared->lock_count += 1;
    const uint64_t own_count = dev->shared->lock_count;
    if (dev->sem == nullptr)
        return;

    // One attempt that does not wait (a deadline long past), so that a free lock costs no reading of
    // the monotonic clock. A held lock is looked at as mcpt_lock looks at it (its stamp noted, or the
    // hold marked); then the first second is one blocking wait, and beyond it the wait goes on in
    // steps of the lock's retry interval, each of which takes note of the stamp again.
    if (wait_ended(dev, timespec{}))
        return;
    mcpt_lock_waiter waiter = mcpt_lock_wait_begin(g_get_monotonic_time());
    (void)mcpt_lock_wait_over(dev, &waiter, waiter.start);
    int64_t step_us = MCPT_LOCK_TIMEOUT_US;
    for (;;) {
        if (wait_ended(dev, deadline_after(step_us)))
            return;
        const gint64 now = g_get_monotonic_time();
        if (mcpt_lock_wait_over(dev, &waiter, now) && mcpt_lock_claim(dev, &waiter, now))
            break;
        step_us = MCPT_LOCK_RETRY_US;
    }
    // A holder that stopped working a second ago has evidently vanished, and the claim made this the
    // only waiter to take it over.
    mcpt_lock_expired(dev, own_count, waiter);
}
