// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The cross-process axis lock: polling, stale takeover, the lock_count rule, unlock, and the
// liveness stamp that keeps a working holder from being overtaken.
#include <gmock/gmock.h>
#include <semaphore.h>

#include "bench.h"
#include "device/lock.h"
#include "device/lock_wait.h"
#include "device/records.h"
#include "homing_model.h"
#include "ipc_isolation.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

class Lock : public bench::BenchTest {
protected:
    void SetUp() override
    {
        BenchTest::SetUp();
        ASSERT_EQ(init(), 2);
    }
};

TEST_F(Lock, FreeLockIsTakenAtOnceAndPostedOnce)
{
    mcpt_lock(pan);
    EXPECT_EQ(pan->lock_state, 0);
    EXPECT_EQ(sem_value(pan), 0);
    EXPECT_THAT(bench::clock().sleeps, IsEmpty());
    mcpt_unlock(pan);
    EXPECT_EQ(sem_value(pan), 1);
    EXPECT_EQ(bench::calls().sem_post, 1);
    EXPECT_EQ(sem_value(tilt), 1) << "the axes have separate locks";
    EXPECT_EQ(bench::clock().reads, 0) << "a free lock is taken without reading the clock";
}

TEST_F(Lock, CallsOnAFreeLockReadNoClock)
{
    pan->ready = tilt->ready = 1;  // the queries consult the controller
    uint32_t value = 0;
    int status = 0, motion = 0, position = 0;
    EXPECT_EQ(mcpt_read_reg(pan, 0x21, &value), 0);
    EXPECT_EQ(mcpt_write_reg(tilt, 0x41, 5), 0);
    EXPECT_EQ(mcpt_get_stat(pan, &status, &motion), 0);
    EXPECT_EQ(mcpt_get_pos(tilt, &position), 0);
    EXPECT_EQ(mcpt_move_stop(pan), 0);
    EXPECT_EQ(bench::calls().sem_trywait, 5);
    EXPECT_EQ(bench::clock().reads, 0);
}

TEST_F(Lock, WaiterGetsTheLockAtTheAttemptAfterTheRelease)
{
    hold(pan);
    const int64_t t0 = bench::clock().now_us;
    after(500000, [this] { sem_post(pan->sem); });
    mcpt_lock(pan);
    EXPECT_EQ(pan->lock_state, 0);
    EXPECT_EQ(sem_value(pan), 0);
    const int64_t waited = bench::clock().now_us - t0;
    EXPECT_GE(waited, 500000);
    EXPECT_LE(waited, 510000);
    for (uint64_t s : bench::clock().sleeps)
        EXPECT_EQ(s, 10000u);
    EXPECT_THAT(bench::logs(), IsEmpty());
}

TEST_F(Lock, StaleLockIsTakenOverSilentlyAfterOneSecond)
{
    hold(tilt);
    mcpt_lock(tilt);
    EXPECT_EQ(tilt->lock_state, 0);
    EXPECT_THAT(bench::logs(), IsEmpty());
    // The first look, after the attempt at 10 ms, marks the hold; its second runs from there.
    // Attempts at 0, 10, ..., 1010 ms: a reading equal to the deadline still sleeps once more, so
    // the wait ends at the first reading after it.
    EXPECT_EQ(bench::clock().sleeps.size(), 102u);
    EXPECT_EQ(sem_value(tilt), 0) << "the takeover leaves the semaphore as it is";
    mcpt_unlock(tilt);
    EXPECT_EQ(sem_value(tilt), 1);
}

TEST_F(Lock, TakeoverNeverRaisesTheSemaphoreAboveOne)
{
    hold(pan);
    mcpt_lock(pan);  // stale takeover
    mcpt_unlock(pan);
    EXPECT_EQ(sem_value(pan), 1);
    // The overtaken holder comes back and releases its hold the way the library does.
    mcpt_lock(pan);
    mcpt_dev other = *pan;  // a second user of the same semaphore that also believes it holds it
    other.lock_state = 0;
    mcpt_unlock(pan);
    mcpt_unlock(&other);
    EXPECT_EQ(sem_value(pan), 1) << "one free lock, not two";
}

