// The homing sequence of an axis with joined ends, driven tick by tick against the scripted
// controller: both ways of finding the sensor, the worked run of the last states, countdowns and
// failed reads.
#include <gmock/gmock.h>

#include "bench.h"
#include "device/records.h"
#include "homing/sequences.h"
#include "homing_model.h"
#include "motion/watch.h"

using bench::Trace;
using homing_test::leave_state;
using homing_test::Phase;
using homing_test::Transition;

namespace {

// SW_MODE values as the controller sees them.
constexpr int32_t PROBE = 12, LEAVE_POSITIVE = 146, REACH_NEGATIVE = 2093, LEAVE_NEGATIVE = 2081,
                  MEASURE = 44, RETURN = 156;

class Joined : public bench::BenchTest {
protected:
    void SetUp() override
    {
        BenchTest::SetUp();
        // The worked run: the axis starts on the sensor, leaves it, backs off and comes back; the
        // entry is latched at 31000 with the axis stopping at 30960, the exit at -1001.
        model.pan.phases = {
            {PROBE, Phase{0x01, 0, homing_test::NO_STOP, 0}},
            {LEAVE_POSITIVE, Phase{0x22, 0, 5, 800}},
            {REACH_NEGATIVE, Phase{0x11, 31000, 20, 30960}},
            {LEAVE_NEGATIVE, Phase{0x00, -1001, 30, -1050}},
        };
        restart();
    }
    // A fresh bench, axis and sequence; the model keeps its script.
    void restart()
    {
        bench::reset();
        ASSERT_EQ(init(), 2);
        homing_test::configure_joined(pan);
        pan->sensor_pos = 700;  // only the done state uses it
        model.pan.restart();
        model.install();
        ctx = mcpt_home_ctx{};
    }
    Transition leave() { return leave_state(mcpt_home_step_joined, pan, &ctx, &ctx.joined_state); }
    // Runs from the start up to (not out of) the given state.
    void run_to(int32_t state)
    {
        while (ctx.joined_state != state)
            ASSERT_NE(leave().ticks, 4000) << "stuck in " << ctx.joined_state;
    }

