// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// mcpt_set_power_modes and mcpt_get_power_modes: which case a word selects, what each case writes,
// what is recorded, and the failure messages.
#include <gmock/gmock.h>
#include <semaphore.h>

#include "bench.h"
#include "device/records.h"
#include "ipc_isolation.h"
#include "power/power.h"

using bench::Trace;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Drives mcpt_set_power_modes over a simulated bus and compares register accesses, shared record,
// log and lock with what a word should cause. The fixture runs init() with the pan motor at
// standstill; the table tests then plant a recorded word and current with prepare(), make one call
// and compare. A call's writes depend on the new word and on what pan->shared already holds, so a
// row must start from a planted record. Later tests cover the second axis, the query, and handles
// that are not ready, have no semaphore or are invalid.
constexpr int32_t OTHER_CURRENT = 0x1234;  // a current recorded by someone else
constexpr int32_t MOVE_VMAX = 3000;        // the speed limit of the halted move

class PowerModes : public bench::BenchTest {
protected:
    void SetUp() override
    {
        BenchTest::SetUp();
        ASSERT_EQ(init(), 2);
        // With standstill already showing, the limited case's wait ends at its first poll, which
        // is why the expected traces hold a single DRV_STATUS read.
        bench::set_reg("pan", "DRV_STATUS", MCPT_DRV_STATUS_STANDSTILL);
        // A nonzero recorded limit makes leaving the limited mode visible as a write of VMAX 3000.
        pan->shared->vmax = MOVE_VMAX;
        // Comes last, so that accesses made by init() do not show up in a test's trace.
        bench::clear_trace();
    }
    int sem_value(mcpt_dev *d)
    {
        // Starts at -1, so a failing sem_getvalue cannot pass for a held (0) or free (1) lock.
        int v = -1;
        sem_getvalue(d->sem, &v);
        return v;
    }
    // Puts the record into the state a row starts from without writing a register, and drops the
    // traces, logs, faults and call counts of the row before. vmax and lock_count are left alone:
    // the first must stay at 3000, the second is compared as a difference.
    void prepare(int32_t recorded, int32_t current)
    {
        pan->shared->power_modes = recorded;
        pan->shared->current = current;
        bench::clear_trace();
        bench::logs().clear();
        bench::driver().fail_addr.clear();
        bench::calls() = bench::CallCounts{};
    }
};

