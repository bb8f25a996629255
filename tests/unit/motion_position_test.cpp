// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Position within one revolution, the step-loss check against the latched sensor position, and the
// decision whether a move must pass the sensor.
#include <gmock/gmock.h>

#include <climits>
#include <string>
#include <vector>

#include "bench.h"
#include "device/records.h"
#include "motion/position.h"
#include "motion/watch.h"

using bench::Trace;

namespace {

// Checks how a raw step count becomes a position within one turn, and how latched sensor positions
// and planned moves feed the supervision of lost steps. The tests write values into the bench's
// registers, call one function, then compare results, recorded register accesses and log lines.
// The latch check and the crossing decision meet in the axis record's watch: mcpt_arm_crossing
// sets crossing_expected, and mcpt_check_latch clears it once a latch flag confirms the crossing.
// Two loops restate the arithmetic in 64 bits as references. Watch fields and the repeat count
// outlive a single call, so the tables reset what their next case depends on.
constexpr uint32_t RAMP_STAT_LATCHED = 0x08;  // a newly latched position
constexpr uint32_t RAMP_STAT_PASSED = 0x04;   // the other latch flag: sensor passed, no new position

class Position : public bench::BenchTest {
protected:
    void SetUp() override
    {
        // The base fixture must run first, and the trace is cleared last, so that register
        // accesses made by init() do not show up in the traces a test compares.
        BenchTest::SetUp();
        ASSERT_EQ(init(), 2);
        bench::clear_trace();
    }
    static void set_xactual(int32_t x) { bench::set_reg("tilt", "XACTUAL", static_cast<uint32_t>(x)); }
    // A latch event at raw position l.
    static void latch_at(const char *axis, int32_t l)
    {
        // The flag and the value belong together: mcpt_check_latch reads XLATCH only after
        // RAMP_STAT shows the latched flag, so setting XLATCH alone would go unnoticed.
        bench::set_reg(axis, "RAMP_STAT", RAMP_STAT_LATCHED);
        bench::set_reg(axis, "XLATCH", static_cast<uint32_t>(l));
    }
};

// The splitting rule written as the loop it is defined by.
struct Split {
    int64_t turns;
    int64_t steps;
};
// Negative positions climb by whole turns until they reach zero or more: with r 900, -901 goes to
// -1 and then 899, giving -2 turns and 899 steps. The comparison below is strict, so exactly one
// turn stays {0, 900}, while 1800 is divided into {2, 0}. 64-bit values keep the additions from
// overflowing at the 32-bit limits.
Split loop_split(int64_t x, int64_t r)
{
    int64_t turns = 0;
    while (x < 0) {
        x += r;
        --turns;
    }
    if (x > r)
        return {x / r, x % r};
    return {turns, x};
}

TEST_F(Position, TurnSplitMatchesTheLoopUpToThe32BitLimits)
{
    // INT32_MAX as a revolution tests the additions at their widest: INT32_MIN plus one turn is
    // -1, plus a second is 2147483646, so the split is -2 turns. A 32-bit intermediate such as
    // twice the revolution would overflow here.
    const int32_t rs[] = {900, 51200, 1000003, INT32_MAX};
    // The values around 900 and 1800 pin the boundary rule for a revolution of 900: 899 and 900
    // both belong to turn 0, 901 is turn 1 with 1 step, and -900 is turn -1 with 0 steps.
    const int32_t xs[] = {0,    5,    -1,        899,           900,       901,          1800,
                          -900, -901, INT32_MIN, INT32_MIN + 1, INT32_MAX, INT32_MAX - 1};
    for (int32_t r : rs) {
        for (int32_t x : xs) {
            SCOPED_TRACE("R " + std::to_string(r) + " XACTUAL " + std::to_string(x));
            tilt->rotation_steps = r;
            set_xactual(x);
            // 99 is not an expected result for any pair in the tables, so an output left unwritten
            // fails the comparison.
            int32_t turns = 99;
            int32_t steps = 99;
            ASSERT_EQ(mcpt_read_turns(tilt, &turns, &steps), 0);
            const Split want = loop_split(x, r);
            EXPECT_EQ(turns, want.turns);
            EXPECT_EQ(steps, want.steps);
        }
    }
}

TEST_F(Position, TurnSplitOfARevolutionOfOneStepAtTheLowerLimit)
{
    // The loop would take 2^31 rounds here.
    tilt->rotation_steps = 1;
    set_xactual(INT32_MIN);
    // The expected count is the lowest value an int32_t can hold, reached only because a turn is a
    // single step. The nonzero start value of steps proves that the 0 is really written.
    int32_t turns = 0;
    int32_t steps = 7;
    ASSERT_EQ(mcpt_read_turns(tilt, &turns, &steps), 0);
    EXPECT_EQ(turns, INT32_MIN);
    EXPECT_EQ(steps, 0);
}

// The host position runs from 0 to R - 1. A full turn, which the split leaves as R steps, must
// therefore read as 0, and flipping mirrors the value as R minus steps before the same rule
// applies: flipped, -1 becomes 899 and then 1, and 0 becomes 900 and then 0.
TEST_F(Position, HostPositionTable)
{
    constexpr int32_t R = 900;
    struct Case {
        const char *name;
        int32_t xactual;
        int flip;
        bool read_fails;
        int expected;
    };
    const Case cases[] = {
        {"one step below zero", -1, 0, false, R - 1},
        {"exactly one turn", R, 0, false, 0},
        {"two turns", 2 * R, 0, false, 0},
        {"one turn and five", R + 5, 0, false, 5},
        {"flipped five", 5, 1, false, R - 5},
        {"flipped zero", 0, 1, false, 0},
        {"flipped one turn", R, 1, false, 0},
        {"flipped one below zero", -1, 1, false, 1},
        {"lower limit", INT32_MIN, 0, false, 52},   // -2^31 = -2386093 * 900 + 52
        {"upper limit", INT32_MAX, 0, false, 847},  //  2^31 - 1 = 2386092 * 900 + 847
        {"failed read", 123, 0, true, 0},
        {"failed read, flipped", 123, 1, true, 0},
    };
    // Without this the query would answer 0 before it reads a register, and the cases that expect
    // 0 would pass for the wrong reason.
    tilt->ready = 1;
    tilt->rotation_steps = R;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The check of the second trace entry counts from the start of the trace, so each case
        // needs an empty one.
        bench::clear_trace();
        tilt->flip_coord = c.flip;
        set_xactual(c.xactual);
        if (c.read_fails)
            bench::driver().fail_next();
        bench::logs().clear();
        // -7 lies outside the range of host positions, so a stored 0 can be told from an output
        // that was left alone.
        int position = -7;
        // A failed read is reported, and the position it leaves (0) is stored as before.
        EXPECT_EQ(mcpt_get_pos(tilt, &position), c.read_fails ? MCPT_ERR_IO : 0);
        EXPECT_EQ(position, c.expected);
        EXPECT_EQ(bench::log_lines(), c.read_fails ? std::vector<std::string>{"3 Failed to get motor position"}
                                                   : std::vector<std::string>{});
        // Entry 1 is the access that follows the position read. The failing cases run through this
        // line too, so a failed XACTUAL read must not skip the latch check.
        EXPECT_EQ(bench::trace().at(1), "tilt R RAMP_STAT") << "every position read checks the latch";
    }
}

