// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The move commands: their exact writes, targets, switch modes, crossing supervision, failures with
// their messages, and the axis lock left free on every path.
#include <gmock/gmock.h>
#include <semaphore.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "bench.h"
#include "device/records.h"
#include "motion/primitives.h"
#include "motion/watch.h"

using bench::Dir;
using bench::Trace;

namespace {

// Speed passed to the commands whose exact writes are checked. The register receives the
// compensated value, 523, so expected traces must not look for 500.
constexpr uint32_t SPEED = 500;  // VMAX 523 with the default compensation
const std::string VMAX_LINE = "tilt W VMAX 523";

// The tests change the tilt axis directly and read its watch state from mcpt_axis_records[1], so
// that index has to stay the tilt axis.
class Moves : public bench::BenchTest {
protected:
    void SetUp() override
    {
        BenchTest::SetUp();
        // A fatal failure here skips the test body, so no test runs on a half-initialised bench.
        // The trace is cleared afterwards because many tests compare it whole, and setup traffic
        // would break the match.
        ASSERT_EQ(init(), 2);
        bench::clear_trace();
    }
    // The tilt axis bounded to 0..600 within a turn of 900, sensor at 100.
    void bounded()
    {
        // Leaves flip_coord alone, so a test that mirrors the axis has to set that field itself
        // for each case.
        tilt->ends_joined = 0;
        tilt->rotation_steps = 900;
        tilt->min_pos = 0;
        tilt->max_pos = 600;
        tilt->sensor_pos = 100;
    }
    // The tilt axis turning endlessly, a turn of r.
    void joined(int32_t r)
    {
        // Leaves the travel limits as they are. Joined axes ignore them, so stale limits do not
        // affect the targets.
        tilt->ends_joined = 1;
        tilt->rotation_steps = r;
    }
    // Places the value in the simulated register without adding a trace entry, so a test can
    // position the motor and still compare the exact trace. The cast keeps the bit pattern of a
    // negative position.
    static void set_xactual(int32_t x) { bench::set_reg("tilt", "XACTUAL", static_cast<uint32_t>(x)); }
    static std::vector<int32_t> xtarget() { return bench::written("tilt", "XTARGET"); }
    static std::vector<int32_t> sw_mode() { return bench::written("tilt", "SW_MODE"); }
};

// XTARGET has to come last: ramp mode, speed and switch latching must be in place before the motor
// gets a new place to go. Here 500 + 50 gives 550, inside the 0..600 travel.
TEST_F(Moves, MoveDistWritesItsStepsInOrder)
{
    bounded();
    set_xactual(500);
    EXPECT_EQ(mcpt_move_dist(tilt, 50, SPEED), 0);
    EXPECT_EQ(bench::trace(), (Trace{"tilt W RAMPMODE 0", VMAX_LINE, "tilt R XACTUAL", "tilt W SW_MODE 44",
                                     "tilt R RAMP_STAT", "tilt W XTARGET 550"}));
    // The shared copy holds the compensated speed that was written to the chip, not the 500 that
    // was asked for.
    EXPECT_EQ(tilt->shared->vmax, 523);
    EXPECT_EQ(mcpt_axis_records[1].watch.move_started, 1);
    // One successful take and a final value of 1 show that the lock was held once for the whole
    // command and given back.
    EXPECT_EQ(bench::calls().sem_trywait, 1);
    EXPECT_EQ(sem_value(tilt), 1);
}

// The target is position plus distance, with the distance negated on a flipped axis, then clamped
// if the axis is bounded. From 500, a distance of 300 gives 800 and is cut to 600; flipped, it
// gives 500 - 300 = 200. The latch mode follows the sign of the raw distance, and zero counts as
// positive.
TEST_F(Moves, MoveDistTargets)
{
    struct Case {
        const char *name;
        int joined;
        int flip;
        int32_t distance;
        int32_t target;
        int32_t mode;
    };
    const Case cases[] = {
        {"clamped to the upper limit", 0, 0, 300, 600, MCPT_SW_MODE_LATCH_POS},
        {"clamped to the lower limit", 0, 0, -900, 0, MCPT_SW_MODE_LATCH_NEG},
        {"no distance counts as positive", 0, 0, 0, 500, MCPT_SW_MODE_LATCH_POS},
        {"flipped", 0, 1, 300, 200, MCPT_SW_MODE_LATCH_NEG},
        {"flipped negative", 0, 1, -50, 550, MCPT_SW_MODE_LATCH_POS},
        {"joined ends are never clamped", 1, 0, 300, 800, MCPT_SW_MODE_LATCH_POS},
        {"joined ends, far below", 1, 0, -2000, -1500, MCPT_SW_MODE_LATCH_NEG},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bench::clear_trace();
        bounded();
        // Overrides only the joined flag, so the 0..600 limits stay set and the joined rows prove
        // that they are ignored: 800 and -1500 both go out unchanged.
        tilt->ends_joined = c.joined;
        tilt->flip_coord = c.flip;
        set_xactual(500);
        EXPECT_EQ(mcpt_move_dist(tilt, c.distance, SPEED), 0);
        EXPECT_EQ(xtarget(), (std::vector<int32_t>{c.target}));
        EXPECT_EQ(sw_mode(), (std::vector<int32_t>{c.mode}));
        EXPECT_EQ(mcpt_axis_records[1].watch.move_started, 1);
    }
}

TEST_F(Moves, BoundedTargetsAreClampedWithoutWrapping)
{
    // Near the 32-bit limit the sum must not wrap round to the lower travel limit.
    bounded();
    tilt->max_pos = INT32_MAX - 10;
    tilt->min_pos = INT32_MIN + 10;
    set_xactual(INT32_MAX - 20);
    // Wanted is INT32_MAX + 80, which does not fit in 32 bits, so the clamp has to work on a wider
    // sum.
    EXPECT_EQ(mcpt_move_dist(tilt, 100, SPEED), 0);
    set_xactual(INT32_MIN + 20);
    // Wrapped to 32 bits, this sum would be 20, which lies inside the limits and would pass the
    // clamp as an ordinary target. The trace is not cleared between the two moves, so both targets
    // are compared together below.
    EXPECT_EQ(mcpt_move_dist(tilt, INT32_MIN, SPEED), 0);
    EXPECT_EQ(xtarget(), (std::vector<int32_t>{INT32_MAX - 10, INT32_MIN + 10}));
}

TEST_F(Moves, CrossingIsSupervisedFromSpeed21)
{
    // Bounded, sensor at 100 with half-width 10: a move from 500 to 0 passes it.
    struct Case {
        uint32_t speed;
        int32_t distance;
        int armed;
    };
    // The sensor zone is 90..110. The move of -50 ends at 450 and never reaches it, so even speed
    // 1000 arms nothing. That row follows an armed one, so it also shows that a new move clears
    // the old flag.
    const Case cases[] = {{20, -500, 0}, {21, -500, 1}, {1000, -500, 1}, {1000, -50, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.speed) + " by " + std::to_string(c.distance));
        bounded();
        mcpt_axis_records[1].watch.sensor_half_width = 10;
        set_xactual(500);
        EXPECT_EQ(mcpt_move_dist(tilt, c.distance, c.speed), 0);
        EXPECT_EQ(mcpt_axis_records[1].watch.crossing_expected, c.armed);
    }
}

