// The homing sequence of a bounded axis, driven tick by tick against the scripted controller: the
// positive and the negative search, the search distances, the decision of the positive search at
// its countdown's end, the last states and the repeating final states.
#include <gmock/gmock.h>

#include <climits>

#include "bench.h"
#include "device/records.h"
#include "homing/sequences.h"
#include "homing_model.h"
#include "motion/watch.h"

using bench::Trace;
using homing_test::leave_state;
using homing_test::NO_STOP;
using homing_test::Phase;
using homing_test::Transition;
using ::testing::Contains;

namespace {

// Runs mcpt_home_step_bounded on the tilt axis and checks register traffic, next state, countdown
// and result. These constants are the SW_MODE values that the sequence writes, and the model uses
// the value written to choose the phase it plays: the switch flags, the latch, and when and where
// the axis stops. State 2 searches upwards and state 3 downwards, state 4 backs off, states 5 to 8
// locate the sensor and position the axis, and 9 and 1 are the repeating done and failed states. A
// tick that changes state still reports running, so the final result comes one tick later.
constexpr int32_t PROBE = 12, LEAVE_POSITIVE = 146, REACH_POSITIVE = 2206, REACH_NEGATIVE = 2093,
                  LEAVE_NEGATIVE = 2081;

// The transfers of a fast positioning move by distance from XACTUAL start.
Trace fast_move(int32_t start, int32_t distance)
{
    // The target is relative to the position just read: a start of 14080 and a distance of -14080
    // give XTARGET 0.
    return {"tilt R XACTUAL", "tilt W RAMPMODE 0", "tilt W VMAX 20000",
            "tilt W XTARGET " + std::to_string(start + distance)};
}

Trace concat(Trace a, const Trace &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// VMAX 0 comes first so that the axis cannot run while XACTUAL and XTARGET are rewritten one after
// the other and briefly disagree.
const Trace SET_POSITION_0 = {"tilt W VMAX 0", "tilt W XACTUAL 0", "tilt W XTARGET 0", "tilt R RAMP_STAT"};

class Bounded : public bench::BenchTest {
protected:
    void SetUp() override
    {
        BenchTest::SetUp();
        // Off the sensor; the positive search reaches it and the switch stops the axis at 9000.
        // The approach latches the entry at 31000 and stops at 30960; the exit is latched at -1001.
        model.tilt.phases = {
            {PROBE, Phase{0x00, 0, NO_STOP, 0}},
            {LEAVE_POSITIVE, Phase{0x22, 0, 5, 800}},
            {REACH_POSITIVE, Phase{0x22, 0, 10, 9000}},
            {REACH_NEGATIVE, Phase{0x11, 31000, 20, 30960}},
            {LEAVE_NEGATIVE, Phase{0x00, -1001, 30, -1050}},
        };
        restart();
    }
    // Keeps the phase table, which SetUp fills before calling this. A case that edits a phase
    // therefore hands the edit on to the next case, so each loop sets the same field again every
    // time round.
    void restart()
    {
        bench::reset();
        ASSERT_EQ(init(), 2);
        homing_test::configure_bounded(tilt);
        // With the configured min_pos of -12800 this makes the upward search distance 1.1 x 12800
        // = 14080, the number expected in the traces.
        tilt->sensor_pos = 0;
        model.tilt.restart();
        model.install();
        ctx = mcpt_home_ctx{};
        history.clear();
    }
    // Ticks until bounded_state changes. The returned trace covers just the tick that made the
    // change, while history gathers these traces until the next restart.
    Transition leave()
    {
        Transition t = leave_state(mcpt_home_step_bounded, tilt, &ctx, &ctx.bounded_state);
        history.insert(history.end(), t.trace.begin(), t.trace.end());
        return t;
    }
    void run_to(int32_t state)
    {
        // Reaching 4000 ticks means the state never changed. The assertion returns from run_to
        // only, so the calling test carries on after reporting it.
        while (ctx.bounded_state != state)
            ASSERT_NE(leave().ticks, 4000) << "stuck in " << ctx.bounded_state;
    }
    int step() { return homing_test::tick(mcpt_home_step_bounded, tilt, &ctx); }

    homing_test::ControllerModel model;
    mcpt_home_ctx ctx{};
    Trace history;  // the transfers of every tick that left a state
};

TEST_F(Bounded, PositiveSearchMeetsTheSensorAndBacksOffByAFifteenth)
{
    Transition t = leave();
    // The probe reads RAMP_STAT once more after the position is zeroed; flags of 0x00 there mean
    // off the sensor and select the search by distance.
    EXPECT_EQ(t.trace, concat(concat({"tilt W SW_MODE 12"}, SET_POSITION_0),
                              concat({"tilt R RAMP_STAT", "tilt W SW_MODE 2206"}, fast_move(0, 14080))))
        << "off the sensor: search upwards by 1.1 x (sensor_pos - min_pos)";
    EXPECT_EQ(ctx.bounded_state, 2);
    EXPECT_EQ(ctx.countdown, 750);

    t = leave();
    // The model stops the axis after 10 ticks and the next tick sees it standing, well before the
    // countdown of 750 ends.
    EXPECT_EQ(t.ticks, 11);
    // The back-off is 51200 / 15 = 3413, rounded down, counted from the new zero.
    EXPECT_EQ(t.trace, concat(concat({"tilt R RAMP_STAT", "tilt R DRV_STATUS", "tilt R RAMP_STAT"}, SET_POSITION_0),
                              concat({"tilt W SW_MODE 12"}, fast_move(0, 3413))))
        << "stopped by the switch: position 0, back off by R/15";
    EXPECT_EQ(ctx.bounded_state, 4);
    EXPECT_EQ(ctx.countdown, 250);

    t = leave();
    EXPECT_EQ(t.trace, (Trace{"tilt R DRV_STATUS", "tilt W SW_MODE 2093", "tilt W VMAX 10478", "tilt W RAMPMODE 2"}));
    EXPECT_EQ(ctx.bounded_state, 5);
    EXPECT_EQ(ctx.countdown, 550);
}

TEST_F(Bounded, WorkedRunOfTheLastStates)
{
    tilt->sensor_pos = 300;
    tilt->min_pos = -12500;  // keeps D1 at 14080
    run_to(5);
    // The approach stopped at 30960 having latched the entry at 31000. The new position is 30960 -
    // 31000 = -40, which puts zero at the latched edge.
    EXPECT_EQ(leave().trace, (Trace{"tilt R DRV_STATUS", "tilt R XACTUAL", "tilt R XLATCH", "tilt W VMAX 0",
                                    "tilt W XACTUAL -40", "tilt W XTARGET -40", "tilt R RAMP_STAT",
                                    "tilt W SW_MODE 2081", "tilt W VMAX 10478", "tilt W RAMPMODE 2"}));
    EXPECT_EQ(ctx.bounded_state, 6);
    EXPECT_EQ(ctx.countdown, 450);
    // The exit latch of -1001 is halved towards zero to -500. That becomes the position, and its
    // magnitude is stored as tilt's half width, index 1; pan's entry stays untouched.
    EXPECT_EQ(leave().trace, (Trace{"tilt R DRV_STATUS", "tilt R XLATCH", "tilt W VMAX 0", "tilt W XACTUAL -500",
                                    "tilt W XTARGET -500", "tilt R RAMP_STAT", "tilt W SW_MODE 44", "tilt R XACTUAL",
                                    "tilt W RAMPMODE 0", "tilt W VMAX 10000", "tilt W XTARGET 12000"}));
    EXPECT_EQ(mcpt_watch.sensor_half_width[1], 500);
    EXPECT_EQ(mcpt_watch.sensor_half_width[0], 0);
    EXPECT_EQ(ctx.bounded_state, 7);
    EXPECT_EQ(ctx.countdown, 250);
    EXPECT_EQ(leave().trace, (Trace{"tilt R DRV_STATUS", "tilt R XACTUAL", "tilt W SW_MODE 156", "tilt R XACTUAL",
                                    "tilt W RAMPMODE 0", "tilt W VMAX 20957", "tilt W XTARGET 0"}));
    EXPECT_EQ(ctx.bounded_state, 8);
    EXPECT_EQ(ctx.countdown, 200);
    EXPECT_EQ(leave().result, MCPT_HOME_RUNNING);
    EXPECT_EQ(ctx.bounded_state, 9);
    for (int i = 0; i < 3; ++i) {
        bench::clear_trace();
        EXPECT_EQ(step(), MCPT_HOME_DONE);
        // Every further tick in the done state writes sensor_pos, here 300, as position and target
        // again.
        EXPECT_EQ(bench::trace(), (Trace{"tilt W VMAX 0", "tilt W XACTUAL 300", "tilt W XTARGET 300", "tilt R RAMP_STAT"}));
    }
}

TEST_F(Bounded, ExitLatchGivesHalfTheWidth)
{
    struct Case {
        int32_t latch;
        int32_t position;
        int32_t half_width;
    };
    // Halving drops the fraction towards zero, so -1 gives 0. INT32_MIN is the edge case: its
    // magnitude does not fit an int32_t, but that of its half, 1073741824, does.
    const Case cases[] = {{-1001, -500, 500}, {1001, 500, 500}, {-1, 0, 0}, {INT32_MIN, -1073741824, 1073741824}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.latch);
        restart();
        model.tilt.phases[LEAVE_NEGATIVE].xlatch = c.latch;
        run_to(6);
        leave();
        EXPECT_THAT(history, Contains("tilt W XACTUAL " + std::to_string(c.position)));
        EXPECT_EQ(mcpt_watch.sensor_half_width[1], c.half_width);
    }
}

TEST_F(Bounded, StartingOnTheSensorLeavesItPositiveAtTheHomingSpeed)
{
    // Bit 0 marks an active input, so the probe finds the axis on the sensor and runs it off in
    // velocity mode instead of by a distance.
    model.tilt.phases[PROBE].ramp_stat = 0x01;
    EXPECT_EQ(leave().trace, concat(concat({"tilt W SW_MODE 12"}, SET_POSITION_0),
                                    {"tilt R RAMP_STAT", "tilt W SW_MODE 146", "tilt W VMAX 10478", "tilt W RAMPMODE 1"}));
    EXPECT_EQ(leave().ticks, 6);
    EXPECT_EQ(ctx.bounded_state, 4) << "stopped by the switch on leaving: back off";
    EXPECT_THAT(history, Contains("tilt W XTARGET 3413"));
}

TEST_F(Bounded, PositiveSearchMissingTheSensorSearchesDownwardsAndBacksOffByAFortieth)
{
    // The positive search runs its full distance without a switch stop.
    model.tilt.phases[REACH_POSITIVE] = Phase{0x00, 0, NO_STOP, 0};
    model.tilt.phases[REACH_NEGATIVE].stop_after = 12;
    model.tilt.phases[REACH_NEGATIVE].stop_at = -2000;
    run_to(2);
    Transition t = leave();
    // With no switch flags the position is not zeroed before turning round, so the downward move
    // starts at 14080.
    EXPECT_EQ(t.trace, concat({"tilt R RAMP_STAT", "tilt R DRV_STATUS", "tilt R RAMP_STAT", "tilt W SW_MODE 2093"},
                              fast_move(14080, -14080)))
        << "standing at the search's end: search downwards by 1.1 x (max_pos - sensor_pos)";
    EXPECT_EQ(ctx.bounded_state, 3);
    EXPECT_EQ(ctx.countdown, 750);
    t = leave();
    // Now the switch has stopped the axis: position 0, then an upward back-off of 51200 / 40 =
    // 1280.
    EXPECT_EQ(t.trace, concat(concat({"tilt R DRV_STATUS", "tilt R RAMP_STAT"}, SET_POSITION_0),
                              concat({"tilt W SW_MODE 12"}, fast_move(0, 1280))));
    EXPECT_EQ(ctx.bounded_state, 4);
    EXPECT_EQ(ctx.countdown, 250);
    run_to(9);
    EXPECT_EQ(step(), MCPT_HOME_DONE);
}

TEST_F(Bounded, PositiveSearchBacksOffOnlyWhenASwitchStoppedTheAxis)
{
    struct Case {
        const char *name;
        uint32_t ramp_stat;
        int32_t next;
    };
    // A switch stop needs the active bit and the stop event of the same input: bits 0 and 4 for
    // left, 1 and 5 for right. 0x12 pairs the right input's active bit with the left one's event,
    // so the search goes on downwards.
    const Case cases[] = {
        {"stopped by the left input", 0x11, 4},  {"stopped by the right input", 0x22, 4},
        {"both", 0x33, 4},                        {"input active, no stop event", 0x03, 3},
        {"stop event, input no longer active", 0x30, 3}, {"stop event of the other input", 0x12, 3},
        {"nothing", 0x00, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        model.tilt.phases[REACH_POSITIVE].ramp_stat = c.ramp_stat;
        run_to(2);
        leave();
        EXPECT_EQ(ctx.bounded_state, c.next);
    }
}

TEST_F(Bounded, PositiveSearchDecidesWhenItsCountdownRunsOut)
{
    // The search never stands still within its 750 ticks; at the end it takes its decision with the
    // switch flags as they are: it never fails.
    struct Case {
        const char *name;
        uint32_t ramp_stat;
        bool read_fails;
        int32_t next;
    };
    const Case cases[] = {
        {"no switch flag", 0x00, false, 3},
        {"a switch flag", 0x22, false, 4},
        {"RAMP_STAT unreadable", 0x22, true, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        // At this speed the 14080 steps are not covered within the countdown, so the decision
        // comes from the countdown and not from a standstill.
        model.tilt.speed = 1;
        model.tilt.phases[REACH_POSITIVE] = Phase{c.ramp_stat, 0, NO_STOP, 0};
        run_to(2);
        // Armed only now because the probe in the first state reads RAMP_STAT too. At the
        // countdown's end an unreadable register counts as no switch stop.
        if (c.read_fails)
            bench::driver().fail_addr[bench::address("tilt", "RAMP_STAT")] = bench::Dir::Read;
        const Transition t = leave();
        EXPECT_EQ(t.ticks, 750);
        EXPECT_EQ(t.result, MCPT_HOME_RUNNING);
        EXPECT_EQ(ctx.bounded_state, c.next);
        EXPECT_EQ(ctx.countdown, c.next == 3 ? 750 : 250);
    }
}

TEST_F(Bounded, UnreadableSwitchFlagsBeforeTheCountdownEndsAreReadAgain)
{
    run_to(2);
    // Puts the axis at rest so that the tick gets past the standstill check and needs the switch
    // flags for its decision.
    model.tilt.moving = false;
    bench::driver().fail_addr[bench::address("tilt", "RAMP_STAT")] = bench::Dir::Read;
    bench::clear_trace();
    EXPECT_EQ(step(), MCPT_HOME_RUNNING);
    EXPECT_EQ(bench::trace(), (Trace{"tilt R RAMP_STAT !", "tilt R DRV_STATUS", "tilt R RAMP_STAT !"}));
    EXPECT_EQ(ctx.bounded_state, 2);
    // The failed reads use up one tick, 750 to 749, and leave the state alone, so the next tick
    // can try again.
    EXPECT_EQ(ctx.countdown, 749);
    bench::driver().fail_addr.clear();
    EXPECT_EQ(step(), MCPT_HOME_RUNNING);
    EXPECT_EQ(ctx.bounded_state, 4) << "the flags read now show the switch stop";
}

TEST_F(Bounded, SearchDistances)
{
    // D1 = 1.1 x (sensor_pos - min_pos) with the difference unsigned, saturated at 2^31 - 1; the
    // position is 0 when the search starts, so XTARGET is D1.
    struct Case {
        const char *name;
        int32_t min_pos;
        int32_t sensor_pos;
        int32_t d1;
    };
    // 12345 x 1.1 = 13579.5 is cut to 13579. A difference of 2.5e9 gives 2.75e9, which saturates.
    // For a sensor below min_pos, -20000 + 12800 = -7200 wraps to about 4.29e9 as unsigned and
    // saturates as well.
    const Case cases[] = {
        {"20000", -20000, 0, 22000},
        {"12345", 0, 12345, 13579},
        {"1.9e9", -1000000000, 900000000, 2090000000},
        {"difference beyond int32", -1500000000, 1000000000, INT32_MAX},
        {"sensor below min_pos", -12800, -20000, INT32_MAX},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        tilt->min_pos = c.min_pos;
        tilt->sensor_pos = c.sensor_pos;
        leave();
        // The 0 comes from zeroing the position, the second value from the search move.
        EXPECT_EQ(bench::written("tilt", "XTARGET"), (std::vector<int32_t>{0, c.d1}));
    }
    // D2 = 1.1 x (max_pos - sensor_pos), moved downwards.
    restart();
    tilt->max_pos = 12345;
    // Stops at once at 500 with no switch flag, which sends the sequence straight on to the
    // downward search.
    model.tilt.phases[REACH_POSITIVE] = Phase{0x00, 0, 0, 500};
    run_to(2);
    leave();
    EXPECT_EQ(ctx.bounded_state, 3);
    EXPECT_EQ(bench::written("tilt", "XTARGET"), (std::vector<int32_t>{500 - 13579}));
}

TEST_F(Bounded, NegativeSearchWithNoInputActiveFailsAndTheFailedStateStopsTheMotorOnEveryTick)
{
    model.tilt.phases[REACH_POSITIVE] = Phase{0x00, 0, 0, 500};
    // The axis stands still after 3 ticks, but without a switch flag that does not end the search;
    // it waits out all 750 ticks and then fails.
    model.tilt.phases[REACH_NEGATIVE] = Phase{0x00, 0, 3, -9000};
    run_to(3);
    const Transition t = leave();
    EXPECT_EQ(t.ticks, 750);
    EXPECT_EQ(t.result, MCPT_HOME_RUNNING);
    EXPECT_EQ(ctx.bounded_state, 1);
    for (int i = 0; i < 3; ++i) {
        bench::clear_trace();
        EXPECT_EQ(step(), MCPT_HOME_FAILED);
        EXPECT_EQ(bench::trace(), concat(SET_POSITION_0, {"tilt W VMAX 0"}));
    }
}

TEST_F(Bounded, ApproachStillRunningWhenItsCountdownRunsOutFails)
{
    model.tilt.phases[REACH_NEGATIVE].stop_after = NO_STOP;
    run_to(5);
    const Transition t = leave();
    EXPECT_EQ(t.ticks, 550);
    EXPECT_EQ(t.result, MCPT_HOME_RUNNING);
    EXPECT_EQ(ctx.bounded_state, 1);
    // The countdown's end only selects the failed state; the halt is written by this following
    // tick.
    EXPECT_EQ(step(), MCPT_HOME_FAILED);
    EXPECT_FALSE(model.tilt.moving) << "the failed state halted the run";
}

}  // namespace