// The test leaves the ready flag as init() set it. XACTUAL holds 5, so an answer of 0 together
// with an empty trace shows that the register was not consulted.
TEST_F(Position, NotReadyAnswersZeroWithoutRegisterOrLock)
{
    tilt->rotation_steps = 900;
    set_xactual(5);
    int position = -1;
    EXPECT_EQ(mcpt_get_pos(tilt, &position), 0);
    EXPECT_EQ(position, 0);
    EXPECT_TRUE(bench::trace().empty());
    EXPECT_EQ(bench::calls().sem_trywait, 0);
}

TEST_F(Position, RejectsBadHandlesAndNullOutPointer)
{
    tilt->ready = 1;
    tilt->rotation_steps = 900;
    // The copy has the same contents as the real handle but another address, so its rejection
    // shows that a handle is recognised by identity and not by its fields.
    mcpt_dev foreign = *tilt;
    int position = 42;
    EXPECT_EQ(mcpt_get_pos(nullptr, &position), MCPT_ERR_INVALID);
    EXPECT_EQ(mcpt_get_pos(&foreign, &position), MCPT_ERR_INVALID);
    EXPECT_EQ(mcpt_get_pos(tilt, nullptr), MCPT_ERR_INVALID);
    // A rejected call leaves the caller's variable untouched, unlike a failed register read, which
    // stores 0.
    EXPECT_EQ(position, 42);
    EXPECT_TRUE(bench::trace().empty());
    EXPECT_EQ(bench::calls().sem_trywait, 0);
}