TEST_F(Lock, ChangedLockCountStillTakesAStoppedHolderOver)
{
    // The blocking request waits under the same claim: one holder, not two without a lock.
    hold(pan);
    after(300000, [this] { pan->shared->lock_count += 1; });
    mcpt_lock(pan);
    EXPECT_EQ(pan->lock_state, 0);
    EXPECT_THAT(bench::logs(), IsEmpty());
    mcpt_unlock(pan);
    EXPECT_EQ(sem_value(pan), 1);
}

TEST_F(Lock, ChangedLockCountAtTheLiveHoldBoundMeansRunningWithoutTheLock)
{
    hold_working(pan, 100000000, false);
    after(300000, [this] { pan->shared->lock_count += 1; });
    mcpt_lock(pan);
    EXPECT_LT(pan->lock_state, 0);
    EXPECT_THAT(bench::log_lines(), ElementsAre("4 trylock: Pan: Timeout waiting for lock, running with no locks!"));
    const int posts = bench::calls().sem_post;
    mcpt_unlock(pan);
    EXPECT_EQ(bench::calls().sem_post, posts) << "a lock not held is not posted";
    EXPECT_EQ(sem_value(pan), 0);
}

TEST_F(Lock, AxisWithoutASemaphoreRunsWithoutWaiting)
{
    bench::reset();
    mcpt_test::ipc_faults().sem_open = true;
    ASSERT_EQ(init(), 2);
    bench::logs().clear();
    pan->lock_state = -7;
    mcpt_lock(pan);
    mcpt_unlock(pan);
    EXPECT_EQ(pan->lock_state, -7) << "lock_state is not changed";
    EXPECT_EQ(bench::calls().sem_trywait, 0);
    EXPECT_EQ(bench::calls().sem_post, 0);
    EXPECT_THAT(bench::logs(), IsEmpty());
}

TEST_F(Lock, FailingPostIsLoggedWithTheSystemError)
{
    mcpt_lock(tilt);
    bench::faults().sem_post = true;
    mcpt_unlock(tilt);
    EXPECT_THAT(bench::log_lines(),
                ElementsAre("3 unlock: Tilt: Unlocking failed: Value too large for defined data type"));
    EXPECT_EQ(tilt->lock_state, 0) << "unlock leaves lock_state alone";
}

TEST_F(Lock, ScopeGuardReleasesOnEveryWayOut)
{
    auto body = [this](bool early) {
        mcpt_axis_lock guard(pan);
        if (early)
            return 1;
        return 2;
    };
    EXPECT_EQ(body(true), 1);
    EXPECT_EQ(sem_value(pan), 1);
    EXPECT_EQ(body(false), 2);
    EXPECT_EQ(sem_value(pan), 1);
}

// --- Holders in a long hold: the liveness stamp ----------------------------------------------

using Entry = void (*)(mcpt_dev *);
struct EntryKind {
    const char *name;
    Entry take;
    int64_t first_second_us;  // when the first second is over (the blocking wait looks once more)
};
const EntryKind kEntries[] = {
    {"mcpt_lock", mcpt_lock, MCPT_LOCK_TIMEOUT_US},
    {"blocking entry", mcpt_lock_blocking, MCPT_LOCK_TIMEOUT_US + MCPT_LOCK_RETRY_US},
};

constexpr int64_t S = 1000000;

