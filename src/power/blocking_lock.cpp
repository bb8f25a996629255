// The lock wait of the limited power mode.
#include "power/blocking_lock.h"

#include <glib.h>
#include <syslog.h>
#include <time.h>

#include <cerrno>

#include "device/lock.h"

namespace {
constexpr long NS_PER_S = 1000000000L;
constexpr int64_t US_PER_S = 1000000;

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
    // The increment tells every mcpt_lock that times out meanwhile that this request is not a
    // vanished holder: it then goes on without the lock instead of taking it over.
    dev->shared->lock_count += 1;
    const uint64_t own_count = dev->shared->lock_count;
    if (dev->sem == nullptr)
        return;

    // The first second is one blocking wait, so that a free or soon released lock costs no reading
    // of the monotonic clock. Beyond it the wait goes on in steps of the lock's retry interval, each
    // of which takes note of the holder's liveness stamp, as mcpt_lock does between its attempts.
    int64_t step_us = MCPT_LOCK_TIMEOUT_US;
    mcpt_lock_waiter waiter{};
    for (;;) {
        const timespec deadline = deadline_after(step_us);
        dev->lock_state = sem_timedwait(dev->sem, &deadline);
        if (dev->lock_state == 0)
            return;
        if (errno != ETIMEDOUT) {
            syslog(LOG_WARNING, "%s: %s: Locking failed: %m", "lock", dev->name);
            return;
        }
        const gint64 now = g_get_monotonic_time();
        if (step_us == MCPT_LOCK_TIMEOUT_US)
            waiter = mcpt_lock_wait_begin(now - MCPT_LOCK_TIMEOUT_US);
        if (mcpt_lock_wait_over(dev, &waiter, now))
            break;
        step_us = MCPT_LOCK_RETRY_US;
    }
    // A holder that stopped working a second ago has evidently vanished, unless yet another blocking
    // request came in meanwhile.
    mcpt_lock_expired(dev, own_count);
}