TEST_F(Position, NonPositiveRevolutionNeitherDividesNorLoops)
{
    // Zero would trap in a division, and a negative revolution would keep a loop that adds turns
    // to a negative position from reaching zero. INT32_MIN below is the position that would enter
    // such a loop.
    for (int32_t r : {0, -900}) {
        SCOPED_TRACE(r);
        bench::clear_trace();
        tilt->ready = 1;
        tilt->rotation_steps = r;
        tilt->flip_coord = 1;
        set_xactual(INT32_MIN);
        // The latch event is pending on purpose: with a usable revolution it would confirm the
        // crossing and clear the expectation set below.
        latch_at("tilt", 12345);
        mcpt_axis_records[1].watch.crossing_expected = 1;
        int position = -1;
        EXPECT_EQ(mcpt_get_pos(tilt, &position), 0);
        EXPECT_EQ(position, 0);
        EXPECT_EQ(mcpt_axis_records[1].watch.crossing_expected, 1) << "the check confirms nothing";
        int32_t turns = 5;
        int32_t steps = 5;
        // The split reports the unusable revolution with -1 and still zeroes both outputs, whereas
        // the position query above answers 0 as a success.
        EXPECT_EQ(mcpt_read_turns(tilt, &turns, &steps), -1);
        EXPECT_EQ(turns, 0);
        EXPECT_EQ(steps, 0);
        // Cleared by hand so that the next check can tell whether mcpt_arm_crossing set it. The
        // requested move is 100500 steps long, far more than one turn of 900.
        mcpt_axis_records[1].watch.crossing_expected = 0;
        mcpt_arm_crossing(tilt, 500, -100000);
        EXPECT_EQ(mcpt_axis_records[1].watch.crossing_expected, 0) << "and the decision arms nothing";
        EXPECT_TRUE(bench::trace().empty());
        EXPECT_EQ(tilt->failed, 0);
    }
}

// Step-loss reports over a sequence of latch events on a bounded axis, sensor at 100, R 900 (so a
// deviation of up to 5 is small), tolerance 2.
class StepLoss : public Position {
protected:
    void SetUp() override
    {
        // The base set-up calls init(), so the geometry is filled in afterwards and for both axes,
        // because one test latches them alternately.
        Position::SetUp();
        for (mcpt_dev *dev : {pan, tilt}) {
            dev->rotation_steps = 900;
            dev->sensor_pos = SENSOR;
            dev->max_deviation = 2;
        }
    }
    // Latches each axis at SENSOR + deviation, in turn, and checks.
    void run(const std::vector<std::pair<mcpt_dev *, int32_t>> &events)
    {
        // Order matters: small deviations are counted in a row, and that count is shared by both
        // axes. Each event is checked before the next one overwrites the registers.
        for (const auto &[dev, deviation] : events) {
            latch_at(dev == pan ? "pan" : "tilt", SENSOR + deviation);
            mcpt_check_latch(dev);
        }
    }
    static constexpr int32_t SENSOR = 100;
};