TEST_F(Lock, WaiterHonoursTheHoldersLivenessStamp)
{
    struct Case {
        const char *name;
        int64_t clock_at;        // virtual clock at the start (0: the bench's default)
        int64_t left_stamp_age;  // a stamp that a vanished holder left this long ago (0: none)
        int64_t working_us;      // the holder stamps for this long ...
        bool releases;           // ... then releases the lock, or vanishes keeping it
        int64_t stamp_ahead_us;  // the holder's clock readings lie this far ahead of the waiter's
        int64_t waited;          // when the waiter has the lock (-1: after its first second)
    };
    const Case cases[] = {
        {"holder that records nothing", 0, 0, 0, false, 0, -1},
        {"stamp left by a holder that vanished", 0, 5 * S, 0, false, 0, -1},
        {"stamp left an hour ago reads as far ahead", 0, 3600 * S, 0, false, 0, -1},
        {"working holder is waited for", 0, 0, 5 * S, true, 0, 5 * S},
        {"holder vanishes while working", 0, 0, 3 * S, false, 0, 4 * S},
        {"holder working beyond the bound", 0, 0, 100 * S, false, 0, MCPT_LOCK_LIVE_HOLD_US},
        {"stamp word wraps during the hold", (int64_t{2} << 32) - 2 * S, 0, 5 * S, true, 0, 5 * S},
        {"holder's readings just ahead", 0, 0, 3 * S, false, 2000, 4 * S},
    };
    for (const EntryKind &entry : kEntries) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(entry.name) + ": " + c.name);
            bench::reset();
            ASSERT_EQ(init(), 2);
            if (c.clock_at != 0)
                bench::clock().now_us = c.clock_at;
            const int64_t t0 = bench::clock().now_us;
            if (c.left_stamp_age != 0)
                pan->shared->alive_us = static_cast<uint32_t>(t0 - c.left_stamp_age);
            hold_working(pan, c.working_us, c.releases, c.stamp_ahead_us);
            entry.take(pan);
            const int64_t waited = bench::clock().now_us - t0;
            const int64_t expected = c.waited < 0 ? entry.first_second_us : c.waited;
            EXPECT_GE(waited, expected);
            EXPECT_LE(waited, expected + 2 * MCPT_LOCK_RETRY_US);
            EXPECT_EQ(pan->lock_state, 0);
            EXPECT_THAT(bench::logs(), IsEmpty()) << "taken, or taken over silently";
            mcpt_unlock(pan);
            EXPECT_EQ(sem_value(pan), 1);
            EXPECT_EQ(pan->shared->alive_us, 0u) << "the release clears any stamp";
        }
    }
}

TEST_F(Lock, WorkingHolderWithAChangedCountKeepsTheWaiterWaiting)
{
    // Without the stamp a waiter whose second is over would go on without the lock here, beside
    // the limited mode's standstill wait that changed the count.
    hold_working(pan, 3 * S, true);
    pan->shared->lock_count += 1;
    const int64_t t0 = bench::clock().now_us;
    mcpt_lock(pan);
    EXPECT_EQ(pan->lock_state, 0);
    EXPECT_GE(bench::clock().now_us - t0, 3 * S);
    EXPECT_THAT(bench::logs(), IsEmpty());
}

TEST_F(Lock, StampIsWrittenOnlyByTheHolderAndNeverZero)
{
    bench::clock().now_us = int64_t{3} << 32;  // low word 0
    mcpt_lock(pan);
    mcpt_lock_alive(pan, bench::clock().now_us);
    EXPECT_EQ(pan->shared->alive_us, 1u);
    mcpt_unlock(pan);
    EXPECT_EQ(pan->shared->alive_us, 0u);
    hold(tilt);
    tilt->lock_state = -1;  // went on without the lock
    mcpt_lock_alive(tilt, 12345);
    EXPECT_EQ(tilt->shared->alive_us, 0u) << "only the holder stamps";
}

TEST_F(Lock, HomingStampsBothLocksEveryCycle)
{
    // A controller that answers nothing useful: both sequences run their countdowns out, the
    // longest hold there is.
    homing_test::configure_joined(pan);
    homing_test::configure_bounded(tilt);
    bench::driver().on_transfer = [](bench::Transfer &t) { t.failed = t.failed || t.is_read(); };
    int64_t oldest = 0;
    int cycles = 0;
    bench::clock().on_sleep = [&] {
        ++cycles;
        for (mcpt_dev *dev : {pan, tilt}) {
            const uint32_t age = static_cast<uint32_t>(bench::clock().now_us) - dev->shared->alive_us;
            oldest = std::max<int64_t>(oldest, age);
        }
    };
    EXPECT_EQ(mcpt_home_position(mcpt_devs), MCPT_ERR_HOMING);
    EXPECT_GT(cycles, 1000);
    EXPECT_EQ(oldest, 10000) << "each stamp is read at the cycle's start, 10 ms before its sleep ends";
    EXPECT_EQ(bench::clock().reads, cycles) << "one clock reading per cycle";
    EXPECT_EQ(pan->shared->alive_us, 0u);
    EXPECT_EQ(tilt->shared->alive_us, 0u);
}

