// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The cross-process axis lock.
#include "device/lock.h"

#include <algorithm>

#include "device/lock_wait.h"
#include "log/log.h"

// The stamp lives in memory shared between processes: an atomic that fell back to a lock would take
// a lock of this process only (libatomic), so the word's atomics must be lock-free on every target.
static_assert(__atomic_always_lock_free(sizeof(uint32_t), nullptr), "lock-free 32-bit atomics");

namespace {
// The stamp is a plain shared word like the other fields of the record; the atomic builtins only
// keep each load and store whole and in place.
uint32_t load_stamp(const mcpt_dev *dev)
{
    return __atomic_load_n(&dev->shared->alive_us, __ATOMIC_RELAXED);
}

void store_stamp(mcpt_dev *dev, uint32_t stamp)
{
    __atomic_store_n(&dev->shared->alive_us, stamp, __ATOMIC_RELAXED);
}

bool holds_lock(const mcpt_dev *dev)
{
    return dev->sem != nullptr && dev->lock_state == 0;
}

// 0 means "no long hold"; a reading whose low word is 0 is stamped one microsecond late.
uint32_t stamp_of(gint64 now_us)
{
    const uint32_t stamp = static_cast<uint32_t>(now_us);
    return stamp != 0 ? stamp : 1;
}

// Replaces the shared word only if it still holds `expected`; waiters race for it, not the holder.
bool replace_stamp(mcpt_dev *dev, uint32_t expected, uint32_t stamp)
{
    return __atomic_compare_exchange_n(&dev->shared->alive_us, &expected, stamp, false, __ATOMIC_RELAXED,
                                       __ATOMIC_RELAXED);
}
}  // namespace

void mcpt_lock_taken(mcpt_dev *dev)
{
    // A word left from the hold before is cleared: a waiter's mark made while that hold was being
    // released (after its clear, before its post), or the stamp of a holder killed between the two.
    // Left in place it would date this hold from before it began. Compared, so that a mark of this
    // hold that a waiter made since the reading stays; read first, so that taking a lock nobody
    // waited for leaves the shared word untouched.
    const uint32_t left = load_stamp(dev);
    if (left != 0)
        (void)replace_stamp(dev, left, 0);
}

void mcpt_lock_alive(mcpt_dev *dev, gint64 now_us)
{
    if (!holds_lock(dev))
        return;
    store_stamp(dev, stamp_of(now_us));
}

mcpt_lock_waiter mcpt_lock_wait_begin(gint64 start_us)
{
    return {start_us, start_us + MCPT_LOCK_TIMEOUT_US, 0, 0};
}

bool mcpt_lock_wait_over(mcpt_dev *dev, mcpt_lock_waiter *waiter, gint64 now_us)
{
    uint32_t stamp = load_stamp(dev);
    if (stamp == 0) {
        // A hold without a stamp: mark it with a fresh clock reading, and give the hold a second
        // from there. The reading at hand may be old by the time the mark lands (a waiter held up
        // by the scheduler): as the mark, it would look older than it is to the other waiters, and
        // as the start of this waiter's second it would shorten a hold that began just before the
        // mark. A run of holds, each clearing the word at its release, is thus never taken for one
        // stale hold.
        const gint64 marked_at = g_get_monotonic_time();
        const uint32_t mark = stamp_of(marked_at);
        if (replace_stamp(dev, 0, mark)) {
            waiter->deadline = std::max(
                waiter->deadline, std::min(marked_at + MCPT_LOCK_TIMEOUT_US, waiter->start + MCPT_LOCK_LIVE_HOLD_US));
            waiter->seen = waiter->mark = mark;
            return false;
        }
        stamp = load_stamp(dev);
        if (stamp == 0) {
            // Marked by another waiter and cleared by a release since: the hold met is over, and the
            // next look marks the one that follows. A word of 0 is never claimed.
            waiter->seen = 0;
            return false;
        }
    }
    waiter->seen = stamp;
    if (stamp != waiter->mark) {
        // The stamp wraps every 71.6 minutes: its age is the modular difference, read as signed so
        // that a stamp written just after this reading counts as fresh. Anything older than the
        // timeout, or more than that ahead, is no sign of life (a stamp left by a holder that
        // vanished long ago).
        const int64_t age = static_cast<int32_t>(static_cast<uint32_t>(now_us) - stamp);
        if (age >= -MCPT_LOCK_TIMEOUT_US && age <= MCPT_LOCK_TIMEOUT_US) {
            const gint64 alive_at = now_us - (age > 0 ? age : 0);
            gint64 deadline = alive_at + MCPT_LOCK_TIMEOUT_US;
            if (deadline > waiter->start + MCPT_LOCK_LIVE_HOLD_US)
                deadline = waiter->start + MCPT_LOCK_LIVE_HOLD_US;
            if (deadline > waiter->deadline)
                waiter->deadline = deadline;
        }
    }
    return now_us > waiter->deadline;
}

bool mcpt_lock_claim(mcpt_dev *dev, mcpt_lock_waiter *waiter, gint64 now_us)
{
    return replace_stamp(dev, waiter->seen, stamp_of(now_us));
}

void mcpt_lock_expired(mcpt_dev *dev, uint64_t noted_count, const mcpt_lock_waiter &waiter)
{
    // A blocking request that came in meanwhile waits under the same claim, so it can no longer be
    // overtaken by this waiter's takeover of a stopped holder: going on without the lock there would
    // only put two processes on the axis at once.
    const bool holder_stopped = waiter.deadline < waiter.start + MCPT_LOCK_LIVE_HOLD_US;
    if (holder_stopped || dev->shared->lock_count == noted_count) {
        dev->lock_state = 0;
        return;
    }
    // lock_state keeps the failed attempt, so the matching unlock posts nothing.
    mcpt_log(LOG_WARNING, "%s: %s: Timeout waiting for lock, running with no locks!", "trylock", dev->name);
}

void mcpt_lock(mcpt_dev *dev)
{
    if (dev->sem == nullptr)
        return;
    const uint64_t noted_count = dev->shared->lock_count;
    // A free lock is taken without reading the clock: the wait starts at the first failed attempt.
    dev->lock_state = sem_trywait(dev->sem);
    if (dev->lock_state >= 0) {
        dev->lock_state = 0;
        mcpt_lock_taken(dev);
        return;
    }
    mcpt_lock_waiter waiter = mcpt_lock_wait_begin(g_get_monotonic_time());
    for (;;) {
        g_usleep(MCPT_LOCK_RETRY_US);
        dev->lock_state = sem_trywait(dev->sem);
        if (dev->lock_state >= 0) {
            dev->lock_state = 0;
            mcpt_lock_taken(dev);
            return;
        }
        const gint64 now = g_get_monotonic_time();
        if (mcpt_lock_wait_over(dev, &waiter, now) && mcpt_lock_claim(dev, &waiter, now))
            break;
    }
    mcpt_lock_expired(dev, noted_count, waiter);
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
    // Cleared before the post, so that it never erases the stamp of the next holder; read first, so
    // that a short call leaves the shared word untouched.
    if (load_stamp(dev) != 0)
        store_stamp(dev, 0);
    if (sem_post(dev->sem) != 0)
        mcpt_log(LOG_ERR, "%s: %s: Unlocking failed: %m", "unlock", dev->name);
}
