// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The homing sequence of both kinds of axis, driven tick by tick against the scripted controller:
// pan with joined ends, tilt between end stops. Each kind's own start and searches, the last states
// that both share, countdowns, failed reads and the repeating final states.
#include <gmock/gmock.h>

#include <climits>
#include <string>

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

// SW_MODE values as the controller sees them.
constexpr int32_t PROBE = 12, LEAVE_POSITIVE = 146, REACH_POSITIVE = 2206, REACH_NEGATIVE = 2093, LEAVE_NEGATIVE = 2081,
                  MEASURE = 44;

enum class Kind { joined, bounded };
// Becomes the suffix of the parameterised test names, so it has to stay within letters, digits and
// underscores, as GoogleTest requires.
const char *kind_name(Kind k)
{
    return k == Kind::joined ? "joined" : "bounded";
}

// Takes the first trace by value and appends to that copy, so callers can pass braced lists and
// nest calls without changing a trace of their own.
Trace concat(Trace a, const Trace &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One axis of a kind on a fresh bench: pan for joined ends, tilt for end stops. In the script of
// both, a switch stop at the sensor backs off, the approach latches the entry at 31000 and stops at
// 30960, and the exit is latched at -1001.
class Sequence : public bench::BenchTest {
protected:
    // Scripts the model first and then builds the bench through restart. kind() is virtual, so it
    // is called here and not in a constructor, where the override of the derived fixture would not
    // be reached yet.
    void SetUp() override
    {
        BenchTest::SetUp();
        // Both axes get the same script, whichever one the test drives. Changes a test makes to it
        // outlast restart(), so in a loop over cases each case sets again what it varies.
        for (homing_test::AxisModel *m : {&model.pan, &model.tilt})
            m->phases = {
                {PROBE, Phase{0x00, 0, NO_STOP, 0}},
                {LEAVE_POSITIVE, Phase{0x22, 0, 5, 800}},
                {REACH_POSITIVE, Phase{0x22, 0, 10, 9000}},
                {REACH_NEGATIVE, Phase{0x11, 31000, 20, 30960}},
                {LEAVE_NEGATIVE, Phase{0x00, -1001, 30, -1050}},
            };
        model.pan.phases[PROBE].ramp_stat = 0x01;  // the joined axis starts on the sensor
        restart(kind());
    }
    virtual Kind kind() const = 0;

    // A fresh bench, axis and sequence; the model keeps its script.
    void restart(Kind k)
    {
        bench::reset();
        ASSERT_EQ(init(), 2);
        // Set before anything below runs, because axis(), axis_name() and the choice of
        // configuration go by it.
        joined_ = k == Kind::joined;
        dev = joined_ ? pan : tilt;
        if (joined_) {
            homing_test::configure_joined(dev);
            dev->sensor_pos = 700;  // only the done state uses it
        } else {
            homing_test::configure_bounded(dev);
        }
        // Drops a move left over from the previous case; the scripted phases and the model's speed
        // stay as the test set them.
        axis().restart();
        model.install();
        ctx = mcpt_home_ctx{};
        // Clearing the context is followed by naming the first state explicitly, so the sequence
        // begins with its probe of the sensor.
        ctx.state = MCPT_HOMING_STARTING;
        history.clear();
    }
    // Repeats the set-up for the kind already chosen, for tests that loop over cases.
    void restart() { restart(joined_ ? Kind::joined : Kind::bounded); }
    homing_test::AxisModel &axis() { return joined_ ? model.pan : model.tilt; }
    const char *axis_name() const { return joined_ ? "pan" : "tilt"; }
    // The transfer texts with the axis's name in front: "W SW_MODE 12" -> "pan W SW_MODE 12".
    Trace on_axis(std::initializer_list<std::string> lines) const
    {
        Trace out;
        for (const std::string &l : lines)
            out.push_back(std::string(axis_name()) + " " + l);
        return out;
    }
    // The transfers of a positioning move by distance from XACTUAL start at the fast speed.
    Trace fast_move(int32_t start, int32_t distance) const
    {
        // The speed is the plain 20000 even when the factor is not 1.0: the bounded axis is
        // expected to search and back off at 20000 while its homing speed 10000 is already scaled
        // to 10478. The target is absolute, hence start plus distance.
        return on_axis({"R XACTUAL", "W RAMPMODE 0", "W VMAX 20000", "W XTARGET " + std::to_string(start + distance)});
    }
    Trace set_position(int32_t p) const
    {
        // The motor is stopped before the position is rewritten, and position and target get the
        // same value, so the model sees no distance to travel and starts no move.
        const std::string v = std::to_string(p);
        return on_axis({"W VMAX 0", "W XACTUAL " + v, "W XTARGET " + v, "R RAMP_STAT"});
    }

    Transition leave()
    {
        // The returned trace holds the last tick only, since leave_state clears the trace before
        // each tick. The history keeps those last ticks across several states, for tests that look
        // for a write without caring which transition made it.
        Transition t = leave_state(mcpt_home_step, dev, &ctx, &ctx.state);
        history.insert(history.end(), t.trace.begin(), t.trace.end());
        return t;
    }
    // Runs from the start up to (not out of) the given state.
    void run_to(int32_t state)
    {
        // 4000 is the default tick limit of leave_state, so reaching it means the state never
        // changed. A failed ASSERT returns from this helper only; the calling test goes on. If the
        // state is already the wanted one, no tick is run.
        while (ctx.state != state)
            ASSERT_NE(leave().ticks, 4000) << "stuck in " << ctx.state;
    }
    // One tick, including the 10 ms of virtual time after it; unlike leave(), it adds nothing to
    // the history and does not clear the trace.
    int step() { return homing_test::tick(mcpt_home_step, dev, &ctx); }

    homing_test::ControllerModel model;
    mcpt_home_ctx ctx{};
    mcpt_dev *dev = nullptr;
    Trace history;  // the transfers of every tick that left a state
    // Which axis the fixture drives; restart(Kind) sets it together with dev.
    bool joined_ = true;
};

class Joined : public Sequence {
    Kind kind() const override { return Kind::joined; }
};
class Bounded : public Sequence {
    Kind kind() const override { return Kind::bounded; }
};
// What both kinds do alike, run for each.
class BothKinds : public Sequence, public ::testing::WithParamInterface<Kind> {
    // The test parameter picks the axis, so one test body runs once on pan and once on tilt.
    Kind kind() const override { return GetParam(); }
};
// Names the instances by kind, so a failure reads as .../joined or .../bounded instead of a bare
// index.
INSTANTIATE_TEST_SUITE_P(Kinds, BothKinds, ::testing::Values(Kind::joined, Kind::bounded),
                         [](const ::testing::TestParamInfo<Kind> &i) { return std::string(kind_name(i.param)); });

// --- The joined axis's start and search -----------------------------------------------------------

TEST_F(Joined, StartOnTheSensorLeavesItThenBacksOffByAFortieth)
{
    // 2048 stands for a factor of 1.0: the homing speed is written as 10000 x 2048 / 2048 = 10000.
    pan->speed_comp = 2048;  // the homing speed unscaled
    Transition t = leave();
    EXPECT_EQ(t.ticks, 1);
    EXPECT_EQ(t.trace, (Trace{"pan W SW_MODE 12", "pan R RAMP_STAT", "pan W SW_MODE 146", "pan W VMAX 10000",
                              "pan W RAMPMODE 1"}))
        << "on the sensor: leave it positive at the homing speed";
    EXPECT_EQ(ctx.state, MCPT_HOMING_SEARCHING);
    // At 10 ms a tick, 750 ticks give the search 7.5 s of virtual time.
    EXPECT_EQ(ctx.countdown, 750);

    t = leave();
    // The script stops the run after five reads that show motion, so the sixth tick is the first
    // to see the standstill.
    EXPECT_EQ(t.ticks, 6);
    // The position is zeroed before the back-off, so its target equals its distance: 51200 / 40 =
    // 1280.
    EXPECT_EQ(t.trace, (Trace{"pan R DRV_STATUS", "pan R RAMP_STAT", "pan W VMAX 0", "pan W XACTUAL 0",
                              "pan W XTARGET 0", "pan R RAMP_STAT", "pan W SW_MODE 12", "pan R XACTUAL",
                              "pan W RAMPMODE 0", "pan W VMAX 20000", "pan W XTARGET 1280"}))
        << "sensor met: position 0, back off by R/40 at the fast speed";
    EXPECT_EQ(ctx.state, MCPT_HOMING_BACKING_OFF);
    EXPECT_EQ(ctx.countdown, 150);

    // At the model's 9540 microsteps per second the 1280 take about 0.13 s, well inside the 150
    // ticks allowed.
    t = leave();
    EXPECT_EQ(t.trace, (Trace{"pan R DRV_STATUS", "pan W SW_MODE 2093", "pan W VMAX 10000", "pan W RAMPMODE 2"}))
        << "backed off: approach negative at the homing speed";
    EXPECT_EQ(ctx.state, MCPT_HOMING_APPROACHING);
    EXPECT_EQ(ctx.countdown, 450);
}

TEST_F(Joined, StartDecidesBySensorInput)
{
    struct Case {
        const char *name;
        uint32_t ramp_stat;
        bool read_fails;
        Trace trace;
    };
    // The factor is the default 2146 here, so the speeds are 10000 x 2146 / 2048 = 10478 and 20000
    // x 2146 / 2048 = 20957, rounded down. 0x3E sets bits 1 to 5 but not bit 0, which shows that
    // bit 0 alone decides. In the unreadable case the script would answer "on the sensor", yet the
    // axis searches as if off it.
    const Case cases[] = {
        {"on the sensor",
         0x01,
         false,
         {"pan W SW_MODE 12", "pan R RAMP_STAT", "pan W SW_MODE 146", "pan W VMAX 10478", "pan W RAMPMODE 1"}},
        {"off the sensor",
         0x3E,
         false,
         {"pan W SW_MODE 12", "pan R RAMP_STAT", "pan W SW_MODE 2093", "pan W VMAX 20957", "pan W RAMPMODE 2"}},
        {"unreadable",
         0x01,
         true,
         {"pan W SW_MODE 12", "pan R RAMP_STAT !", "pan W SW_MODE 2093", "pan W VMAX 20957", "pan W RAMPMODE 2"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        model.pan.phases[PROBE].ramp_stat = c.ramp_stat;
        // Set after restart, so that init runs with every read working and only the probe meets
        // the failure.
        if (c.read_fails)
            bench::driver().fail_addr[bench::address("pan", "RAMP_STAT")] = bench::Dir::Read;
        const Transition t = leave();
        EXPECT_EQ(t.trace, c.trace);
        EXPECT_EQ(ctx.state, MCPT_HOMING_SEARCHING);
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
        // The search and the later approach both run under mode 2093, so this answer holds for
        // both. It does not disturb the approach, which goes by DRV_STATUS, XACTUAL and XLATCH and
        // does not read RAMP_STAT.
        model.pan.phases[REACH_NEGATIVE].ramp_stat = inputs;
        run_to(MCPT_HOMING_BACKING_OFF);
        EXPECT_EQ(ctx.countdown, 150) << "backing off";
        run_to(MCPT_HOMING_DONE);
        EXPECT_EQ(step(), MCPT_HOME_DONE);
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
    // The approach has 450 ticks. With 449 reads showing motion, the 450th read finds the motor
    // standing, and that tick still carries on: the standstill counts before the expired countdown
    // does. With 450 such reads the last tick still sees motion and the sequence fails.
    const Case cases[] = {
        {"stands on the 449th tick", 448, MCPT_HOMING_CROSSING, MCPT_HOME_RUNNING},
        {"stands on the 450th tick, as the countdown runs out", 449, MCPT_HOMING_CROSSING, MCPT_HOME_RUNNING},
        {"still moving on the 450th tick", 450, MCPT_HOMING_FAILED, MCPT_HOME_FAILED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        // The joined axis starts on the sensor here and searches under mode 146, so changing mode
        // 2093 lengthens the approach alone.
        model.pan.phases[REACH_NEGATIVE].stop_after = c.moving_reads;
        run_to(MCPT_HOMING_APPROACHING);
        const Transition t = leave();
        // The standstill shows one tick after the last read with motion, but the countdown caps
        // the wait: 450 reads would need a 451st tick.
        EXPECT_EQ(t.ticks, std::min(c.moving_reads + 1, 450));
        EXPECT_EQ(ctx.state, c.next_state);
        // The tick that runs out the countdown only changes the state; the failure is returned
        // from the next tick on.
        EXPECT_EQ(step(), c.next_result);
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
    // The new factor is the commanded speed over the measured one, times 2048: 10000 / 10000 x
    // 2048 = 2048. When the move ends on the 52nd tick the second sample is never taken, and the
    // factor stays at 2100.
    const Case cases[] = {
        {"ends on the 52nd tick", 51, 2100},
        {"ends on the 53rd tick", 52, 2048},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        // Neither the default 2146 nor the 2048 this run would measure, so a kept factor can be
        // told from both.
        pan->speed_comp = 2100;
        model.pan.speed = 10000;  // 5000 microsteps in the 0.5 s between the samples
        // The stop position 3000 is not what gets measured: on the 53rd tick the sample is read
        // before DRV_STATUS, and it is the DRV_STATUS read that makes the model stop and jump to
        // 3000.
        model.pan.phases[MEASURE] = Phase{0, 0, c.moving_reads, 3000};
        run_to(MCPT_HOMING_MEASURING);
        const Transition t = leave();
        EXPECT_EQ(t.ticks, c.moving_reads + 1);
        EXPECT_EQ(ctx.state, MCPT_HOMING_RETURNING);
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
    // The failing read is the last transfer of its tick in each case: nothing is written, so the
    // motor and the switch mode stay as they were. XACTUAL at the entry is missing from the list
    // because its failure does not hold the state back; the next test covers it.
    const Case cases[] = {
        {"DRV_STATUS while backing off", MCPT_HOMING_BACKING_OFF, "DRV_STATUS", {"pan R DRV_STATUS !"}},
        {"RAMP_STAT at the end of the search",
         MCPT_HOMING_SEARCHING,
         "RAMP_STAT",
         {"pan R DRV_STATUS", "pan R RAMP_STAT !"}},
        {"XLATCH at the entry",
         MCPT_HOMING_APPROACHING,
         "XLATCH",
         {"pan R DRV_STATUS", "pan R XACTUAL", "pan R XLATCH !"}},
        {"XLATCH at the exit", MCPT_HOMING_CROSSING, "XLATCH", {"pan R DRV_STATUS", "pan R XLATCH !"}},
        {"XACTUAL for the return", MCPT_HOMING_MEASURING, "XACTUAL", {"pan R DRV_STATUS", "pan R XACTUAL !"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        run_to(c.state);
        model.pan.moving = false;  // the motor stands: only the failing read holds the state back
        const int32_t countdown = ctx.countdown;
        // Set only now, so the states passed on the way here ran with working reads.
        bench::driver().fail_addr[bench::address("pan", c.reg)] = bench::Dir::Read;
        bench::clear_trace();
        EXPECT_EQ(step(), MCPT_HOME_RUNNING);
        EXPECT_EQ(bench::trace(), c.failing_tick);
        EXPECT_EQ(ctx.state, c.state);
        // A failed read does not stop the countdown, so a register that stays unreadable cannot
        // hold the sequence in a state beyond its time.
        EXPECT_EQ(ctx.countdown, countdown - 1);
        bench::driver().fail_addr.clear();
        EXPECT_EQ(step(), MCPT_HOME_RUNNING);
        EXPECT_NE(ctx.state, c.state) << "acts once the read works";
    }
}

// The new position is XACTUAL minus the latched entry, normally 30960 - 31000 = -40. With XACTUAL
// unreadable it becomes 0 - 31000 = -31000 and the sequence moves on, whereas an unreadable XLATCH
// makes it wait.
TEST_F(Joined, UnreadableEntryPositionCountsAsZero)
{
    run_to(MCPT_HOMING_APPROACHING);
    model.pan.moving = false;
    bench::driver().fail_addr[bench::address("pan", "XACTUAL")] = bench::Dir::Read;
    const Transition t = leave();
    EXPECT_EQ(ctx.state, MCPT_HOMING_CROSSING);
    EXPECT_THAT(t.trace, Contains("pan W XACTUAL -31000"));
}

// --- The bounded axis's start and searches --------------------------------------------------------

TEST_F(Bounded, PositiveSearchMeetsTheSensorAndBacksOffByAFifteenth)
{
    Transition t = leave();
    // Unlike the joined axis, this one zeroes its position before reading the sensor, so the
    // search target equals the distance: 1.1 x (0 + 12800) = 14080.
    EXPECT_EQ(t.trace, concat(concat({"tilt W SW_MODE 12"}, set_position(0)),
                              concat({"tilt R RAMP_STAT", "tilt W SW_MODE 2206"}, fast_move(0, 14080))))
        << "off the sensor: search upwards by 1.1 x (sensor_pos - min_pos)";
    EXPECT_EQ(ctx.state, MCPT_HOMING_SEARCHING_UP);
    EXPECT_EQ(ctx.countdown, 750);

    t = leave();
    EXPECT_EQ(t.ticks, 11);
    // RAMP_STAT is read both before and after DRV_STATUS on this tick; the decision waits until
    // the standstill is seen. The back-off is 51200 / 15 = 3413, rounded down.
    EXPECT_EQ(t.trace, concat(concat({"tilt R RAMP_STAT", "tilt R DRV_STATUS", "tilt R RAMP_STAT"}, set_position(0)),
                              concat({"tilt W SW_MODE 12"}, fast_move(0, 3413))))
        << "stopped by the switch: position 0, back off by R/15";
    EXPECT_EQ(ctx.state, MCPT_HOMING_BACKING_OFF);
    // Both waits are 100 ticks longer than on the joined axis: 250 against 150 for the back-off,
    // 550 against 450 for the approach.
    EXPECT_EQ(ctx.countdown, 250);

    t = leave();
    EXPECT_EQ(t.trace, (Trace{"tilt R DRV_STATUS", "tilt W SW_MODE 2093", "tilt W VMAX 10478", "tilt W RAMPMODE 2"}));
    EXPECT_EQ(ctx.state, MCPT_HOMING_APPROACHING);
    EXPECT_EQ(ctx.countdown, 550);
}

TEST_F(Bounded, ExitLatchGivesTheWidthAndHalfOfIt)
{
    struct Case {
        int32_t latch;
        int32_t position;
        int32_t half_width;
        uint32_t width;
    };
    // The position is half the latch, rounded toward zero: -1001 gives -500 and -1 gives 0.
    // INT32_MIN is the limit case: its magnitude 2147483648 does not fit an int32_t, so the width
    // has to be formed unsigned, while the half, 1073741824, fits again.
    const Case cases[] = {{-1001, -500, 500, 1001},
                          {1001, 500, 500, 1001},
                          {-1, 0, 0, 1},
                          {INT32_MIN, -1073741824, 1073741824, 2147483648u}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.latch);
        restart();
        model.tilt.phases[LEAVE_NEGATIVE].xlatch = c.latch;
        run_to(MCPT_HOMING_CROSSING);
        leave();
        EXPECT_THAT(history, Contains("tilt W XACTUAL " + std::to_string(c.position)));
        // Index 1 is the record of tilt, the axis this fixture drives.
        EXPECT_EQ(mcpt_axis_records[1].watch.sensor_half_width, c.half_width);
        EXPECT_EQ(ctx.sensor_width, c.width);
    }
}

TEST_F(Bounded, StartingOnTheSensorLeavesItPositiveAtTheHomingSpeed)
{
    // With the sensor active at the start, the axis makes a velocity run under mode 146 in place
    // of the search over a distance, but in the same state, so the same switch-stop test ends it.
    model.tilt.phases[PROBE].ramp_stat = 0x01;
    EXPECT_EQ(leave().trace,
              concat(concat({"tilt W SW_MODE 12"}, set_position(0)),
                     {"tilt R RAMP_STAT", "tilt W SW_MODE 146", "tilt W VMAX 10478", "tilt W RAMPMODE 1"}));
    EXPECT_EQ(ctx.state, MCPT_HOMING_SEARCHING_UP);
    EXPECT_EQ(leave().ticks, 6);
    EXPECT_EQ(ctx.state, MCPT_HOMING_BACKING_OFF) << "stopped by the switch on leaving: back off";
    // Backing off out of the upward state uses 51200 / 15 = 3413, also when the run began on the
    // sensor.
    EXPECT_THAT(history, Contains("tilt W XTARGET 3413"));
}

TEST_F(Bounded, PositiveSearchMissingTheSensorSearchesDownwardsAndBacksOffByAFortieth)
{
    // The positive search runs its full distance without a switch stop.
    model.tilt.phases[REACH_POSITIVE] = Phase{0x00, 0, NO_STOP, 0};
    // Mode 2093 serves the downward search and the approach after it, so these stop values apply
    // to both.
    model.tilt.phases[REACH_NEGATIVE].stop_after = 12;
    model.tilt.phases[REACH_NEGATIVE].stop_at = -2000;
    run_to(MCPT_HOMING_SEARCHING_UP);
    Transition t = leave();
    // The position is not zeroed between the two searches: the downward one starts at 14080 and
    // moves by -1.1 x (12800 - 0) = -14080, so its target is 0.
    EXPECT_EQ(t.trace, concat({"tilt R RAMP_STAT", "tilt R DRV_STATUS", "tilt R RAMP_STAT", "tilt W SW_MODE 2093"},
                              fast_move(14080, -14080)))
        << "standing at the search's end: search downwards by 1.1 x (max_pos - sensor_pos)";
    EXPECT_EQ(ctx.state, MCPT_HOMING_SEARCHING);
    EXPECT_EQ(ctx.countdown, 750);
    t = leave();
    // Coming from the downward search the back-off is the shorter 51200 / 40 = 1280, though its
    // countdown stays at the bounded axis's 250.
    EXPECT_EQ(t.trace, concat(concat({"tilt R DRV_STATUS", "tilt R RAMP_STAT"}, set_position(0)),
                              concat({"tilt W SW_MODE 12"}, fast_move(0, 1280))));
    EXPECT_EQ(ctx.state, MCPT_HOMING_BACKING_OFF);
    EXPECT_EQ(ctx.countdown, 250);
    run_to(MCPT_HOMING_DONE);
    EXPECT_EQ(step(), MCPT_HOME_DONE);
}

TEST_F(Bounded, PositiveSearchBacksOffOnlyWhenASwitchStoppedTheAxis)
{
    struct Case {
        const char *name;
        uint32_t ramp_stat;
        int32_t next;
    };
    // A switch stop needs an input and its own stop event together: bits 0 and 4 for the left one,
    // bits 1 and 5 for the right one. 0x12 has bit 1 with bit 4, which belong to different inputs,
    // so it does not count and the search goes on downwards.
    const Case cases[] = {
        {"stopped by the left input", 0x11, MCPT_HOMING_BACKING_OFF},
        {"stopped by the right input", 0x22, MCPT_HOMING_BACKING_OFF},
        {"both", 0x33, MCPT_HOMING_BACKING_OFF},
        {"input active, no stop event", 0x03, MCPT_HOMING_SEARCHING},
        {"stop event, input no longer active", 0x30, MCPT_HOMING_SEARCHING},
        {"stop event of the other input", 0x12, MCPT_HOMING_SEARCHING},
        {"nothing", 0x00, MCPT_HOMING_SEARCHING},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        // Only the flags vary; the scripted stop after ten reads remains, so the axis stands still
        // in every case.
        model.tilt.phases[REACH_POSITIVE].ramp_stat = c.ramp_stat;
        run_to(MCPT_HOMING_SEARCHING_UP);
        leave();
        EXPECT_EQ(ctx.state, c.next);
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
    // The last case would back off if its flags could be read. On the final tick there is no later
    // try, so unreadable flags count as no switch stop.
    const Case cases[] = {
        {"no switch flag", 0x00, false, MCPT_HOMING_SEARCHING},
        {"a switch flag", 0x22, false, MCPT_HOMING_BACKING_OFF},
        {"RAMP_STAT unreadable", 0x22, true, MCPT_HOMING_SEARCHING},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        // At one microstep per second the 14080 of the search cannot be covered in 7.5 s, so the
        // motor is still moving when the countdown ends.
        model.tilt.speed = 1;
        model.tilt.phases[REACH_POSITIVE] = Phase{c.ramp_stat, 0, NO_STOP, 0};
        run_to(MCPT_HOMING_SEARCHING_UP);
        if (c.read_fails)
            bench::driver().fail_addr[bench::address("tilt", "RAMP_STAT")] = bench::Dir::Read;
        const Transition t = leave();
        EXPECT_EQ(t.ticks, 750);
        EXPECT_EQ(t.result, MCPT_HOME_RUNNING);
        EXPECT_EQ(ctx.state, c.next);
        // The countdown is loaded afresh for whichever state follows: 750 for the downward search,
        // 250 for the back-off.
        EXPECT_EQ(ctx.countdown, c.next == MCPT_HOMING_SEARCHING ? 750 : 250);
    }
}

TEST_F(Bounded, UnreadableSwitchFlagsBeforeTheCountdownEndsAreReadAgain)
{
    run_to(MCPT_HOMING_SEARCHING_UP);
    model.tilt.moving = false;
    bench::driver().fail_addr[bench::address("tilt", "RAMP_STAT")] = bench::Dir::Read;
    bench::clear_trace();
    EXPECT_EQ(step(), MCPT_HOME_RUNNING);
    // Both RAMP_STAT reads of the tick fail, and DRV_STATUS is still read between them. The motor
    // stands, but without flags there is no decision while ticks remain.
    EXPECT_EQ(bench::trace(), (Trace{"tilt R RAMP_STAT !", "tilt R DRV_STATUS", "tilt R RAMP_STAT !"}));
    EXPECT_EQ(ctx.state, MCPT_HOMING_SEARCHING_UP);
    EXPECT_EQ(ctx.countdown, 749);
    bench::driver().fail_addr.clear();
    EXPECT_EQ(step(), MCPT_HOME_RUNNING);
    EXPECT_EQ(ctx.state, MCPT_HOMING_BACKING_OFF) << "the flags read now show the switch stop";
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
    // 12345 x 1.1 = 13579.5 is cut to 13579. 2500000000 x 1.1 exceeds 2^31 - 1 and is held there.
    // A sensor 7200 below min_pos wraps to 4294960096 as an unsigned difference, so it ends at the
    // limit as well and not at a negative distance.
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
        // Written after restart, which puts the configured limits back.
        tilt->min_pos = c.min_pos;
        tilt->sensor_pos = c.sensor_pos;
        leave();
        // The 0 comes from zeroing the position at the start, the second value from the search
        // move.
        EXPECT_EQ(bench::written("tilt", "XTARGET"), (std::vector<int32_t>{0, c.d1}));
    }
    // D2 = 1.1 x (max_pos - sensor_pos), moved downwards.
    restart();
    tilt->max_pos = 12345;
    // Zero reads with motion: the first DRV_STATUS read already finds the axis standing at 500,
    // with no switch flag to make it back off.
    model.tilt.phases[REACH_POSITIVE] = Phase{0x00, 0, 0, 500};
    run_to(MCPT_HOMING_SEARCHING_UP);
    leave();
    EXPECT_EQ(ctx.state, MCPT_HOMING_SEARCHING);
    // The downward move starts from where the axis stands: 500 - 13579 = -13079. The position is
    // not zeroed on this path, so XTARGET is written once.
    EXPECT_EQ(bench::written("tilt", "XTARGET"), (std::vector<int32_t>{500 - 13579}));
}

TEST_F(Bounded, ApproachStillRunningWhenItsCountdownRunsOutFails)
{
    // The approach is a velocity run without a target, so with no switch stop nothing but the
    // countdown can end it.
    model.tilt.phases[REACH_NEGATIVE].stop_after = NO_STOP;
    run_to(MCPT_HOMING_APPROACHING);
    const Transition t = leave();
    EXPECT_EQ(t.ticks, 550);
    EXPECT_EQ(t.result, MCPT_HOME_RUNNING);
    EXPECT_EQ(ctx.state, MCPT_HOMING_FAILED);
    EXPECT_EQ(step(), MCPT_HOME_FAILED);
    EXPECT_FALSE(model.tilt.moving) << "the failed state halted the run";
}

// --- What both kinds do alike ---------------------------------------------------------------------

TEST_P(BothKinds, WorkedRunOfTheLastStates)
{
    // The joined axis homes with the factor 1.0, the bounded one with the default 2146: the homing
    // speed 10000 is scaled by it, the measuring move is not.
    if (joined_) {
        pan->speed_comp = 2048;
    } else {
        // A non-zero sensor_pos lets the done state be told from a plain zeroing. The distance
        // stays 1.1 x (300 + 12500) = 14080.
        tilt->sensor_pos = 300;
        tilt->min_pos = -12500;  // keeps the search distance at 14080
    }
    const std::string homing_vmax = joined_ ? "W VMAX 10000" : "W VMAX 10478";
    const std::string reference = joined_ ? "700" : "300";
    run_to(MCPT_HOMING_APPROACHING);

    Transition t = leave();
    EXPECT_EQ(t.ticks, 21);
    EXPECT_EQ(t.trace, on_axis({"R DRV_STATUS", "R XACTUAL", "R XLATCH", "W VMAX 0", "W XACTUAL -40", "W XTARGET -40",
                                "R RAMP_STAT", "W SW_MODE 2081", homing_vmax, "W RAMPMODE 2"}))
        << "entry found: the latched entry becomes 0, so the axis at 30960 is at -40";
    EXPECT_EQ(ctx.state, MCPT_HOMING_CROSSING);
    EXPECT_EQ(ctx.countdown, 450);

    t = leave();
    // Half of -1001 is -500, and the measuring move covers 12500 from there, hence the target
    // 12000. At 9540 per second it takes about 1.3 s of the 2.5 s allowed.
    EXPECT_EQ(t.trace,
              on_axis({"R DRV_STATUS", "R XLATCH", "W VMAX 0", "W XACTUAL -500", "W XTARGET -500", "R RAMP_STAT",
                       "W SW_MODE 44", "R XACTUAL", "W RAMPMODE 0", "W VMAX 10000", "W XTARGET 12000"}))
        << "exit found at -1001: the standstill is -500, the measuring move unscaled to 12000";
    EXPECT_EQ(dev->watch.sensor_half_width, 500);
    // The width belongs to the axis that was homed; the other record must stay untouched.
    EXPECT_EQ(mcpt_axis_records[1 - dev->axis].watch.sensor_half_width, 0);
    EXPECT_EQ(ctx.sensor_width, 1001u);
    EXPECT_EQ(ctx.state, MCPT_HOMING_MEASURING);
    EXPECT_EQ(ctx.countdown, 250);

    t = leave();
    // XACTUAL is read twice: once for the distance back, -12000, and once as the start of the
    // relative move, which gives the target 12000 - 12000 = 0.
    EXPECT_EQ(t.trace, on_axis({"R DRV_STATUS", "R XACTUAL", "W SW_MODE 156", "R XACTUAL", "W RAMPMODE 0",
                                "W VMAX 20957", "W XTARGET 0"}))
        << "measured: back by minus XACTUAL at the fast speed, scaled by the measured 2146";
    // The model runs at 9540 where 10000 was commanded: 10000 x 2048 / 9540 = 2146, rounded down.
    // On the joined axis this replaces the 2048 set above, and the return already uses it.
    EXPECT_EQ(dev->speed_comp, 2146u);
    EXPECT_TRUE(bench::logs().empty()) << "measured, not the default";
    EXPECT_EQ(ctx.state, MCPT_HOMING_RETURNING);
    EXPECT_EQ(ctx.countdown, 200);

    t = leave();
    // The tick that enters the done state still returns running; MCPT_HOME_DONE comes from the
    // next one on.
    EXPECT_EQ(t.result, MCPT_HOME_RUNNING);
    EXPECT_EQ(t.trace, on_axis({"R DRV_STATUS"}));
    EXPECT_EQ(ctx.state, MCPT_HOMING_DONE);

    for (int i = 0; i < 3; ++i) {
        bench::clear_trace();
        EXPECT_EQ(step(), MCPT_HOME_DONE);
        EXPECT_EQ(bench::trace(), set_position(std::stoi(reference))) << "every tick in done sets sensor_pos again";
    }
}

TEST_P(BothKinds, SearchEndingWithNoInputActiveFailsAtItsCountdownAndStopsTheMotorOnEveryTick)
{
    if (joined_) {
        model.pan.phases[LEAVE_POSITIVE].ramp_stat = 0;  // leaves the sensor, no input active after it
    } else {
        // The bounded axis must first miss the sensor upwards, or it would back off and never
        // reach the downward search; that search then stops after three reads without an active
        // input.
        model.tilt.phases[REACH_POSITIVE] = Phase{0x00, 0, 0, 500};
        model.tilt.phases[REACH_NEGATIVE] = Phase{0x00, 0, 3, -9000};
    }
    run_to(MCPT_HOMING_SEARCHING);
    const Transition t = leave();
    // A standstill with no input active is not an end of the search: the sequence keeps looking at
    // the inputs until its ticks are used up.
    EXPECT_EQ(t.ticks, 750) << "it waits out the countdown although the motor stands";
    EXPECT_EQ(t.result, MCPT_HOME_RUNNING) << "the tick on which it runs out still returns running";
    EXPECT_EQ(ctx.state, MCPT_HOMING_FAILED);
    for (int i = 0; i < 3; ++i) {
        bench::clear_trace();
        EXPECT_EQ(step(), MCPT_HOME_FAILED);
        // Failing zeroes the position, which already writes VMAX 0, and then writes VMAX 0 once
        // more, on the later ticks just as on the first.
        EXPECT_EQ(bench::trace(), concat(set_position(0), on_axis({"W VMAX 0"})))
            << "every failed tick stops the motor";
    }
}

}  // namespace