// With tolerance 2 and R 900 the distances fall into bands: up to 2 is silent, 3 to 5 needs a
// second one in a row, 6 to 8 is reported at once as a warning, and from 9 on as an error. The
// leading digit of a log line is its level, 4 for the warning and 3 for the error.
TEST_F(StepLoss, ReportingRules)
{
    struct Case {
        const char *name;
        std::vector<int32_t> deviations;
        std::vector<std::string> logs;
    };
    const Case cases[] = {
        {"small once is silent", {4}, {}},
        {"exactly a 180th of a turn once is silent", {5}, {}},
        {"small twice in a row is reported", {4, 4}, {"4 Tilt position error: 4 usteps off"}},
        {"above a 180th of a turn at once", {6}, {"4 Tilt position error: 6 usteps off"}},
        {"above four tolerances as an error", {9}, {"3 Tilt position error: 9 usteps off"}},
        {"exactly four tolerances as a warning", {8}, {"4 Tilt position error: 8 usteps off"}},
        {"below the sensor counts alike", {-9}, {"3 Tilt position error: 9 usteps off"}},
        {"one within tolerance between resets the count", {4, 1, 4}, {}},
        {"within tolerance is silent", {2, -2, 1}, {}},
        {"a latch on the spot changes nothing", {4, 0, 4}, {"4 Tilt position error: 4 usteps off"}},
        {"the count starts again after a report", {4, 4, 4}, {"4 Tilt position error: 4 usteps off"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bench::logs().clear();
        // The count lives in the controller, not in the axis. Left alone, the single 4 of the
        // first case would pair with the 5 of the second and cause a report there.
        mcpt_controller.deviation_repeat = 0;
        tilt->failed = 0;
        std::vector<std::pair<mcpt_dev *, int32_t>> events;
        for (int32_t d : c.deviations)
            events.push_back({tilt, d});
        run(events);
        EXPECT_EQ(bench::log_lines(), c.logs);
        // A report and the failed mark go together: a deviation that is only counted leaves the
        // axis unmarked.
        EXPECT_EQ(tilt->failed, c.logs.empty() ? 0 : 1);
    }
}

TEST_F(StepLoss, HalfWidthIsSubtractedFromTheDistance)
{
    mcpt_axis_records[1].watch.sensor_half_width = 10;
    // The first two latches lie on the sensor's edges, and 10 - 10 leaves 0. The third lies 3 from
    // the centre, and 3 - 10 gives -7, whose size is above 5 but not above 8, hence one immediate
    // warning that keeps its sign.
    run({{tilt, 10}, {tilt, -10}, {tilt, 3}});
    EXPECT_EQ(bench::log_lines(), (std::vector<std::string>{"4 Tilt position error: -7 usteps off"}));
}

TEST_F(StepLoss, OneRepeatCountForBothAxes)
{
    // Each axis deviates only once, yet the second event completes the pair. The report and the
    // failed mark go to the axis being checked at that moment, here pan.
    run({{tilt, 4}, {pan, 4}});
    EXPECT_EQ(bench::log_lines(), (std::vector<std::string>{"4 Pan position error: 4 usteps off"}));
    EXPECT_EQ(pan->failed, 1);
    EXPECT_EQ(tilt->failed, 0);
}

TEST_F(StepLoss, LatchesAtThe32BitLimitsAreTakenWithinTheTurn)
{
    // -2^31 lies 52 into its turn, 2^31 - 1 lies 847 into its turn.
    tilt->sensor_pos = 52;
    latch_at("tilt", INT32_MIN);
    mcpt_check_latch(tilt);
    tilt->sensor_pos = 847;
    latch_at("tilt", INT32_MAX);
    mcpt_check_latch(tilt);
    // INT32_MAX - 9 lies 838 into its turn, 9 below the sensor at 847. That is more than four
    // tolerances, so it is reported as an error, while the two earlier latches hit the sensor
    // exactly.
    latch_at("tilt", INT32_MAX - 9);
    mcpt_check_latch(tilt);
    EXPECT_EQ(bench::log_lines(), (std::vector<std::string>{"3 Tilt position error: 9 usteps off"}));
}

// On a joined axis the distance is the shorter way round, less the half-width. 880 is 20 below the
// turn's end, so 20 - 10 = 10; 450 gives 450 - 10 = 440; 451 is 449 the other way, giving 439.
// 1810 and -10 first fold to 10 and 890.
TEST_F(StepLoss, JoinedAxisWithTheSensorAtZeroMeasuresAroundTheTurn)
{
    tilt->ends_joined = 1;
    tilt->sensor_pos = 0;
    mcpt_axis_records[1].watch.sensor_half_width = 10;
    struct Case {
        int32_t latch;
        const char *log;  // nullptr: no report
    };
    const Case cases[] = {
        {10, nullptr},
        {890, nullptr},
        {-10, nullptr},
        {1810, nullptr},
        {880, "3 Tilt position error: 10 usteps off"},
        {450, "3 Tilt position error: 440 usteps off"},  // exactly half a turn counts upward
        {451, "3 Tilt position error: 439 usteps off"},
    };
    // The repeat count needs no reset here: each case yields either 0, which leaves the count
    // alone, or a value large enough to be reported at once.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.latch);
        bench::logs().clear();
        latch_at("tilt", c.latch);
        mcpt_check_latch(tilt);
        EXPECT_EQ(bench::log_lines(), c.log ? std::vector<std::string>{c.log} : std::vector<std::string>{});
    }
}

TEST_F(StepLoss, JoinedAxisWithTheSensorElsewhereMeasuresFromTheSensor)
{
    // Homing puts the sensor's centre at sensor_pos: a latch at either edge is no deviation.
    tilt->ends_joined = 1;
    mcpt_axis_records[1].watch.sensor_half_width = 20;
    struct Case {
        int32_t sensor;
        int32_t latch;
        const char *log;
    };
    // Distances cross the turn's end where that is shorter: from 890 to 10 is 20, which the
    // half-width of 20 cancels, and from 890 to 30 is 40, leaving 20 to report.
    const Case cases[] = {
        {300, 320, nullptr},
        {300, 280, nullptr},
        {890, 10, nullptr},  // the upper edge lies past the end of the turn
        {890, 870, nullptr},
        {10, 890, nullptr},  // the lower edge lies below the start of the turn
        {300, 340, "3 Tilt position error: 20 usteps off"},
        {890, 30, "3 Tilt position error: 20 usteps off"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.sensor) + " / " + std::to_string(c.latch));
        bench::logs().clear();
        tilt->sensor_pos = c.sensor;
        latch_at("tilt", c.latch);
        mcpt_check_latch(tilt);
        EXPECT_EQ(bench::log_lines(), c.log ? std::vector<std::string>{c.log} : std::vector<std::string>{});
    }
}

