// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The limited power mode in time: the standstill wait and its limit, the bounded lock wait, and
// leaving the mode on a shared record that never recorded a current.
#include <gmock/gmock.h>
#include <semaphore.h>

#include <cerrno>
#include <memory>

#include "bench.h"
#include "device/records.h"
#include "power/power.h"

using bench::Trace;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

constexpr uint32_t MOVING = 0;
constexpr uint32_t STANDSTILL = MCPT_DRV_STATUS_STANDSTILL;

class Limited : public bench::BenchTest {
protected:
    void SetUp() override
    {
        BenchTest::SetUp();
        ASSERT_EQ(init(), 2);
        bench::set_reg("pan", "DRV_STATUS", STANDSTILL);
        bench::clear_trace();
    }
    size_t status_reads()
    {
        size_t n = 0;
        for (const std::string &line : bench::trace())
            n += line == "pan R DRV_STATUS";
        return n;
    }
};

TEST_F(Limited, StandstillEndsTheWaitAtTheFirstPollThatShowsIt)
{
    bench::driver().script_reads(bench::address("pan", "DRV_STATUS"), {MOVING, MOVING, STANDSTILL});
    EXPECT_EQ(mcpt_set_power_modes(pan, MCPT_POWER_LIMITED), 0);
    EXPECT_EQ(bench::trace(), (Trace{"pan W VMAX 0", "pan R DRV_STATUS", "pan R DRV_STATUS", "pan R DRV_STATUS",
                                     "pan W IHOLD_IRUN 463886"}));
    EXPECT_THAT(bench::clock().sleeps, IsEmpty()) << "the polls run back to back";
}

TEST_F(Limited, MotorStillMovingAtTheLimitFailsButTheCurrentIsStillSet)
{
    bench::set_reg("pan", "DRV_STATUS", MOVING);
    bench::clock().advance_per_read_us = 1000;
    EXPECT_EQ(mcpt_set_power_modes(pan, MCPT_POWER_LIMITED), -4);
    EXPECT_THAT(bench::log_lines(), ElementsAre("3 Failed to wait for motor to stop"));
    // The clock is read once before the polls and once in each; the poll whose reading lies past
    // t0 + 300 ms is the last.
    EXPECT_EQ(status_reads(), static_cast<size_t>(MCPT_STOP_WAIT_US / 1000 + 1));
    EXPECT_EQ(bench::trace().back(), "pan W IHOLD_IRUN 463886");
    EXPECT_EQ(pan->shared->power_modes, MCPT_POWER_LIMITED);
    EXPECT_EQ(sem_value(pan), 1);
}