    homing_test::ControllerModel model;
    mcpt_home_ctx ctx{};
};

TEST_F(Joined, WorkedRunFromTheSensor)
{
    pan->speed_comp = 2048;  // so that the measured factor shows
    Transition t = leave();
    EXPECT_EQ(t.ticks, 1);
    EXPECT_EQ(t.trace, (Trace{"pan W SW_MODE 12", "pan R RAMP_STAT", "pan W SW_MODE 146", "pan W VMAX 10000",
                              "pan W RAMPMODE 1"}))
        << "on the sensor: leave it positive at the homing speed";
    EXPECT_EQ(ctx.joined_state, 3);
    EXPECT_EQ(ctx.countdown, 750);

    t = leave();
    EXPECT_EQ(t.ticks, 6);
    EXPECT_EQ(t.trace, (Trace{"pan R DRV_STATUS", "pan R RAMP_STAT", "pan W VMAX 0", "pan W XACTUAL 0",
                              "pan W XTARGET 0", "pan R RAMP_STAT", "pan W SW_MODE 12", "pan R XACTUAL",
                              "pan W RAMPMODE 0", "pan W VMAX 20000", "pan W XTARGET 1280"}))
        << "sensor met: position 0, back off by R/40 at the fast speed";
    EXPECT_EQ(ctx.joined_state, 2);
    EXPECT_EQ(ctx.countdown, 150);

    t = leave();
    EXPECT_EQ(t.trace, (Trace{"pan R DRV_STATUS", "pan W SW_MODE 2093", "pan W VMAX 10000", "pan W RAMPMODE 2"}))
        << "backed off: approach negative at the homing speed";
    EXPECT_EQ(ctx.joined_state, 4);
    EXPECT_EQ(ctx.countdown, 450);

    t = leave();
    EXPECT_EQ(t.ticks, 21);
    EXPECT_EQ(t.trace, (Trace{"pan R DRV_STATUS", "pan R XACTUAL", "pan R XLATCH", "pan W VMAX 0",
                              "pan W XACTUAL -40", "pan W XTARGET -40", "pan R RAMP_STAT", "pan W SW_MODE 2081",
                              "pan W VMAX 10000", "pan W RAMPMODE 2"}))
        << "entry found: the latched entry becomes 0, so the axis at 30960 is at -40";
    EXPECT_EQ(ctx.joined_state, 5);
    EXPECT_EQ(ctx.countdown, 450);

    t = leave();
    EXPECT_EQ(t.trace, (Trace{"pan R DRV_STATUS", "pan R XLATCH", "pan W VMAX 0", "pan W XACTUAL -500",
                              "pan W XTARGET -500", "pan R RAMP_STAT", "pan W SW_MODE 44", "pan R XACTUAL",
                              "pan W RAMPMODE 0", "pan W VMAX 10000", "pan W XTARGET 12000"}))
        << "exit found at -1001: the standstill is -500, the measuring move unscaled to 12000";
    EXPECT_EQ(mcpt_watch.sensor_half_width[0], 500);
    EXPECT_EQ(mcpt_watch.sensor_half_width[1], 0);
    EXPECT_EQ(ctx.joined_state, 6);
    EXPECT_EQ(ctx.countdown, 250);

    t = leave();
    EXPECT_EQ(t.trace, (Trace{"pan R DRV_STATUS", "pan R XACTUAL", "pan W SW_MODE 156", "pan R XACTUAL",
                              "pan W RAMPMODE 0", "pan W VMAX 20957", "pan W XTARGET 0"}))
        << "measured: back by minus XACTUAL at the fast speed, scaled by the measured 2146";
    EXPECT_EQ(pan->speed_comp, 2146u);
    EXPECT_TRUE(bench::logs().empty()) << "measured, not the default";
    EXPECT_EQ(ctx.joined_state, 7);
    EXPECT_EQ(ctx.countdown, 200);

    t = leave();
    EXPECT_EQ(t.result, MCPT_HOME_RUNNING);
    EXPECT_EQ(t.trace, (Trace{"pan R DRV_STATUS"}));
    EXPECT_EQ(ctx.joined_state, 8);

    for (int i = 0; i < 3; ++i) {
        bench::clear_trace();
        EXPECT_EQ(mcpt_home_step_joined(pan, &ctx), MCPT_HOME_DONE);
        EXPECT_EQ(bench::trace(), (Trace{"pan W VMAX 0", "pan W XACTUAL 700", "pan W XTARGET 700", "pan R RAMP_STAT"}))
            << "every tick in done sets sensor_pos again";
    }
}

TEST_F(Joined, StartDecidesBySensorInput)
{
    struct Case {
        const char *name;
        uint32_t ramp_stat;
        bool read_fails;
        Trace trace;
    };
    const Case cases[] = {
        {"on the sensor", 0x01, false,
         {"pan W SW_MODE 12", "pan R RAMP_STAT", "pan W SW_MODE 146", "pan W VMAX 10478", "pan W RAMPMODE 1"}},
        {"off the sensor", 0x3E, false,
         {"pan W SW_MODE 12", "pan R RAMP_STAT", "pan W SW_MODE 2093", "pan W VMAX 20957", "pan W RAMPMODE 2"}},
        {"unreadable", 0x01, true,
         {"pan W SW_MODE 12", "pan R RAMP_STAT !", "pan W SW_MODE 2093", "pan W VMAX 20957", "pan W RAMPMODE 2"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        model.pan.phases[PROBE].ramp_stat = c.ramp_stat;
        if (c.read_fails)
            bench::driver().fail_addr[bench::address("pan", "RAMP_STAT")] = bench::Dir::Read;
        const Transition t = leave();
        EXPECT_EQ(t.trace, c.trace);
        EXPECT_EQ(ctx.joined_state, 3);
        EXPECT_EQ(ctx.countdown, 750);
    }
}

TEST_F(Joined, SearchFromOffTheSensorEndsOnEitherInput)
{
    // Off the sensor, the negative search stops on reaching it; the sensor input (bit 0) or the
    // other one (bit 1) lets the sequence back off, and the run goes on to done.
    for (uint32_t inputs : {0x01u, 0x02u}) {
        SCOPED_TRACE(inputs);
        restart();
        model.pan.phases[PROBE].ramp_stat = 0;
        model.pan.phases[REACH_NEGATIVE].ramp_stat = inputs;
        run_to(2);
        EXPECT_EQ(ctx.countdown, 150) << "backing off";
        run_to(8);
        EXPECT_EQ(mcpt_home_step_joined(pan, &ctx), MCPT_HOME_DONE);
    }
}

TEST_F(Joined, SearchEndingWithNoInputActiveFailsAtItsCountdown)
{
    model.pan.phases[LEAVE_POSITIVE].ramp_stat = 0;
    leave();
    const Transition t = leave();
    EXPECT_EQ(t.ticks, 750) << "it waits out the countdown although the motor stands";
    EXPECT_EQ(t.result, MCPT_HOME_RUNNING) << "the tick on which it runs out still returns running";
    EXPECT_EQ(ctx.joined_state, 1);
    for (int i = 0; i < 2; ++i) {
        bench::clear_trace();
        EXPECT_EQ(mcpt_home_step_joined(pan, &ctx), MCPT_HOME_FAILED);
        EXPECT_EQ(bench::trace(), (Trace{"pan W VMAX 0", "pan W XACTUAL 0", "pan W XTARGET 0", "pan R RAMP_STAT",
                                         "pan W VMAX 0"}))
            << "every failed tick stops the motor";
    }
}

TEST_F(Joined, StandstillOnTheTickTheCountdownRunsOutCarriesOn)
{
    struct Case {
        const char *name;
        int moving_reads;  // DRV_STATUS reads of the approach that still show motion
        int32_t next_state;
        int next_result;
    };
    const Case cases[] = {
        {"stands on the 449th tick", 448, 5, MCPT_HOME_RUNNING},
        {"stands on the 450th tick, as the countdown runs out", 449, 5, MCPT_HOME_RUNNING},
        {"still moving on the 450th tick", 450, 1, MCPT_HOME_FAILED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        model.pan.phases[REACH_NEGATIVE].stop_after = c.moving_reads;
        run_to(4);
        const Transition t = leave();
        EXPECT_EQ(t.ticks, std::min(c.moving_reads + 1, 450));
        EXPECT_EQ(ctx.joined_state, c.next_state);
        EXPECT_EQ(homing_test::tick(mcpt_home_step_joined, pan, &ctx), c.next_result);
    }
}

TEST_F(Joined, MeasuringMoveEndingBeforeTheSecondSampleKeepsTheFactor)
{
    // The model cuts the measuring move short. Its second sample falls on the state's 53rd tick,
    // before that tick's standstill test.
    struct Case {
        const char *name;
        int moving_reads;
        uint32_t speed_comp;
    };
    const Case cases[] = {
        {"ends on the 52nd tick", 51, 2100},
        {"ends on the 53rd tick", 52, 2048},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        pan->speed_comp = 2100;
        model.pan.speed = 10000;  // 5000 microsteps in the 0.5 s between the samples
        model.pan.phases[MEASURE] = Phase{0, 0, c.moving_reads, 3000};
        run_to(6);
        const Transition t = leave();
        EXPECT_EQ(t.ticks, c.moving_reads + 1);
        EXPECT_EQ(ctx.joined_state, 7);
        EXPECT_EQ(pan->speed_comp, c.speed_comp);
        EXPECT_TRUE(bench::logs().empty());
    }
}

TEST_F(Joined, FailedReadsAreRetriedOnTheNextTick)
{
    // A waiting state whose decisive read fails counts down and does nothing else; the next tick
    // with the read working acts as usual.
    struct Case {
        const char *name;
        int32_t state;
        const char *reg;
        Trace failing_tick;
    };
    const Case cases[] = {
        {"DRV_STATUS while backing off", 2, "DRV_STATUS", {"pan R DRV_STATUS !"}},
        {"RAMP_STAT at the end of the search", 3, "RAMP_STAT", {"pan R DRV_STATUS", "pan R RAMP_STAT !"}},
        {"XLATCH at the entry", 4, "XLATCH", {"pan R DRV_STATUS", "pan R XACTUAL", "pan R XLATCH !"}},
        {"XLATCH at the exit", 5, "XLATCH", {"pan R DRV_STATUS", "pan R XLATCH !"}},
        {"XACTUAL for the return", 6, "XACTUAL", {"pan R DRV_STATUS", "pan R XACTUAL !"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        run_to(c.state);
        model.pan.moving = false;  // the motor stands: only the failing read holds the state back
        const int32_t countdown = ctx.countdown;
        bench::driver().fail_addr[bench::address("pan", c.reg)] = bench::Dir::Read;
        bench::clear_trace();
        EXPECT_EQ(homing_test::tick(mcpt_home_step_joined, pan, &ctx), MCPT_HOME_RUNNING);
        EXPECT_EQ(bench::trace(), c.failing_tick);
        EXPECT_EQ(ctx.joined_state, c.state);
        EXPECT_EQ(ctx.countdown, countdown - 1);
        bench::driver().fail_addr.clear();
        EXPECT_EQ(homing_test::tick(mcpt_home_step_joined, pan, &ctx), MCPT_HOME_RUNNING);
        EXPECT_NE(ctx.joined_state, c.state) << "acts once the read works";
    }
}

TEST_F(Joined, UnreadableEntryPositionCountsAsZero)
{
    run_to(4);
    model.pan.moving = false;
    bench::driver().fail_addr[bench::address("pan", "XACTUAL")] = bench::Dir::Read;
    const Transition t = leave();
    EXPECT_EQ(ctx.joined_state, 5);
    EXPECT_THAT(t.trace, ::testing::Contains("pan W XACTUAL -31000"));
}

}  // namespace