// Either latch flag clears an expected crossing and the count of misses, but only the latched flag
// leads to a read of XLATCH and a comparison. If RAMP_STAT cannot be read, nothing is confirmed.
// If XLATCH cannot be read, the confirmation stands and only the comparison is dropped.
TEST_F(StepLoss, LatchFlagsConfirmAnExpectedCrossing)
{
    struct Case {
        const char *name;
        bool expected;
        uint32_t ramp_stat;
        bool ramp_stat_fails;
        bool xlatch_fails;
        int still_expected;
        bool confirmed;  // missed_triggers cleared
        Trace trace;
    };
    const Case cases[] = {
        {"no flag", true, 0x00, false, false, 1, false, {"tilt R RAMP_STAT"}},
        {"sensor input only", true, 0x03, false, false, 1, false, {"tilt R RAMP_STAT"}},
        {"passed flag alone confirms, compares nothing",
         true,
         RAMP_STAT_PASSED,
         false,
         false,
         0,
         true,
         {"tilt R RAMP_STAT"}},
        {"latched flag confirms and compares",
         true,
         RAMP_STAT_LATCHED,
         false,
         false,
         0,
         true,
         {"tilt R RAMP_STAT", "tilt R XLATCH"}},
        {"passed flag without expectation", false, RAMP_STAT_PASSED, false, false, 0, false, {"tilt R RAMP_STAT"}},
        {"failed RAMP_STAT read is no event", true, RAMP_STAT_LATCHED, true, false, 1, false, {"tilt R RAMP_STAT !"}},
        {"failed XLATCH read compares nothing",
         true,
         RAMP_STAT_LATCHED,
         false,
         true,
         0,
         true,
         {"tilt R RAMP_STAT", "tilt R XLATCH !"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bench::clear_trace();
        bench::logs().clear();
        mcpt_controller.deviation_repeat = 0;
        bench::set_reg("tilt", "RAMP_STAT", c.ramp_stat);
        bench::set_reg("tilt", "XLATCH", SENSOR + 50);  // far off: a comparison would report it
        mcpt_axis_records[1].watch.crossing_expected = c.expected;
        mcpt_axis_records[1].watch.missed_triggers = 2;
        // The argument picks which coming access fails: the first is RAMP_STAT, the second XLATCH.
        if (c.ramp_stat_fails)
            bench::driver().fail_next(1);
        if (c.xlatch_fails)
            bench::driver().fail_next(2);
        mcpt_check_latch(tilt);
        EXPECT_EQ(mcpt_axis_records[1].watch.crossing_expected, c.still_expected);
        EXPECT_EQ(mcpt_axis_records[1].watch.missed_triggers, c.confirmed ? 0u : 2u);
        EXPECT_EQ(bench::trace(), c.trace);
        // Two trace entries mean that XLATCH was asked for, and without a failure its far-off
        // value must yield exactly one report.
        const bool compared = c.trace.size() == 2 && !c.xlatch_fails;
        EXPECT_EQ(bench::logs().size(), compared ? 1u : 0u);
    }
}

// The sensor-crossing decision, written as the loops it is defined by.
bool loop_arms(int64_t start, int64_t target, int64_t s, int64_t r, int64_t h)
{
    int64_t p = start;
    while (p < s)
        p += r;
    if (p > s + r) {
        p %= r;
        if (p < s)
            p += r;
    }
    const int64_t q = p + (target - start);
    return s + 2 * h < p && p < s + r - 2 * h && (q < s - 2 * h || q > s + r + 2 * h);
}

TEST_F(Position, CrossingDecisionExamples)
{
    tilt->rotation_steps = 900;
    tilt->sensor_pos = 100;
    mcpt_axis_records[1].watch.sensor_half_width = 10;
    struct Case {
        int32_t start;
        int32_t target;
        int armed;
    };
    // A half-width of 10 gives bands from 80 to 120 and from 980 to 1020. The limits are strict,
    // so 80 and 1020 do not arm, while 79 and 1021 do.
    const Case cases[] = {
        {500, 80, 0},                 // 80 is not below the sensor's band
        {500, 79, 1},   {110, 0, 0},  // the start is within the band
        {500, 1021, 1},               // past the sensor's next place one turn up
        {500, 1020, 0}, {500, 700, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + " -> " + std::to_string(c.target));
        mcpt_axis_records[1].watch.crossing_expected = 0;
        mcpt_arm_crossing(tilt, c.start, c.target);
        EXPECT_EQ(mcpt_axis_records[1].watch.crossing_expected, c.armed);
    }
    mcpt_axis_records[1].watch.crossing_expected = 1;
    // This move stays between the two bands and would not arm by itself, so the 1 that remains was
    // left in place by the call.
    mcpt_arm_crossing(tilt, 500, 700);
    EXPECT_EQ(mcpt_axis_records[1].watch.crossing_expected, 1) << "the decision never clears";
}

TEST_F(Position, CrossingDecisionMatchesTheLoopsUpToThe32BitLimits)
{
    const int32_t starts[] = {0, 99, 500, -1, -5000, 1000000, INT32_MIN, INT32_MIN + 900, INT32_MAX, INT32_MAX - 900};
    const int32_t offsets[] = {0, 300, -300, 1000, -1000, 4000, -4000};
    // -300 and 2000 lie outside the turn from 0 to 899. Reducing the start by the remainder can
    // then end outside the stretch from s to s + r, and the decision has to agree with the loops
    // there as well.
    const int32_t sensors[] = {0, 100, 850, -300, 2000};
    for (int32_t s : sensors) {
        for (int32_t start : starts) {
            for (int32_t off : offsets) {
                const int64_t target64 = static_cast<int64_t>(start) + off;
                // A target past the 32-bit range cannot be passed to mcpt_arm_crossing, so such
                // pairs, for example INT32_MAX with an offset of 300, are left out.
                if (target64 < INT32_MIN || target64 > INT32_MAX)
                    continue;
                const int32_t target = static_cast<int32_t>(target64);
                SCOPED_TRACE("S " + std::to_string(s) + ": " + std::to_string(start) + " -> " + std::to_string(target));
                tilt->rotation_steps = 900;
                tilt->sensor_pos = s;
                mcpt_axis_records[1].watch.sensor_half_width = 10;
                mcpt_axis_records[1].watch.crossing_expected = 0;
                mcpt_arm_crossing(tilt, start, target);
                EXPECT_EQ(mcpt_axis_records[1].watch.crossing_expected == 1, loop_arms(start, target, s, 900, 10));
            }
        }
    }
}

}  // namespace
