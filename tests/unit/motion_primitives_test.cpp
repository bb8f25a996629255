// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Motion primitives: their exact register sequences, the speed scaling, and the pan axis's choice of
// switch mode while it moves.
#include <gmock/gmock.h>

#include <climits>
#include <string>

#include "bench.h"
#include "device/records.h"
#include "motion/primitives.h"
#include "motion/watch.h"

using bench::Trace;

namespace {

// Pins the register accesses behind the basic motions, in exact order, because callers depend on
// the order as much as on the values. A test presets registers, may make a chosen access fail,
// calls one primitive and compares the recorded trace, in which a trailing exclamation mark stands
// for a failed access. The recorded speed limit in the shared state is checked beside the VMAX
// writes. Choosing the switch mode is the one primitive here that treats the axes differently: pan
// first looks at whether it is moving and how near the sensor it is.
constexpr uint32_t STANDSTILL = 0x80000000u;

class Primitives : public bench::BenchTest {
protected:
    void SetUp() override
    {
        BenchTest::SetUp();
        ASSERT_EQ(init(), 2);
        bench::clear_trace();
    }
};

TEST_F(Primitives, SpeedIsScaledByTheCompensationIn32Bits)
{
    // The written speed is speed * comp / 2048, cut off to a whole number, so 2048 changes
    // nothing, and 500 * 2146 / 2048 = 523.9 becomes 523. The product is held in 32 bits: one step
    // above 2001382 it wraps, and 622 / 2048 gives 0.
    struct Case {
        uint32_t comp;
        uint32_t speed;
        int32_t vmax;
    };
    const Case cases[] = {
        {2048, 500, 500},   {2146, 500, 523},
        {2146, 0, 0},       {2146, 2001382, 2097151},  // 4294965772 / 2048, just below 2^32
        {2146, 2001383, 0},                            // the product wraps to 622
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.comp) + " x " + std::to_string(c.speed));
        bench::clear_trace();
        // Set in every case because init() leaves tilt with a compensation other than 2048; other
        // tests here see 500 written as 523 without setting it.
        tilt->speed_comp = c.comp;
        EXPECT_EQ(mcpt_set_speed(tilt, c.speed), 0);
        EXPECT_EQ(bench::trace(), (Trace{"tilt W VMAX " + std::to_string(c.vmax)}));
        EXPECT_EQ(tilt->shared->vmax, c.vmax);
    }
}

TEST_F(Primitives, SpeedLimitIsRecordedEvenWhenItsWriteFails)
{
    // 900 differs from the requested 0, so the check shows that the record follows the request and
    // not the outcome of the write.
    pan->shared->vmax = 900;
    bench::driver().fail_next();
    EXPECT_EQ(mcpt_set_vmax(pan, 0), -1);
    EXPECT_EQ(pan->shared->vmax, 0);
    EXPECT_EQ(bench::trace(), (Trace{"pan W VMAX 0 !"}));
}

// Only bit 0 of the direction counts: 3 has it set and selects RAMPMODE 1, 2 has it clear and
// selects RAMPMODE 2. The speed is written before the mode in both cases.
TEST_F(Primitives, RunTakesTheLowestDirectionBit)
{
    EXPECT_EQ(mcpt_run(tilt, 3, 500), 0);
    EXPECT_EQ(mcpt_run(tilt, 2, 500), 0);
    EXPECT_EQ(bench::trace(), (Trace{"tilt W VMAX 523", "tilt W RAMPMODE 1", "tilt W VMAX 523", "tilt W RAMPMODE 2"}));
    bench::clear_trace();
    // The accesses run VMAX, then RAMPMODE, so failing the second hits the mode and failing the
    // first hits the speed. Only the mode's result reaches the caller.
    bench::driver().fail_next(2);
    EXPECT_EQ(mcpt_run(tilt, 1, 500), -1) << "the RAMPMODE write decides";
    bench::driver().fail_next(1);
    EXPECT_EQ(mcpt_run(tilt, 1, 500), 0) << "a failed VMAX write does not";
}

