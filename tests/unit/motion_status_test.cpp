// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The status query: its answers, the position brought back into one turn at standstill, and the
// supervision of positioning moves over a sequence of polls.
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "bench.h"
#include "device/records.h"
#include "motion/watch.h"

using bench::Trace;

namespace {

// Follows the status query through single answers and through whole sequences of moves. The
// fixture describes a tilt axis whose sensor must be passed on the way from 500 to 0; the tests
// start a move and then poll with chosen DRV_STATUS and RAMP_STAT values, which stand in for the
// motor's progress. The queries themselves carry the supervision: a move is first seen under way,
// then closed at standstill, and an unconfirmed crossing adds to missed_triggers. Too many misses
// in a row mark the axis as failed. The order of the polls therefore decides what is counted.
constexpr uint32_t STANDSTILL = 0x80000000u;
constexpr uint32_t MOVING = 0;
constexpr uint32_t RAMP_STAT_PASSED = 0x04;  // latch flag: the sensor was passed
const std::string MISSING = "4 Missing Tilt sensor triggers, possible motor failure!";

class Status : public bench::BenchTest {
protected:
    void SetUp() override
    {
        BenchTest::SetUp();
        ASSERT_EQ(init(), 2);
        // Bounded tilt axis, sensor at 100 with half-width 10 in a turn of 900.
        tilt->ready = 1;
        tilt->rotation_steps = 900;
        tilt->min_pos = -1000;
        tilt->max_pos = 1000;
        tilt->sensor_pos = 100;
        // The band to clear is twice the half-width, so a target has to lie below 80 for a move
        // down from 500 to expect the sensor.
        mcpt_axis_records[1].watch.sensor_half_width = 10;
        bench::clear_trace();
    }
    struct Answer {
        int status;
        int motion;
    };
    // Both registers are set on every poll, so a latch flag given to one poll does not carry over
    // into the next. The start values of -1 are not valid answers and expose an output that was
    // not written.
    Answer poll(uint32_t drv_status, uint32_t ramp_stat = 0)
    {
        bench::set_reg("tilt", "DRV_STATUS", drv_status);
        bench::set_reg("tilt", "RAMP_STAT", ramp_stat);
        Answer a{-1, -1};
        EXPECT_EQ(mcpt_get_stat(tilt, &a.status, &a.motion), 0);
        return a;
    }
    // A move from 500 to 0, which must pass the sensor.
    void supervised_move()
    {
        // Puts the axis back at the start for each repetition, as the distance is relative. The
        // assertion on crossing_expected guards the premise: without an armed crossing, the tests
        // that expect no misses would prove nothing.
        bench::set_reg("tilt", "XACTUAL", 500);
        ASSERT_EQ(mcpt_move_dist(tilt, -500, 1000), 0);
        ASSERT_EQ(mcpt_axis_records[1].watch.crossing_expected, 1);
    }
    // A supervised move seen under way and then at its end, with the latch flags at each poll.
    void seen_move(uint32_t ramp_stat_moving = 0, uint32_t ramp_stat_stopped = 0)
    {
        // The poll with the motor moving is essential. A move that is found only at standstill is
        // not closed and counts nothing.
        supervised_move();
        EXPECT_EQ(poll(MOVING, ramp_stat_moving).motion, MCPT_MOTION_MOVING);
        EXPECT_EQ(poll(STANDSTILL, ramp_stat_stopped).motion, MCPT_MOTION_STOPPED);
    }
};

TEST_F(Status, NotReadyAnswersWithoutLockOrRegister)
{
    // The fixture made the axis ready, so this is undone here. The failed mark and the moving
    // register would both show in the answer if the query looked at them.
    tilt->ready = 0;
    tilt->failed = 1;
    const Answer a = poll(MOVING);
    EXPECT_EQ(a.status, MCPT_STATUS_OK);
    EXPECT_EQ(a.motion, MCPT_MOTION_STOPPED);
    EXPECT_TRUE(bench::trace().empty());
    EXPECT_EQ(bench::calls().sem_trywait, 0);
}

TEST_F(Status, RejectsBadHandlesAndNullOutPointers)
{
    mcpt_dev foreign = *tilt;
    int status = 7;
    int motion = 7;
    EXPECT_EQ(mcpt_get_stat(nullptr, &status, &motion), MCPT_ERR_INVALID);
    EXPECT_EQ(mcpt_get_stat(&foreign, &status, &motion), MCPT_ERR_INVALID);
    EXPECT_EQ(mcpt_get_stat(tilt, nullptr, &motion), MCPT_ERR_INVALID);
    EXPECT_EQ(mcpt_get_stat(tilt, &status, nullptr), MCPT_ERR_INVALID);
    // Both variables still hold their 7, so a rejected call writes neither output, even when only
    // one of the pointers is null.
    EXPECT_EQ(status + motion, 14);
    EXPECT_TRUE(bench::trace().empty());
    EXPECT_EQ(bench::calls().sem_trywait, 0);
}

// The trace shows the decisions in order. A moving motor, or a failed DRV_STATUS read, skips the
// position. At standstill XACTUAL is read, and only a value outside 0 to 900 leads on to VACTUAL
// and possibly the fold. The latch check comes last in each case.
TEST_F(Status, AnswersAndTheirRegisterAccesses)
{
    struct Case {
        const char *name;
        int failed;
        uint32_t drv_status;
        bool drv_read_fails;
        int32_t xactual;
        Answer answer;
        Trace trace;
        // Rows that do not name it run in the default mode. With the limited bit set, a standstill
        // is a pause, so the position is not even read.
        int32_t power_modes = MCPT_POWER_DEFAULT;
        uint32_t vactual = 0;  // the ramp's speed: nonzero while a halted move is taken up again
    };
    // The fold moves a resting position by whole turns into the range, 905 to 5 and -1 to 899.
    // VMAX goes to 0 before position and target are rewritten, so the moment when they differ
    // causes no motion. A ramp speed of 40 shows that the motor is starting again, so the fold is
    // skipped and the answer is moving.
    const Case cases[] = {
        {"moving", 0, MOVING, false, 950, {1, 2}, {"tilt R DRV_STATUS", "tilt R RAMP_STAT"}},
        {"failed and moving", 1, MOVING, false, 5, {2, 2}, {"tilt R DRV_STATUS", "tilt R RAMP_STAT"}},
        {"failed read counts as moving", 0, STANDSTILL, true, 950, {1, 2}, {"tilt R DRV_STATUS !", "tilt R RAMP_STAT"}},
        {"failed and still",
         1,
         STANDSTILL,
         false,
         5,
         {2, 1},
         {"tilt R DRV_STATUS", "tilt R XACTUAL", "tilt R RAMP_STAT"}},
        {"one turn and five folds to five",
         0,
         STANDSTILL,
         false,
         905,
         {1, 1},
         {"tilt R DRV_STATUS", "tilt R XACTUAL", "tilt R VACTUAL", "tilt W VMAX 0", "tilt W XACTUAL 5",
          "tilt W XTARGET 5", "tilt R RAMP_STAT"}},
        {"one below zero folds to the turn's end",
         0,
         STANDSTILL,
         false,
         -1,
         {1, 1},
         {"tilt R DRV_STATUS", "tilt R XACTUAL", "tilt R VACTUAL", "tilt W VMAX 0", "tilt W XACTUAL 899",
          "tilt W XTARGET 899", "tilt R RAMP_STAT"}},
        {"halted by the limited mode: kept as it is",
         0,
         STANDSTILL,
         false,
         905,
         {1, 1},
         {"tilt R DRV_STATUS", "tilt R RAMP_STAT"},
         MCPT_POWER_LIMITED | MCPT_POWER_DEFAULT},
        {"ramp taken up again before the standstill bit clears",
         0,
         STANDSTILL,
         false,
         905,
         {1, 2},
         {"tilt R DRV_STATUS", "tilt R XACTUAL", "tilt R VACTUAL", "tilt R RAMP_STAT"},
         MCPT_POWER_DEFAULT,
         40},
        {"exactly one turn is left alone",
         0,
         STANDSTILL,
         false,
         900,
         {1, 1},
         {"tilt R DRV_STATUS", "tilt R XACTUAL", "tilt R RAMP_STAT"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bench::clear_trace();
        tilt->failed = c.failed;
        tilt->shared->vmax = 523;
        tilt->shared->power_modes = c.power_modes;
        bench::set_reg("tilt", "XACTUAL", static_cast<uint32_t>(c.xactual));
        bench::set_reg("tilt", "VACTUAL", c.vactual);
        // The DRV_STATUS read is the query's first register access, so it is the one that fails.
        if (c.drv_read_fails)
            bench::driver().fail_next();
        const Answer a = poll(c.drv_status);
        EXPECT_EQ(a.status, c.answer.status);
        EXPECT_EQ(a.motion, c.answer.motion);
        EXPECT_EQ(bench::trace(), c.trace);
        EXPECT_EQ(tilt->shared->vmax, 523) << "the fold leaves the recorded speed limit alone";
    }
    // Each attempt to take the lock is matched by a release, on the failing and folding paths as
    // well.
    EXPECT_EQ(bench::calls().sem_trywait, bench::calls().sem_post);
}

TEST_F(Status, FourMissesInARowRaiseTheWarning)
{
    // Misses up to the limit stay silent. The next one logs the warning, marks the axis and starts
    // the count again at 0, so a lasting fault is reported once per run of misses.
    for (uint32_t miss = 1; miss <= missed_trigger_limit[1]; ++miss) {
        seen_move();
        EXPECT_EQ(mcpt_axis_records[1].watch.missed_triggers, miss);
        EXPECT_EQ(mcpt_axis_records[1].watch.crossing_expected, 0) << "closing the move clears the expectation";
        EXPECT_EQ(tilt->failed, 0);
    }
    EXPECT_TRUE(bench::logs().empty());
    seen_move();
    EXPECT_EQ(bench::log_lines(), (std::vector<std::string>{MISSING}));
    EXPECT_EQ(tilt->failed, 1);
    EXPECT_EQ(mcpt_axis_records[1].watch.missed_triggers, 0u);
    EXPECT_EQ(poll(STANDSTILL).status, MCPT_STATUS_FAILED) << "shown from the next query on";
}

TEST_F(Status, TheAnswerIsFixedBeforeTheQuerysOwnChecks)
{
    // Starting at the limit makes the next miss the one that raises the warning.
    mcpt_axis_records[1].watch.missed_triggers = missed_trigger_limit[1];
    supervised_move();
    poll(MOVING);
    // The closing query still answers OK although it sets the failed mark, because the status is
    // taken before the supervision runs. Callers see the failure one query later.
    EXPECT_EQ(poll(STANDSTILL).status, MCPT_STATUS_OK) << "the query that finds the miss";
    EXPECT_EQ(tilt->failed, 1);
}

TEST_F(Status, AConfirmedCrossingResetsTheCount)
{
    struct Case {
        const char *name;
        uint32_t ramp_stat_moving;
        uint32_t ramp_stat_stopped;
    };
    // The second case fixes an order inside the query: the latch flag has to be taken into account
    // before the move is closed, otherwise the closing poll would count a miss that it could
    // itself disprove.
    const Case cases[] = {
        {"latch seen while moving", RAMP_STAT_PASSED, 0},
        {"latch seen by the closing query", 0, RAMP_STAT_PASSED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bench::logs().clear();
        mcpt_axis_records[1].watch.missed_triggers = 0;
        // The count is brought to the limit first, so that one more unconfirmed move would warn.
        // The confirmed move must return it to 0 instead.
        for (uint32_t i = 0; i < missed_trigger_limit[1]; ++i)
            seen_move();
        ASSERT_EQ(mcpt_axis_records[1].watch.missed_triggers, missed_trigger_limit[1]);
        seen_move(c.ramp_stat_moving, c.ramp_stat_stopped);
        EXPECT_EQ(mcpt_axis_records[1].watch.missed_triggers, 0u);
        EXPECT_TRUE(bench::logs().empty());
        EXPECT_EQ(tilt->failed, 0);
    }
}

TEST_F(Status, AMoveFoundOnlyAfterItEndedCountsNothing)
{
    // This runs limit + 2 rounds, enough to raise the warning if each move counted even once.
    for (uint32_t i = 0; i <= missed_trigger_limit[1] + 1; ++i) {
        supervised_move();
        // Neither poll sees the motor moving, so the query cannot tell a finished move from one
        // that has not begun, and it keeps waiting.
        poll(STANDSTILL);
        poll(STANDSTILL);
        EXPECT_EQ(mcpt_axis_records[1].watch.move_started, 1) << "still waiting to be seen under way";
        EXPECT_EQ(mcpt_axis_records[1].watch.missed_triggers, 0u);
    }
    EXPECT_TRUE(bench::logs().empty());
    EXPECT_EQ(tilt->failed, 0);
}

TEST_F(Status, AContinuousMoveNeverCounts)
{
    for (uint32_t i = 0; i <= missed_trigger_limit[1] + 1; ++i) {
        // The direction and speed would carry the axis past the sensor, but a continuous move has
        // no end position to judge by, so motion_seen stays 0 and the stop closes nothing.
        ASSERT_EQ(mcpt_move_cont(tilt, -1000), 0);
        poll(MOVING);
        ASSERT_EQ(mcpt_move_stop(tilt), 0);
        poll(STANDSTILL);
        EXPECT_EQ(mcpt_axis_records[1].watch.motion_seen, 0);
    }
    EXPECT_EQ(mcpt_axis_records[1].watch.missed_triggers, 0u);
    EXPECT_TRUE(bench::logs().empty());
    EXPECT_EQ(tilt->failed, 0);
}

// If the pause closed the move, it would count a miss and clear the expectation. The passed flag
// at the real end would then have nothing to confirm, and the misses would add up to a warning
// over the rounds.
TEST_F(Status, APauseInTheLimitedModeNeitherEndsNorCountsTheMove)
{
    tilt->shared->power_modes = MCPT_POWER_DEFAULT;
    for (uint32_t i = 0; i <= missed_trigger_limit[1] + 1; ++i) {
        SCOPED_TRACE(i);
        supervised_move();
        poll(MOVING);
        bench::set_reg("tilt", "DRV_STATUS", STANDSTILL);  // the limited entry's wait ends at once
        ASSERT_EQ(mcpt_set_power_modes(tilt, MCPT_POWER_LIMITED | MCPT_POWER_DEFAULT), 0);
        bench::set_reg("tilt", "XACTUAL", 905);  // beyond the turn: no fold while halted
        // Removes the accesses of the mode change, so the trace holds only those of the paused
        // query.
        bench::clear_trace();
        EXPECT_EQ(poll(STANDSTILL).motion, MCPT_MOTION_STOPPED);
        EXPECT_EQ(bench::trace(), (Trace{"tilt R DRV_STATUS", "tilt R RAMP_STAT"}));
        EXPECT_EQ(mcpt_axis_records[1].watch.motion_seen, 1) << "the move stays open";
        EXPECT_EQ(mcpt_axis_records[1].watch.crossing_expected, 1);
        ASSERT_EQ(mcpt_set_power_modes(tilt, MCPT_POWER_DEFAULT), 0);
        // Resumed: under way again, then at its end past the sensor.
        poll(MOVING);
        // 0 lies within the turn, so the final poll does not fold, and the passed flag confirms
        // the crossing just as the move is closed.
        bench::set_reg("tilt", "XACTUAL", 0);
        poll(STANDSTILL, RAMP_STAT_PASSED);
        EXPECT_EQ(mcpt_axis_records[1].watch.motion_seen, 0) << "closed at its real end";
        EXPECT_EQ(mcpt_axis_records[1].watch.missed_triggers, 0u);
    }
    EXPECT_TRUE(bench::logs().empty());
    EXPECT_EQ(tilt->failed, 0);
}

TEST_F(Status, ASlowMoveIsNotSupervised)
{
    for (uint32_t i = 0; i <= missed_trigger_limit[1] + 1; ++i) {
        bench::set_reg("tilt", "XACTUAL", 500);
        // Same start and distance as the supervised move, and only the speed differs, 20 instead
        // of 1000. The polls would count a miss each round if speed played no part.
        ASSERT_EQ(mcpt_move_dist(tilt, -500, 20), 0);
        poll(MOVING);
        poll(STANDSTILL);
    }
    EXPECT_EQ(mcpt_axis_records[1].watch.missed_triggers, 0u);
    EXPECT_EQ(tilt->failed, 0);
}

}  // namespace