TEST_F(Lock, StandstillWaitStampsWithItsOwnReadings)
{
    bench::clock().advance_per_read_us = 1000;
    std::vector<uint32_t> stamps_at_polls;
    bench::driver().on_transfer = [&](bench::Transfer &t) {
        if (t.addr == bench::address("pan", "DRV_STATUS"))
            stamps_at_polls.push_back(pan->shared->alive_us);
    };
    EXPECT_EQ(mcpt_set_power_modes(pan, MCPT_POWER_LIMITED), MCPT_ERR_REGISTER) << "never at standstill";
    ASSERT_EQ(stamps_at_polls.size(), 301u);
    EXPECT_EQ(bench::clock().reads, 302) << "t0 and one reading per poll, as without the stamp";
    // Each poll finds the stamp of the reading before it: t0, then the previous poll's.
    const uint32_t t0 = stamps_at_polls.front();
    for (size_t i = 0; i < stamps_at_polls.size(); ++i)
        EXPECT_EQ(stamps_at_polls[i], t0 + 1000 * i) << "poll " << i;
    EXPECT_EQ(pan->shared->alive_us, 0u) << "cleared by the release";
}

}  // namespace

namespace {
// Stale holds met by the stress test: several waiters at once, and a run of short holds.
class Takeover : public bench::BenchTest {
protected:
    void SetUp() override
    {
        BenchTest::SetUp();
        ASSERT_EQ(init(), 2);
    }
};

TEST_F(Takeover, OnlyOneWaiterOfAStaleHoldTakesItOver)
{
    hold(pan);  // a holder that has vanished
    const int64_t t0 = bench::clock().now_us;
    mcpt_lock_waiter first = mcpt_lock_wait_begin(t0), second = mcpt_lock_wait_begin(t0);
    EXPECT_FALSE(mcpt_lock_wait_over(pan, &first, t0));
    EXPECT_FALSE(mcpt_lock_wait_over(pan, &second, t0));
    const int64_t later = t0 + 1000001;
    ASSERT_TRUE(mcpt_lock_wait_over(pan, &first, later));
    ASSERT_TRUE(mcpt_lock_wait_over(pan, &second, later));
    EXPECT_TRUE(mcpt_lock_claim(pan, &first, later));
    EXPECT_FALSE(mcpt_lock_claim(pan, &second, later)) << "the other waiter waits for the new holder";
    EXPECT_FALSE(mcpt_lock_wait_over(pan, &second, later + 10000)) << "whose claim reads as a fresh stamp";
}

TEST_F(Takeover, ARunOfShortHoldsIsNeverTakenForAStaleOne)
{
    // Other processes hold the lock again and again for a moment, for five seconds, then leave it
    // free; a waiter that never catches it free must not take any of those holds over.
    constexpr int64_t RUN_US = 5000000;
    hold(pan);
    const int64_t until = bench::clock().now_us + RUN_US;
    bench::clock().on_sleep = [this, until] {
        pan->shared->alive_us = 0;  // each release clears the word, as mcpt_unlock does
        sem_post(pan->sem);
        if (bench::clock().now_us < until) {
            EXPECT_EQ(sem_trywait(pan->sem), 0);  // the next short holder
        }
    };
    const int64_t t0 = bench::clock().now_us;
    mcpt_lock(pan);
    EXPECT_EQ(pan->lock_state, 0);
    EXPECT_GE(bench::clock().now_us - t0, RUN_US) << "taken when it was free, not over";
    EXPECT_EQ(sem_value(pan), 0);
}
}  // namespace