// The destination is first placed in the turn that holds the current position, then moved by a
// whole turn if the letter or the shorter way asks for it, and clamped last on a bounded axis.
TEST_F(Moves, MoveDestPlacesTheDestinationInATurn)
{
    struct Case {
        const char *name;
        int joined;
        int32_t r;
        // Joined rows pass 0 here and still reach targets such as 220 and 400, because limits do
        // not apply to them.
        int32_t max_pos;
        int flip;
        int32_t xactual;
        int32_t destination;
        char letter;
        int32_t target;
        // Positive only if the unclamped target lies above the position. Equal counts as negative,
        // unlike a zero distance in mcpt_move_dist.
        int32_t mode;
    };
    const int32_t POS = MCPT_SW_MODE_LATCH_POS;
    const int32_t NEG = MCPT_SW_MODE_LATCH_NEG;
    // From 40 to 240 is 200 up but 160 down, so the target is 40 - 160 = -120. Position -100 lies
    // in the turn -360..-1, where 300 becomes -60; that is above -100, so 'n' goes one turn lower
    // to -420. Flipped, host 100 is raw 360 - 100 = 260 and the letters swap. In the last row, 320
    // becomes 680 in the second turn, above 650, so the mode is positive although the clamped
    // target 600 lies below.
    const Case cases[] = {
        {"shorter way across the end", 1, 360, 0, 0, 40, 240, 0, -120, NEG},
        {"exactly half a turn up stays in the turn", 1, 360, 0, 0, 40, 220, 0, 220, POS},
        {"exactly half a turn down stays in the turn", 1, 360, 0, 0, 220, 40, 0, 40, NEG},
        {"shorter way across the start", 1, 360, 0, 0, 300, 20, 0, 380, POS},
        {"p into the next turn", 1, 360, 0, 0, 200, 40, 'p', 400, POS},
        {"n into the previous turn", 1, 360, 0, 0, 200, 280, 'n', -80, NEG},
        {"p to where it stands goes nowhere", 1, 360, 0, 0, 200, 200, 'p', 200, NEG},
        {"n from a negative turn", 1, 360, 0, 0, -100, 300, 'n', -420, NEG},
        {"from the second turn", 1, 360, 0, 0, 400, 50, 0, 410, POS},
        {"other letters take the shorter way", 1, 360, 0, 0, 40, 240, 'x', -120, NEG},
        {"flipped: host 100 p is raw 260 n", 1, 360, 0, 1, 200, 100, 'p', -100, NEG},
        {"flipped: host 100 n is raw 260 p", 1, 360, 0, 1, 200, 100, 'n', 260, POS},
        {"bounded: no shorter way", 0, 360, 1000, 0, 40, 300, 0, 300, POS},
        {"bounded: p clamped", 0, 360, 300, 0, 200, 40, 'p', 300, POS},
        {"bounded: direction taken before clamping", 0, 360, 600, 0, 650, 320, 0, 600, POS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bench::clear_trace();
        tilt->ends_joined = c.joined;
        tilt->rotation_steps = c.r;
        tilt->min_pos = -1000;
        tilt->max_pos = c.max_pos;
        tilt->flip_coord = c.flip;
        set_xactual(c.xactual);
        EXPECT_EQ(mcpt_move_dest(tilt, c.destination, SPEED, c.letter), 0);
        EXPECT_EQ(xtarget(), (std::vector<int32_t>{c.target}));
        EXPECT_EQ(sw_mode(), (std::vector<int32_t>{c.mode}));
    }
}

// The command reads XACTUAL once for the motor position and once more when it splits the position
// into turns. The failure table below counts on both reads, at transfers 3 and 4.
TEST_F(Moves, MoveDestReadsThePositionTwice)
{
    joined(360);
    set_xactual(40);
    EXPECT_EQ(mcpt_move_dest(tilt, 240, SPEED, 0), 0);
    EXPECT_EQ(bench::trace(), (Trace{"tilt W RAMPMODE 0", VMAX_LINE, "tilt R XACTUAL", "tilt R XACTUAL",
                                     "tilt W SW_MODE 284", "tilt R RAMP_STAT", "tilt W XTARGET -120"}));
    EXPECT_EQ(mcpt_axis_records[1].watch.move_started, 1);
}

TEST_F(Moves, MoveDestOutsideTheTurnIsRefusedUntouched)
{
    bounded();
    set_xactual(40);
    mcpt_axis_records[1].watch.crossing_expected = 1;
    mcpt_axis_records[1].watch.move_started = 1;
    // With a turn of 900 the valid places are 0..899, so -1 and 900 are the nearest refused
    // values. The check comes before the lock and before any register access, so a running move
    // keeps its target and its watch state.
    for (int32_t destination : {INT32_MAX, INT32_MIN, -1, 900}) {
        SCOPED_TRACE(destination);
        for (char letter : {'p', 'n', ' '})
            EXPECT_EQ(mcpt_move_dest(tilt, destination, SPEED, letter), MCPT_ERR_INVALID);
    }
    EXPECT_TRUE(bench::trace().empty());
    EXPECT_EQ(bench::calls().sem_trywait, 0);
    EXPECT_EQ(mcpt_axis_records[1].watch.crossing_expected, 1) << "the running move's supervision is left alone";
    EXPECT_EQ(mcpt_axis_records[1].watch.move_started, 1);
    EXPECT_EQ(mcpt_move_dest(tilt, 899, SPEED, 'p'), 0) << "the last step of the turn is a place";
}

// With no positive turn length the range check does not refuse 240. The split then gives up before
// its own XACTUAL read, hence a single read in the trace. Ramp mode and speed are already written
// by then, but no target follows.
TEST_F(Moves, MoveDestWithoutARevolutionFailsAtTheTurnSplit)
{
    for (int32_t r : {0, -360}) {
        SCOPED_TRACE(r);
        bench::clear_trace();
        bench::logs().clear();
        joined(r);
        set_xactual(40);
        EXPECT_EQ(mcpt_move_dest(tilt, 240, SPEED, 'p'), MCPT_ERR_REGISTER);
        EXPECT_EQ(bench::trace(), (Trace{"tilt W RAMPMODE 0", VMAX_LINE, "tilt R XACTUAL"}));
        EXPECT_EQ(bench::log_lines(), (std::vector<std::string>{"3 Failed to get position"}));
        EXPECT_EQ(sem_value(tilt), 1);
    }
}

// The sign, after mirroring, chooses the direction: ramp mode 1 with positive latching, or 2 with
// negative. VMAX gets the magnitude alone. Ramp mode is written last, after speed and latching are
// set.
TEST_F(Moves, MoveContRunsAtTheSpeedsMagnitude)
{
    struct Case {
        int flip;
        int32_t speed;
        Trace trace;
    };
    const Case cases[] = {
        {0, -300, {"tilt W VMAX 314", "tilt W SW_MODE 284", "tilt R RAMP_STAT", "tilt W RAMPMODE 2"}},
        {1, -300, {"tilt W VMAX 314", "tilt W SW_MODE 44", "tilt R RAMP_STAT", "tilt W RAMPMODE 1"}},
        {0, 300, {"tilt W VMAX 314", "tilt W SW_MODE 44", "tilt R RAMP_STAT", "tilt W RAMPMODE 1"}},
        {1, INT32_MIN, {"tilt W VMAX 0", "tilt W SW_MODE 44", "tilt R RAMP_STAT", "tilt W RAMPMODE 1"}},
    };
    // The last row: mirrored, the lowest speed runs positive (2^31 x 2146 wraps to VMAX 0).
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.flip) + " / " + std::to_string(c.speed));
        bench::clear_trace();
        tilt->flip_coord = c.flip;
        // Both flags are raised first, so the checks below prove that the command clears them
        // rather than finding them already 0.
        mcpt_axis_records[1].watch.move_started = 1;
        mcpt_axis_records[1].watch.crossing_expected = 1;
        EXPECT_EQ(mcpt_move_cont(tilt, c.speed), 0);
        EXPECT_EQ(bench::trace(), c.trace);
        EXPECT_EQ(mcpt_axis_records[1].watch.move_started, 0) << "a continuous move is never supervised";
        EXPECT_EQ(mcpt_axis_records[1].watch.crossing_expected, 0);
    }
}