TEST_F(Limited, StandstillFirstSeenAfterTheLimitCountsAsAFailure)
{
    struct Case {
        const char *name;
        std::deque<uint32_t> replies;
        int result;
        size_t reads;
    };
    // With 100001 us per clock reading, the third poll's reading is the first one past the limit.
    const Case cases[] = {
        {"seen at the second poll", {MOVING, STANDSTILL}, 0, 2},
        {"seen at the third poll", {MOVING, MOVING, STANDSTILL}, -4, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bench::clear_trace();
        bench::logs().clear();
        bench::driver().script_reads(bench::address("pan", "DRV_STATUS"), c.replies);
        bench::clock().advance_per_read_us = MCPT_STOP_WAIT_US / 3 + 1;
        EXPECT_EQ(mcpt_set_power_modes(pan, MCPT_POWER_LIMITED), c.result);
        EXPECT_EQ(status_reads(), c.reads);
        EXPECT_EQ(bench::logs().size(), c.result == 0 ? 0u : 1u);
    }
}

TEST_F(Limited, NewSharedRecordKeepsTheLimitedCurrentWhenLeaving)
{
    // A fresh record: no current recorded; a move had set the speed limit.
    ASSERT_EQ(pan->shared->current, 0);
    pan->shared->vmax = 5000;
    EXPECT_EQ(mcpt_set_power_modes(pan, MCPT_POWER_LIMITED), 0);
    EXPECT_EQ(pan->shared->current, 0) << "entering does not record the limited current";
    bench::clear_trace();
    EXPECT_EQ(mcpt_set_power_modes(pan, 0), 0);
    EXPECT_EQ(bench::trace(), (Trace{"pan W VMAX 5000"})) << "IHOLD_IRUN 0 would leave the motor without current";
    EXPECT_EQ(bench::reg("pan", "IHOLD_IRUN"), static_cast<uint32_t>(MCPT_MOTOR_CURRENT));
    EXPECT_EQ(pan->shared->power_modes, 0);
}

TEST_F(Limited, RecordedForeignCurrentIsRestoredWhenLeaving)
{
    pan->shared->current = 0x1234;
    pan->shared->vmax = 5000;
    EXPECT_EQ(mcpt_set_power_modes(pan, MCPT_POWER_LIMITED), 0);
    EXPECT_EQ(mcpt_set_power_modes(pan, MCPT_POWER_DEFAULT), 0);
    EXPECT_EQ(bench::written("pan", "IHOLD_IRUN"), (std::vector<int32_t>{MCPT_MOTOR_CURRENT, 0x1234}));
    EXPECT_EQ(pan->shared->power_modes, MCPT_POWER_DEFAULT) << "recorded, not acted upon";
}

TEST_F(Limited, WaitsForAWorkingHolderUntilItReleases)
{
    const int64_t t0 = bench::clock().now_us;
    hold_working(pan, 5000000, true);
    const int trywaits = bench::calls().sem_trywait;
    EXPECT_EQ(mcpt_set_power_modes(pan, MCPT_POWER_LIMITED), 0);
    EXPECT_EQ(pan->lock_state, 0);
    const int64_t waited = bench::clock().now_us - t0;
    EXPECT_GE(waited, 5000000) << "beyond one second while the holder stamps";
    EXPECT_LE(waited, 5010000);
    EXPECT_THAT(bench::logs(), IsEmpty());
    EXPECT_EQ(bench::calls().sem_trywait, trywaits) << "a blocking wait, not the polling lock";
    EXPECT_EQ(sem_value(pan), 1);
}

TEST_F(Limited, VanishedHolderIsOvertakenAfterASecond)
{
    hold(pan);  // never released, no sign of work
    const int64_t t0 = bench::clock().now_us;
    EXPECT_EQ(mcpt_set_power_modes(pan, MCPT_POWER_LIMITED), 0);
    EXPECT_GE(bench::clock().now_us - t0, 1000000);
    EXPECT_LE(bench::clock().now_us - t0, 1030000);
    EXPECT_THAT(bench::logs(), IsEmpty()) << "a takeover is silent";
    EXPECT_EQ(bench::trace(), (Trace{"pan W VMAX 0", "pan R DRV_STATUS", "pan W IHOLD_IRUN 463886"}));
    EXPECT_EQ(pan->lock_state, 0);
    EXPECT_EQ(sem_value(pan), 1) << "the taker releases the lock as its holder";
}

TEST_F(Limited, AnotherBlockingRequestAtTheBoundMeansRunningWithoutTheLock)
{
    hold_working(pan, 100000000, false);
    after(500000, [this] { pan->shared->lock_count += 1; });
    const int posts = bench::calls().sem_post;
    EXPECT_EQ(mcpt_set_power_modes(pan, MCPT_POWER_LIMITED), 0);
    EXPECT_THAT(bench::log_lines(), ElementsAre("4 trylock: Pan: Timeout waiting for lock, running with no locks!"));
    EXPECT_LT(pan->lock_state, 0);
    EXPECT_EQ(bench::trace().front(), "pan W VMAX 0") << "the registers are written all the same";
    EXPECT_EQ(bench::calls().sem_post, posts) << "a lock not held is not posted";
    EXPECT_EQ(sem_value(pan), 0);
    EXPECT_EQ(pan->shared->power_modes, MCPT_POWER_LIMITED);
}

TEST_F(Limited, OwnRequestIsCountedBeforeTheWaitSoAPollingWaiterDoesNotTakeOver)
{
    // While this call waits, the count it raised is what a concurrent mcpt_lock that timed out
    // would see changed: it must go on without the lock rather than overtake it.
    hold(pan);
    uint64_t seen_during_wait = 0;
    after(10000, [&] {
        seen_during_wait = pan->shared->lock_count;
        sem_post(pan->sem);
    });
    EXPECT_EQ(mcpt_set_power_modes(pan, MCPT_POWER_LIMITED), 0);
    EXPECT_EQ(seen_during_wait, 1u);
}

TEST_F(Limited, FailedBlockingWaitIsAWarningAndTheCaseRunsWithoutTheLock)
{
    bench::faults().sem_timedwait_errno = EINVAL;
    const int posts = bench::calls().sem_post;
    EXPECT_EQ(mcpt_set_power_modes(pan, MCPT_POWER_LIMITED), 0);
    EXPECT_THAT(bench::log_lines(), ElementsAre("4 lock: Pan: Locking failed: Invalid argument"));
    EXPECT_EQ(bench::trace(), (Trace{"pan W VMAX 0", "pan R DRV_STATUS", "pan W IHOLD_IRUN 463886"}));
    EXPECT_LT(pan->lock_state, 0);
    EXPECT_EQ(bench::calls().sem_post, posts) << "a lock not held is not posted";
    EXPECT_EQ(pan->shared->power_modes, MCPT_POWER_LIMITED);
}

// Found by the stress test: a host's signal (here SIGUSR1) arriving during the blocking wait made
// the case run without the lock, beside the holder.
TEST_F(Limited, SignalsDuringTheBlockingWaitDoNotEndIt)
{
    hold(pan);
    after(300000, [this] { sem_post(pan->sem); });
    bench::faults().sem_timedwait_interrupts = 3;
    EXPECT_EQ(mcpt_set_power_modes(pan, MCPT_POWER_LIMITED), 0);
    EXPECT_EQ(pan->lock_state, 0);
    EXPECT_THAT(bench::logs(), IsEmpty());
    EXPECT_EQ(sem_value(pan), 1);
}

}  // namespace