namespace {
// Holds that begin while a waiter's mark is already in the word: the mark must not date them.
class HoldAfterMark : public bench::BenchTest {
protected:
    void SetUp() override
    {
        BenchTest::SetUp();
        ASSERT_EQ(init(), 2);
    }
    // Another process using this library on the same axis.
    mcpt_dev peer() const
    {
        mcpt_dev other = *pan;
        other.lock_state = -1;
        return other;
    }
};

TEST_F(HoldAfterMark, AWaiterHeldUpBeforeItsFirstLookGivesTheNextHoldItsSecond)
{
    // A short hold is ending when the waiter, whose first sleep overran by most of a second, first
    // looks and marks it: the release has looked at the word (nothing to clear) and not yet posted.
    // Then it posts, and the next process takes the lock at once and holds it for 300 ms.
    mcpt_dev first = peer(), next = peer();
    mcpt_lock(&first);
    const int64_t t0 = bench::clock().now_us;
    int64_t next_released_at = 0;
    int sleeps = 0;
    bench::clock().on_sleep = [&] {
        ++sleeps;
        if (sleeps == 1) {
            bench::clock().now_us += 940000;  // the waiter was not scheduled
        } else if (sleeps == 2) {
            ASSERT_NE(pan->shared->alive_us, 0u) << "the waiter has marked the hold";
            sem_post(first.sem);  // the rest of the first hold's release
            mcpt_lock(&next);
            EXPECT_EQ(next.lock_state, 0);
        } else if (next_released_at == 0 && bench::clock().now_us >= t0 + 1250000) {
            mcpt_unlock(&next);
            next_released_at = bench::clock().now_us;
        }
    };
    mcpt_lock(pan);
    EXPECT_EQ(pan->lock_state, 0);
    ASSERT_NE(next_released_at, 0) << "the waiter took over the next process's working hold";
    EXPECT_GE(bench::clock().now_us, next_released_at);
    EXPECT_EQ(sem_value(pan), 0) << "taken through the semaphore";
}

TEST_F(HoldAfterMark, AMarkMadeDuringAReleaseDoesNotDateTheNextHold)
{
    // The waiter looks, finds no stamp and marks, just as the holder's release has cleared the
    // word and not yet posted; then the next process takes the lock.
    mcpt_dev first = peer(), next = peer();
    mcpt_lock(&first);
    const int64_t t0 = bench::clock().now_us;
    mcpt_lock_waiter waiter = mcpt_lock_wait_begin(t0);
    bool marked = false;
    bench::faults().before_sem_post = [&] {
        if (marked)
            return;
        marked = true;
        EXPECT_FALSE(mcpt_lock_wait_over(pan, &waiter, t0));
        EXPECT_NE(pan->shared->alive_us, 0u) << "marked";
    };
    mcpt_unlock(&first);
    mcpt_lock(&next);
    EXPECT_EQ(next.lock_state, 0);
    EXPECT_EQ(pan->shared->alive_us, 0u) << "the mark left by the hold before is gone";
    // The next hold is a second old only a second after it began.
    bench::clock().now_us = t0 + 990000;
    EXPECT_FALSE(mcpt_lock_wait_over(pan, &waiter, bench::clock().now_us));
    bench::clock().now_us = t0 + 1010000;
    EXPECT_FALSE(mcpt_lock_wait_over(pan, &waiter, bench::clock().now_us))
        << "the hold that began after the mark is not taken for a stale one";
}

TEST_F(HoldAfterMark, AMarkCarriesAFreshReadingNotTheWaitersOldOne)
{
    // A waiter held up between its reading and its look: its mark must not make the hold look
    // older to the other waiters, nor shorten its own second.
    hold(pan);
    const int64_t t0 = bench::clock().now_us;
    mcpt_lock_waiter held_up = mcpt_lock_wait_begin(t0), other = mcpt_lock_wait_begin(t0);
    bench::clock().now_us = t0 + 900000;
    EXPECT_FALSE(mcpt_lock_wait_over(pan, &held_up, t0));
    EXPECT_EQ(pan->shared->alive_us, static_cast<uint32_t>(t0 + 900000));
    const int64_t later = t0 + 1500000;
    EXPECT_FALSE(mcpt_lock_wait_over(pan, &other, later)) << "the mark is half a second old";
    EXPECT_FALSE(mcpt_lock_wait_over(pan, &held_up, later)) << "its second runs from the mark";
    EXPECT_TRUE(mcpt_lock_wait_over(pan, &held_up, t0 + 1900001));
}
}  // namespace