// Zero has no direction, so the command returns success without taking the lock or writing a
// register. It still drops the watch state of an earlier move, and it does not stop the motor.
TEST_F(Moves, MoveContAtZeroLogsAndTouchesNothing)
{
    mcpt_axis_records[1].watch.move_started = 1;
    mcpt_axis_records[1].watch.motion_seen = 1;
    mcpt_axis_records[1].watch.crossing_expected = 1;
    EXPECT_EQ(mcpt_move_cont(tilt, 0), 0);
    EXPECT_EQ(bench::log_lines(), (std::vector<std::string>{"3 MOVE_CONT undefined @ 0 ustep/s"}));
    EXPECT_TRUE(bench::trace().empty());
    EXPECT_EQ(bench::calls().sem_trywait, 0);
    // The flags were each set to 1 above, so a sum of 0 shows that all three were cleared.
    EXPECT_EQ(mcpt_axis_records[1].watch.move_started + mcpt_axis_records[1].watch.motion_seen +
                  mcpt_axis_records[1].watch.crossing_expected,
              0);
}

// Stopping writes speed 0 and nothing else, so ramp mode and target stay in the chip. Crossing
// supervision ends, while move_started and motion_seen survive the stop.
TEST_F(Moves, MoveStopHaltsAndKeepsTheMoveState)
{
    tilt->shared->vmax = 523;
    mcpt_axis_records[1].watch.move_started = 1;
    mcpt_axis_records[1].watch.motion_seen = 1;
    mcpt_axis_records[1].watch.crossing_expected = 1;
    EXPECT_EQ(mcpt_move_stop(tilt), 0);
    EXPECT_EQ(bench::trace(), (Trace{"tilt W VMAX 0"}));
    EXPECT_EQ(tilt->shared->vmax, 0);
    EXPECT_EQ(mcpt_axis_records[1].watch.crossing_expected, 0);
    EXPECT_EQ(mcpt_axis_records[1].watch.move_started, 1);
    EXPECT_EQ(mcpt_axis_records[1].watch.motion_seen, 1);
}

