// The cross-process axis lock: polling, stale takeover, the lock_count rule, and unlock.
#include <gmock/gmock.h>
#include <semaphore.h>

#include "bench.h"
#include "device/lock.h"
#include "device/records.h"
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
    // Attempts at 0, 10, ..., 1000 ms: a reading equal to the deadline still sleeps once more, so
    // the wait ends at the first reading after it.
    EXPECT_EQ(bench::clock().sleeps.size(), 101u);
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

TEST_F(Lock, ChangedLockCountMeansRunningWithoutTheLock)
{
    hold(pan);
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

}  // namespace