TEST_F(PowerModes, EachWordRunsOneCaseAndIsRecordedWhole)
{
    // 463886 is MCPT_MOTOR_CURRENT as the trace prints it; the limited, maximum and default cases
    // write this same value.
    const std::string HALT = "pan W VMAX 0", POLL = "pan R DRV_STATUS", LIMITED = "pan W IHOLD_IRUN 463886";
    struct Case {
        const char *name;
        int32_t recorded;
        int32_t current;
        int32_t modes;
        int result;
        Trace trace;
        int32_t recorded_after;
        int32_t current_after;
        uint64_t lock_requests;  // increments of lock_count
    };
    // Bit 4 in the new word wins over 8 and 1, so 12 and 13 enter the limited case. Without it, a
    // recorded word holding 4 means leaving, whatever else is asked: 8 after 4 restores VMAX 3000
    // and current 4660 (0x1234) and does not raise the current. Otherwise 8 selects the maximum
    // and 1 the default, and a word with none of these bits, such as 0 or 2, is rejected.
    // IHOLD_IRUN is skipped when the recorded current already equals the one to be set.
    const Case cases[] = {
        {"0, not limited: rejected", 1, MCPT_MOTOR_CURRENT, 0, -5, {}, 1, MCPT_MOTOR_CURRENT, 0},
        {"2, not limited: rejected", 0, 0, 2, -5, {}, 0, 0, 0},
        {"4 on a current already set: VMAX only", 1, MCPT_MOTOR_CURRENT, 4, 0, {HALT, POLL}, 4, MCPT_MOTOR_CURRENT, 1},
        {"5 sets the limited current, unrecorded", 1, 0, 5, 0, {HALT, POLL, LIMITED}, 5, 0, 1},
        {"4 again while limited repeats the entry", 4, 0, 4, 0, {HALT, POLL, LIMITED}, 4, 0, 1},
        {"12 is the limited case", 0, MCPT_MOTOR_CURRENT, 12, 0, {HALT, POLL}, 12, MCPT_MOTOR_CURRENT, 1},
        {"13 is the limited case", 0, 0, 13, 0, {HALT, POLL, LIMITED}, 13, 0, 1},
        {"0 while limited (5) leaves", 5, MCPT_MOTOR_CURRENT, 0, 0, {"pan W VMAX 3000"}, 0, MCPT_MOTOR_CURRENT, 0},
        {"8 while limited (4) only leaves",
         4,
         OTHER_CURRENT,
         8,
         0,
         {"pan W VMAX 3000", "pan W IHOLD_IRUN 4660"},
         8,
         OTHER_CURRENT,
         0},
        {"2 while limited leaves", 4, MCPT_MOTOR_CURRENT, 2, 0, {"pan W VMAX 3000"}, 2, MCPT_MOTOR_CURRENT, 0},
        {"9: maximum current", 1, 0, 9, 0, {LIMITED}, 9, MCPT_MOTOR_CURRENT, 0},
        {"9 with the current set: nothing written", 1, MCPT_MOTOR_CURRENT, 9, 0, {}, 9, MCPT_MOTOR_CURRENT, 0},
        {"8 replaces another current", 0, OTHER_CURRENT, 8, 0, {LIMITED}, 8, MCPT_MOTOR_CURRENT, 0},
        {"1: default current", 0, 0, 1, 0, {LIMITED}, 1, MCPT_MOTOR_CURRENT, 0},
        {"3 is the default case", 2, 0, 3, 0, {LIMITED}, 3, MCPT_MOTOR_CURRENT, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        prepare(c.recorded, c.current);
        // prepare() does not reset the count, so it grows from row to row and only the difference
        // belongs to this call.
        const uint64_t count_before = pan->shared->lock_count;
        EXPECT_EQ(mcpt_set_power_modes(pan, c.modes), c.result);
        EXPECT_EQ(bench::trace(), c.trace);
        EXPECT_EQ(pan->shared->power_modes, c.recorded_after);
        EXPECT_EQ(pan->shared->current, c.current_after);
        EXPECT_EQ(pan->shared->vmax, MOVE_VMAX) << "the speed limit to restore is kept";
        EXPECT_EQ(pan->shared->lock_count - count_before, c.lock_requests);
        EXPECT_THAT(bench::logs(), IsEmpty());
        EXPECT_EQ(sem_value(pan), 1) << "the lock is released";
        // The counts were zeroed in prepare(), so this sum covers the call under test alone.
        if (c.result == -5) {
            EXPECT_EQ(bench::calls().sem_trywait + bench::calls().sem_timedwait, 0) << "no lock for a rejected word";
        }
    }
}

TEST_F(PowerModes, FailedAccessesAreLoggedOnceAndTheCaseRunsToItsEnd)
{
    struct Case {
        const char *name;
        int32_t recorded;
        int32_t current;
        int32_t modes;
        const char *failing;  // register whose transfers fail
        Trace trace;
        const char *message;
        int32_t current_after;
    };
    // A failure does not cut the case short: the accesses after the failing one, marked with "!",
    // still appear in the trace. A failed status read ends the wait at once instead of polling up
    // to the limit. The maximum and default cases record their current even if the write failed,
    // while entering or leaving the limited mode keeps the recorded one.
    const Case cases[] = {
        {"VMAX 0 fails",
         0,
         0,
         4,
         "VMAX",
         {"pan W VMAX 0 !", "pan R DRV_STATUS", "pan W IHOLD_IRUN 463886"},
         "Failed to set vmax to 0",
         0},
        {"DRV_STATUS read fails",
         0,
         0,
         4,
         "DRV_STATUS",
         {"pan W VMAX 0", "pan R DRV_STATUS !", "pan W IHOLD_IRUN 463886"},
         "Failed to wait for motor to stop",
         0},
        {"limited current fails",
         0,
         0,
         4,
         "IHOLD_IRUN",
         {"pan W VMAX 0", "pan R DRV_STATUS", "pan W IHOLD_IRUN 463886 !"},
         "Failed to set limited current",
         0},
        {"VMAX restore fails",
         4,
         OTHER_CURRENT,
         0,
         "VMAX",
         {"pan W VMAX 3000 !", "pan W IHOLD_IRUN 4660"},
         "Failed to reset vmax",
         OTHER_CURRENT},
        {"current restore fails",
         4,
         OTHER_CURRENT,
         0,
         "IHOLD_IRUN",
         {"pan W VMAX 3000", "pan W IHOLD_IRUN 4660 !"},
         "Failed to restore motor current",
         OTHER_CURRENT},
        {"maximum current fails",
         1,
         0,
         9,
         "IHOLD_IRUN",
         {"pan W IHOLD_IRUN 463886 !"},
         "Failed to set max motor current",
         MCPT_MOTOR_CURRENT},
        {"default current fails",
         0,
         0,
         1,
         "IHOLD_IRUN",
         {"pan W IHOLD_IRUN 463886 !"},
         "Failed to set default motor current",
         MCPT_MOTOR_CURRENT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        prepare(c.recorded, c.current);
        // Dir::Any is needed because the table fails both written registers and DRV_STATUS, which
        // is read.
        bench::driver().fail_addr[bench::address("pan", c.failing)] = bench::Dir::Any;
        EXPECT_EQ(mcpt_set_power_modes(pan, c.modes), -4);
        EXPECT_EQ(bench::trace(), c.trace);
        EXPECT_THAT(bench::log_lines(), ElementsAre(std::string("3 ") + c.message));
        EXPECT_EQ(pan->shared->power_modes, c.modes) << "recorded also after a failure";
        EXPECT_EQ(pan->shared->current, c.current_after);
        EXPECT_EQ(sem_value(pan), 1);
    }
}

// The decision to write is made from the recorded current, not from the register. The first call
// returns -4 but records MCPT_MOTOR_CURRENT, so the second finds nothing to change and returns 0
// without an access.
TEST_F(PowerModes, CurrentRecordedDespiteAFailedWriteIsNotWrittenAgain)
{
    bench::driver().fail_addr[bench::address("pan", "IHOLD_IRUN")] = bench::Dir::Write;
    EXPECT_EQ(mcpt_set_power_modes(pan, MCPT_POWER_DEFAULT), -4);
    bench::driver().fail_addr.clear();
    bench::clear_trace();
    EXPECT_EQ(mcpt_set_power_modes(pan, MCPT_POWER_DEFAULT), 0);
    EXPECT_THAT(bench::trace(), IsEmpty());
}

TEST_F(PowerModes, TiltUsesItsOwnRegistersAndRecord)
{
    // The fixture prepares only pan; tilt needs its own standstill bit for a single poll.
    bench::set_reg("tilt", "DRV_STATUS", MCPT_DRV_STATUS_STANDSTILL);
    tilt->shared->vmax = 700;
    EXPECT_EQ(mcpt_set_power_modes(tilt, MCPT_POWER_LIMITED), 0);
    EXPECT_EQ(mcpt_set_power_modes(tilt, 0), 0);
    // Leaving writes 700, tilt's own limit, and no IHOLD_IRUN, since entering recorded no current
    // and 0 is not restored.
    EXPECT_EQ(bench::trace(),
              (Trace{"tilt W VMAX 0", "tilt R DRV_STATUS", "tilt W IHOLD_IRUN 463886", "tilt W VMAX 700"}));
    EXPECT_EQ(pan->shared->power_modes, 0);
    EXPECT_EQ(pan->shared->lock_count, 0u);
    // One request from two calls: entering the limited case raises the count, leaving it does not.
    EXPECT_EQ(tilt->shared->lock_count, 1u);
}

TEST_F(PowerModes, GetReturnsTheRecordedWordWhateverTheWritesDid)
{
    // Neither -1 nor a leftover value can be mistaken for the 0 that the query must store.
    int modes = -1;
    EXPECT_EQ(mcpt_get_power_modes(pan, &modes), 0);
    EXPECT_EQ(modes, 0) << "a new shared record";
    bench::driver().fail_all = true;
    // Word 13 takes the limited case, in which each access now fails; the word is recorded all the
    // same.
    EXPECT_EQ(mcpt_set_power_modes(pan, 13), -4);
    bench::clear_trace();
    EXPECT_EQ(mcpt_get_power_modes(pan, &modes), 0);
    EXPECT_EQ(modes, 13);
    EXPECT_THAT(bench::trace(), IsEmpty()) << "the query touches no register";
}

TEST_F(PowerModes, ModesDoNotDependOnSetUp)
{
    // The axis is not ready and is marked not to be initialized, yet the current is written as on
    // a ready one.
    pan->no_initialize = 1;
    EXPECT_EQ(pan->ready, 0);
    EXPECT_EQ(mcpt_set_power_modes(pan, MCPT_POWER_MAX), 0);
    EXPECT_EQ(bench::trace(), (Trace{"pan W IHOLD_IRUN 463886"}));
}

TEST_F(PowerModes, AxisWithoutASemaphoreStillCountsTheLockRequest)
{
    bench::reset();
    // The fixture has already run init() with a working semaphore, so the fault must be set before
    // init() is repeated here.
    mcpt_test::ipc_faults().sem_open = true;
    ASSERT_EQ(init(), 2);
    bench::set_reg("pan", "DRV_STATUS", MCPT_DRV_STATUS_STANDSTILL);
    bench::logs().clear();
    EXPECT_EQ(mcpt_set_power_modes(pan, MCPT_POWER_LIMITED), 0);
    EXPECT_EQ(pan->shared->lock_count, 1u);
    // Without a semaphore there is nothing to wait for or to post, and the limited case still runs
    // and returns 0 with no warning.
    EXPECT_EQ(bench::calls().sem_timedwait, 0);
    EXPECT_EQ(bench::calls().sem_post, 0);
    EXPECT_THAT(bench::logs(), IsEmpty());
}

TEST_F(PowerModes, BadHandleOrOutPointerTouchesNothing)
{
    // A handle that did not come from init(). Word 4 is used on it because an accepted call would
    // raise the lock count and write VMAX.
    mcpt_dev foreign{};
    int modes = 42;
    EXPECT_EQ(mcpt_set_power_modes(nullptr, 1), -5);
    EXPECT_EQ(mcpt_set_power_modes(&foreign, 4), -5);
    EXPECT_EQ(mcpt_get_power_modes(&foreign, &modes), -5);
    EXPECT_EQ(mcpt_get_power_modes(pan, nullptr), -5);
    EXPECT_EQ(modes, 42);
    EXPECT_THAT(bench::trace(), IsEmpty());
    EXPECT_EQ(pan->shared->lock_count, 0u);
}

}  // namespace