TEST_F(Moves, AFailingStepEndsTheCommandWithItsMessageAndFreesTheLock)
{
    using Command = std::function<int(mcpt_dev *)>;
    const Command dist = [](mcpt_dev *d) { return mcpt_move_dist(d, -500, SPEED); };
    const Command dest = [](mcpt_dev *d) { return mcpt_move_dest(d, 40, SPEED, 'n'); };
    const Command cont = [](mcpt_dev *d) { return mcpt_move_cont(d, 300); };
    const Command stop = [](mcpt_dev *d) { return mcpt_move_stop(d); };
    struct Case {
        const char *name;
        Command command;
        const char *reg;
        Dir dir;
        // Counts every transfer, not just those to reg. It is needed for mcpt_move_dest, which
        // reads XACTUAL twice: failing the register itself would always hit the first read.
        int nth;  // fail only the nth transfer (0: every transfer to the register)
        const char *message;
        size_t failed_at;  // 1-based place of the failed transfer
        // The RAMP_STAT read follows even when the SW_MODE write failed, so those rows have one
        // transfer more than failed_at.
        size_t transfers;  // all transfers (a switch mode is followed by its RAMP_STAT read)
    };
    const Case cases[] = {
        {"dist RAMPMODE", dist, "RAMPMODE", Dir::Write, 0, "Failed to set rampmode", 1, 1},
        {"dist VMAX", dist, "VMAX", Dir::Write, 0, "Failed to set move speed", 2, 2},
        {"dist XACTUAL", dist, "XACTUAL", Dir::Read, 0, "Failed to get motor position", 3, 3},
        {"dist SW_MODE", dist, "SW_MODE", Dir::Write, 0, "Failed to start motor movement", 4, 5},
        {"dist XTARGET", dist, "XTARGET", Dir::Write, 0, "Failed to set motor target destination", 6, 6},
        {"dest RAMPMODE", dest, "RAMPMODE", Dir::Write, 0, "Failed to set rampmode", 1, 1},
        {"dest VMAX", dest, "VMAX", Dir::Write, 0, "Failed to set move speed", 2, 2},
        {"dest XACTUAL", dest, "XACTUAL", Dir::Read, 3, "Failed to get motor position", 3, 3},
        {"dest turn split", dest, "XACTUAL", Dir::Read, 4, "Failed to get position", 4, 4},
        {"dest SW_MODE", dest, "SW_MODE", Dir::Write, 0, "Failed to start motor movement", 5, 6},
        {"dest XTARGET", dest, "XTARGET", Dir::Write, 0, "Failed to set motor target destination", 7, 7},
        {"cont VMAX", cont, "VMAX", Dir::Write, 0, "Failed to set move speed", 1, 1},
        {"cont SW_MODE", cont, "SW_MODE", Dir::Write, 0, "Failed to start motor movement", 2, 3},
        {"cont RAMPMODE", cont, "RAMPMODE", Dir::Write, 0, "Failed to set rampmode", 4, 4},
        {"stop VMAX", stop, "VMAX", Dir::Write, 0, "Failed to stop motor movement", 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the fault, log and call counts of the previous row, so the semaphore counts of 1
        // below belong to this command alone.
        bench::reset();
        ASSERT_EQ(init(), 2);
        joined(360);
        set_xactual(200);
        if (c.nth > 0)
            bench::driver().fail_next(c.nth);
        else
            bench::driver().fail_addr[bench::address("tilt", c.reg)] = c.dir;
        EXPECT_EQ(c.command(tilt), MCPT_ERR_REGISTER);
        EXPECT_EQ(bench::log_lines(), (std::vector<std::string>{std::string("3 ") + c.message}));
        const Trace trace = bench::trace();
        ASSERT_EQ(trace.size(), c.transfers) << "nothing after the failed step";
        // A failed transfer ends in " !" in the trace. The comparison checks both ways: the
        // expected entry carries the mark and no other does.
        for (size_t i = 0; i < trace.size(); ++i)
            EXPECT_EQ(trace[i].substr(trace[i].size() - 2) == " !", i + 1 == c.failed_at) << trace[i];
        // Holds even when only the final XTARGET or RAMPMODE write fails, so a failed command
        // leaves no move marked as started.
        EXPECT_EQ(mcpt_axis_records[1].watch.move_started, 0);
        EXPECT_EQ(bench::calls().sem_trywait, 1);
        EXPECT_EQ(bench::calls().sem_post, 1);
        EXPECT_EQ(sem_value(tilt), 1);
    }
}

TEST_F(Moves, BadHandlesTouchNothing)
{
    // A copy equal in every field is still refused, so a handle is judged by which object it
    // points to, not by its contents.
    mcpt_dev foreign = *tilt;
    mcpt_axis_records[1].watch.crossing_expected = 1;
    for (mcpt_dev *dev : {static_cast<mcpt_dev *>(nullptr), &foreign}) {
        EXPECT_EQ(mcpt_move_dist(dev, 10, SPEED), MCPT_ERR_INVALID);
        EXPECT_EQ(mcpt_move_dest(dev, 10, SPEED, 'p'), MCPT_ERR_INVALID);
        // The handle is checked before the zero speed: a bad handle gets the error, with no log
        // line and no change to the watch state.
        EXPECT_EQ(mcpt_move_cont(dev, 0), MCPT_ERR_INVALID);
        EXPECT_EQ(mcpt_move_cont(dev, 10), MCPT_ERR_INVALID);
        EXPECT_EQ(mcpt_move_stop(dev), MCPT_ERR_INVALID);
    }
    EXPECT_TRUE(bench::trace().empty());
    EXPECT_TRUE(bench::logs().empty());
    EXPECT_EQ(bench::calls().sem_trywait, 0);
    EXPECT_EQ(mcpt_axis_records[1].watch.crossing_expected, 1);
}

}  // namespace
