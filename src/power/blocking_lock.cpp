// The lock wait of the limited power mode.
#include "power/blocking_lock.h"

#include <syslog.h>
#include <time.h>

#include <cerrno>

#include "device/lock.h"
#include "power/power.h"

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

    const timespec deadline = deadline_after(MCPT_LIMITED_LOCK_WAIT_US);
    dev->lock_state = sem_timedwait(dev->sem, &deadline);
    if (dev->lock_state == 0)
        return;
    if (errno == ETIMEDOUT) {
        // A holder that kept the lock this long has evidently vanished, unless yet another blocking
        // request came in meanwhile.
        mcpt_lock_expired(dev, own_count);
        return;
    }
    syslog(LOG_WARNING, "%s: %s: Locking failed: %m", "lock", dev->name);
}
