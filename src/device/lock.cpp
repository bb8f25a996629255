// The cross-process axis lock.
#include "device/lock.h"

#include <glib.h>
#include <syslog.h>

void mcpt_lock_expired(mcpt_dev *dev, uint64_t noted_count)
{
    if (dev->shared->lock_count == noted_count) {
        // Nobody asked for the lock with a blocking wait meanwhile: the holder has evidently
        // vanished, so this process proceeds as the holder and its unlock will post.
        dev->lock_state = 0;
        return;
    }
    // lock_state keeps the failed attempt, so the matching unlock posts nothing.
    syslog(LOG_WARNING, "%s: %s: Timeout waiting for lock, running with no locks!", "trylock", dev->name);
}

void mcpt_lock(mcpt_dev *dev)
{
    if (dev->sem == nullptr)
        return;
    const gint64 deadline = g_get_monotonic_time() + MCPT_LOCK_TIMEOUT_US;
    const uint64_t noted_count = dev->shared->lock_count;
    for (;;) {
        dev->lock_state = sem_trywait(dev->sem);
        if (dev->lock_state >= 0) {
            dev->lock_state = 0;
            return;
        }
        if (g_get_monotonic_time() > deadline)
            break;
        g_usleep(MCPT_LOCK_RETRY_US);
    }
    mcpt_lock_expired(dev, noted_count);
}

void mcpt_unlock(mcpt_dev *dev)
{
    if (dev->sem == nullptr || dev->lock_state != 0)
        return;
    // After a stale-lock takeover both the overtaken holder and the taker post; a count above 1
    // would let two processes hold the lock at once from then on.
    int value = 0;
    if (sem_getvalue(dev->sem, &value) == 0 && value >= 1)
        return;
    if (sem_post(dev->sem) != 0)
        syslog(LOG_ERR, "%s: %s: Unlocking failed: %m", "unlock", dev->name);
}