// The target is the position read plus the distance, for example 200 - 500 = -300, and it is
// written last, once mode and speed are in place. The sum wraps in 32 bits, so INT32_MAX + 1
// becomes -2147483648. The last argument decides whether the speed is scaled (523) or written as
// given (500).
TEST_F(Primitives, MoveRelSequences)
{
    struct Case {
        const char *name;
        int32_t xactual;
        int32_t distance;
        int compensated;
        Trace trace;
    };
    const Case cases[] = {
        {"compensated",
         200,
         -500,
         1,
         {"tilt R XACTUAL", "tilt W RAMPMODE 0", "tilt W VMAX 523", "tilt W XTARGET -300"}},
        {"unscaled", 200, 500, 0, {"tilt R XACTUAL", "tilt W RAMPMODE 0", "tilt W VMAX 500", "tilt W XTARGET 700"}},
        {"wraps at the upper limit",
         INT32_MAX,
         1,
         0,
         {"tilt R XACTUAL", "tilt W RAMPMODE 0", "tilt W VMAX 500", "tilt W XTARGET -2147483648"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bench::clear_trace();
        bench::set_reg("tilt", "XACTUAL", static_cast<uint32_t>(c.xactual));
        EXPECT_EQ(mcpt_move_rel(tilt, c.distance, 500, c.compensated), 0);
        EXPECT_EQ(bench::trace(), c.trace);
    }
}

// A relative target cannot be formed without the current position, so the failed read ends the
// call before any write, and the recorded speed limit keeps its 77.
TEST_F(Primitives, MoveRelWithoutAKnownStartWritesNothing)
{
    tilt->shared->vmax = 77;
    bench::driver().fail_next();
    EXPECT_EQ(mcpt_move_rel(tilt, -500, 500, 1), -1);
    EXPECT_EQ(bench::trace(), (Trace{"tilt R XACTUAL !"}));
    EXPECT_EQ(tilt->shared->vmax, 77);
}

TEST_F(Primitives, SetPositionStopsRedefinesAndClearsTheLatch)
{
    pan->shared->vmax = 500;
    bench::driver().fail_all = true;
    // The speed limit goes to 0 first, then position and target get the same value, so no distance
    // is left to travel. The closing RAMP_STAT read drops a latch event that belongs to the old
    // coordinates. Unlike the position fold of the status query, this leaves 0 as the recorded
    // speed limit.
    mcpt_set_position(pan, 700);
    EXPECT_EQ(bench::trace(),
              (Trace{"pan W VMAX 0 !", "pan W XACTUAL 700 !", "pan W XTARGET 700 !", "pan R RAMP_STAT !"}))
        << "no access is tested, so failures cut nothing short";
    EXPECT_EQ(pan->shared->vmax, 0);
}

TEST_F(Primitives, SwitchModeOfTheTiltAxisFollowsTheDirection)
{
    EXPECT_EQ(mcpt_set_switch_mode(tilt, 1), 0);
    EXPECT_EQ(mcpt_set_switch_mode(tilt, -1), 0);
    EXPECT_EQ(mcpt_set_switch_mode(tilt, 0), 0);
    EXPECT_EQ(mcpt_set_switch_mode(tilt, 2), 0);
    // Four calls leave only two pairs of accesses: directions 0 and 2 succeed without touching a
    // register. Each mode write is followed by a RAMP_STAT read, whose own failure is ignored,
    // whereas a failed SW_MODE write is returned.
    EXPECT_EQ(bench::trace(),
              (Trace{"tilt W SW_MODE 44", "tilt R RAMP_STAT", "tilt W SW_MODE 284", "tilt R RAMP_STAT"}));
    bench::clear_trace();
    bench::driver().fail_next(1);
    EXPECT_EQ(mcpt_set_switch_mode(tilt, 1), -1);
    bench::driver().fail_next(2);
    EXPECT_EQ(mcpt_set_switch_mode(tilt, 1), 0) << "a failed RAMP_STAT read does not count";
}

TEST_F(Primitives, PanAtStandstillLooksAtNoPosition)
{
    pan->rotation_steps = 900;
    mcpt_axis_records[0].watch.sensor_half_width = 10;
    bench::set_reg("pan", "DRV_STATUS", STANDSTILL);
    EXPECT_EQ(mcpt_set_switch_mode(pan, -1), 0);
    // The trace holds no XACTUAL read: at standstill pan takes the mode for its direction, the
    // same value as tilt, without asking where it is.
    EXPECT_EQ(bench::trace(), (Trace{"pan R DRV_STATUS", "pan W SW_MODE 284", "pan R RAMP_STAT"}));
}

TEST_F(Primitives, PanMovingBesideTheSensorSwitchesLatchingOff)
{
    pan->rotation_steps = 900;
    mcpt_axis_records[0].watch.sensor_half_width = 10;
    bench::set_reg("pan", "XACTUAL", 15);
    // With latching off no flag could confirm this crossing, so an expectation left standing would
    // later count as a missed trigger. The call therefore has to withdraw it.
    mcpt_axis_records[0].watch.crossing_expected = 1;
    EXPECT_EQ(mcpt_set_switch_mode(pan, 1), 0);
    // The first RAMP_STAT read is the latch check that comes with each position read; the second
    // follows the mode write.
    EXPECT_EQ(bench::trace(),
              (Trace{"pan R DRV_STATUS", "pan R XACTUAL", "pan R RAMP_STAT", "pan W SW_MODE 0", "pan R RAMP_STAT"}));
    EXPECT_EQ(mcpt_axis_records[0].watch.crossing_expected, 0);
    EXPECT_TRUE(bench::logs().empty());
}

TEST_F(Primitives, FailedDrvStatusReadCountsAsMoving)
{
    pan->rotation_steps = 900;
    mcpt_axis_records[0].watch.sensor_half_width = 10;
    // The register does say standstill, so only the failed read can lead to the position being
    // considered and, at 5 steps from the sensor, to latching being switched off.
    bench::set_reg("pan", "DRV_STATUS", STANDSTILL);
    bench::set_reg("pan", "XACTUAL", 5);
    bench::driver().fail_next();
    EXPECT_EQ(mcpt_set_switch_mode(pan, 1), 0);
    EXPECT_EQ(bench::written("pan", "SW_MODE"), (std::vector<int32_t>{0}));
    EXPECT_EQ(bench::log_lines(), (std::vector<std::string>{"6 Failed to get DRV_STATUS"}));
}

TEST_F(Primitives, PanNearSensorBandIsMeasuredAroundTheTurnFromTheSensor)
{
    // Sensor half-width 10, so the band reaches 20 either side (strictly); R 900. Host positions.
    struct Case {
        const char *name;
        int32_t sensor;
        int flip;
        int32_t host;
        bool near;
    };
    // The distance is the shorter way round and must be below 20: from sensor 0, 881 is 19 away
    // and 880 is 20. The sensor position is a raw one, so with the axis flipped a sensor at 300
    // appears to the host at 600, which makes 610 near and 300 far.
    const Case cases[] = {
        {"sensor at 0: just above", 0, 0, 19, true},
        {"sensor at 0: band edge above", 0, 0, 20, false},
        {"sensor at 0: band edge below", 0, 0, 880, false},
        {"sensor at 0: just below", 0, 0, 881, true},
        {"sensor at 0, flipped: just above", 0, 1, 19, true},
        {"sensor at 0, flipped: band edge below", 0, 1, 880, false},
        {"sensor at 0, flipped: just below", 0, 1, 881, true},
        {"sensor at 300: below it", 300, 0, 281, true},
        {"sensor at 300: band edge below", 300, 0, 280, false},
        {"sensor at 300: above it", 300, 0, 319, true},
        {"sensor at 300: far from it", 300, 0, 100, false},
        {"sensor at 300: opposite", 300, 0, 890, false},
        {"sensor at 890: across the end of the turn", 890, 0, 5, true},
        {"sensor at 300, flipped: mirrored place", 300, 1, 610, true},
        {"sensor at 300, flipped: raw place is not near", 300, 1, 300, false},
    };
    pan->rotation_steps = 900;
    mcpt_axis_records[0].watch.sensor_half_width = 10;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The check below expects exactly one SW_MODE write, so writes of earlier cases must be
        // gone.
        bench::clear_trace();
        pan->sensor_pos = c.sensor;
        pan->flip_coord = c.flip;
        // Undoes the flip so that the table can speak in host positions. The flipped rows do not
        // use host 0, so the raw value stays within one turn.
        const int32_t raw = c.flip ? 900 - c.host : c.host;
        bench::set_reg("pan", "XACTUAL", static_cast<uint32_t>(raw));
        EXPECT_EQ(mcpt_set_switch_mode(pan, 1), 0);
        EXPECT_EQ(bench::written("pan", "SW_MODE"),
                  (std::vector<int32_t>{c.near ? MCPT_SW_MODE_OFF : MCPT_SW_MODE_LATCH_POS}));
    }
}

}  // namespace
