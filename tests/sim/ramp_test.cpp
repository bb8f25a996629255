// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The ramp generator: positioning profiles, halting with VMAX 0 and resuming, targets changed on
// the way, redefining the position, velocity mode and the standstill flag.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "sim_head.h"

using namespace simtest;
using mcpt_sim::accel_usteps;
using mcpt_sim::speed_usteps;

namespace {
struct Sample {
    double t;  // seconds
    double s;  // |speed|
};

// Mean rate of change of |speed| over the samples whose speed lies within (lo, hi), on the rising
// (up) or falling part of the profile.
double slope(const std::vector<Sample> &samples, double lo, double hi, bool up)
{
    // The strict comparison keeps the first of equal maxima, so peak is where the cruise begins.
    // The falling part therefore includes the cruise, and hi must lie below the cruise speed to
    // keep it out.
    size_t peak = 0;
    for (size_t i = 0; i < samples.size(); ++i)
        if (samples[i].s > samples[peak].s)
            peak = i;
    // Only the two outermost samples within the band count; the slope is the line between them,
    // not a fit through all.
    const Sample *first = nullptr, *last = nullptr;
    const size_t from = up ? 0 : peak, to = up ? peak : samples.size();
    for (size_t i = from; i < to; ++i)
        if (samples[i].s > lo && samples[i].s < hi) {
            if (first == nullptr)
                first = &samples[i];
            last = &samples[i];
        }
    // Fewer than two samples give no slope. EXPECT_NEAR fails on NAN, so a ramp too short to be
    // measured cannot pass unnoticed.
    if (first == nullptr || last == first)
        return NAN;
    return std::fabs(last->s - first->s) / (last->t - first->t);
}

// One row of the table: the clock in hertz, then raw register values. The expected speeds and
// accelerations are worked out from these with speed_usteps and accel_usteps. The distance is
// signed and serves as the target itself.
struct ProfileCase {
    const char *name;
    double fclk;
    int32_t v1, a1, amax, dmax, d1, vmax, distance;
};

// Names instead of byte dumps in test listings.
void PrintTo(const ProfileCase &c, std::ostream *os)
{
    *os << c.name;
}

class PositioningProfile : public ::testing::TestWithParam<ProfileCase> {};
}  // namespace

// Records the speed at every step of one move, then reads the cruise speed and the slopes of the
// ramps from the samples.
TEST_P(PositioningProfile, ReachesTheTargetWithTheConfiguredSpeedsAndAccelerations)
{
    const ProfileCase &c = GetParam();
    mcpt_sim::HeadConfig config = mcpt_sim::default_config();
    // The clock has to be in the configuration before the head is built from it.
    config.fclk_hz = c.fclk;
    SimHead head(config);
    // Without motor current the physical position would not follow the steps, and the check
    // against start_physical would fail.
    head.power(PAN);
    head.write(PAN, MCPT_SLOT_V1, c.v1);
    head.write(PAN, MCPT_SLOT_A1, c.a1);
    head.write(PAN, MCPT_SLOT_AMAX, c.amax);
    head.write(PAN, MCPT_SLOT_DMAX, c.dmax);
    head.write(PAN, MCPT_SLOT_D1, c.d1);
    head.write(PAN, MCPT_SLOT_VSTOP, 10);
    head.write(PAN, MCPT_SLOT_VMAX, c.vmax);
    // The physical position need not start at 0, so only its change is compared with the distance.
    const int64_t start_physical = head.physical(PAN);
    head.write(PAN, MCPT_SLOT_XTARGET, c.distance);

    std::vector<Sample> samples;
    // run_until calls the predicate once before the clock moves and again after each 100 us step,
    // so the predicate also does the sampling. The axis is still at rest at first; asking for more
    // than two samples keeps that rest from being taken for the arrival.
    const bool arrived = head.run_until(
        [&] {
            samples.push_back({static_cast<double>(head.now_us()) * 1e-6, std::fabs(head.speed(PAN))});
            return samples.size() > 2 && head.speed(PAN) == 0;
        },
        20000000);
    ASSERT_TRUE(arrived);

    EXPECT_EQ(head.xactual(PAN), c.distance);
    EXPECT_EQ(head.physical(PAN) - start_physical, c.distance);
    const uint32_t rs = static_cast<uint32_t>(head.read(PAN, MCPT_SLOT_RAMP_STAT));
    EXPECT_TRUE(rs & mcpt_sim::RS_POS_REACHED);
    EXPECT_TRUE(rs & mcpt_sim::RS_POSITION_REACHED);

    // For VMAX 30000 this is about 28610 per second at 16 MHz and about 21458 at 12 MHz.
    const double vmax = speed_usteps(config, c.vmax);
    double peak = 0;
    for (const Sample &s : samples)
        peak = std::max(peak, s.s);
    // The margin is so narrow that the axis must really reach its cruise speed. A new row needs a
    // distance long enough for that.
    EXPECT_NEAR(peak, vmax, vmax * 1e-9) << "cruise speed is VMAX * fCLK / 2^24";

    // Below V1 the ramp uses A1 and D1, above it AMAX and DMAX; with V1 = 0 only AMAX and DMAX.
    const double v1 = speed_usteps(config, c.v1);
    // The top of the first phase is V1 if the ramp crosses it, otherwise the cruise speed. In
    // LibraryTable V1 is 536871 against a VMAX of 20000, so the first phase is the whole ramp.
    const double lower_top = c.v1 == 0 ? vmax : std::min(v1, vmax);
    const double a_low = c.v1 == 0 ? accel_usteps(config, c.amax) : accel_usteps(config, c.a1);
    const double d_low = c.v1 == 0 ? accel_usteps(config, c.dmax) : accel_usteps(config, c.d1);
    // The band from 5 to 95 percent leaves out the rest before and after the move, the low speeds
    // around VSTOP and the corner at the top, where the slope changes.
    EXPECT_NEAR(slope(samples, lower_top * 0.05, lower_top * 0.95, true), a_low, a_low * 0.01);
    EXPECT_NEAR(slope(samples, lower_top * 0.05, lower_top * 0.95, false), d_low, d_low * 0.01);
    // Only a ramp that crosses V1 has a second phase. For TwoPhases its band runs from 10500 to
    // 28500 in register values, clear of the corners at V1 and VMAX.
    if (c.v1 != 0 && v1 < vmax) {
        const double a_high = accel_usteps(config, c.amax), d_high = accel_usteps(config, c.dmax);
        EXPECT_NEAR(slope(samples, v1 * 1.05, vmax * 0.95, true), a_high, a_high * 0.01);
        EXPECT_NEAR(slope(samples, v1 * 1.05, vmax * 0.95, false), d_high, d_high * 0.01);
    }
}

// Within the rows that have two phases or V1 = 0, the accelerations that must act differ from
// those that must not, so using the wrong register shows. One row has a negative distance, and the
// last repeats TwoPhases at another clock. The names become part of the test names and may hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Ramps, PositioningProfile,
                         ::testing::Values(
                             // The library's table: every speed lies below V1, so A1 and D1 act.
                             ProfileCase{"LibraryTable", 16e6, kV1, kAccel, kAccel, kAccel, kAccel, 20000, 30000},
                             ProfileCase{"TwoPhases", 16e6, 10000, 40000, 10000, 20000, 60000, 30000, 40000},
                             ProfileCase{"V1ZeroOnlyAmaxDmax", 16e6, 0, 60000, 15000, 5000, 60000, 20000, -25000},
                             ProfileCase{"SlowerClock", 12e6, 10000, 40000, 10000, 20000, 60000, 30000, 40000}),
                         [](const ::testing::TestParamInfo<ProfileCase> &i) { return std::string(i.param.name); });

// Stops a move half-way by VMAX alone and expects mode and target to survive, so that a new VMAX
// is enough to finish it.
TEST(Ramp, VmaxZeroHaltsAPositioningMoveThatALaterVmaxResumes)
{
    SimHead head;
    head.setup_ramp(PAN);
    head.write(PAN, MCPT_SLOT_VMAX, 20000);
    head.write(PAN, MCPT_SLOT_XTARGET, 40000);
    // At about 19070 per second, half a second covers less than 9600 of the 40000, so the halt
    // falls well within the move.
    head.run_us(500000);
    ASSERT_GT(head.xactual(PAN), 0);

    head.write(PAN, MCPT_SLOT_VMAX, 0);
    ASSERT_TRUE(head.run_until([&] { return head.speed(PAN) == 0; }, 100000));
    const int32_t halted_at = head.xactual(PAN);
    EXPECT_LT(halted_at, 40000);
    // Long enough to show any creeping, and longer than the 65.5 ms that the standstill flag takes
    // at 16 MHz.
    head.run_us(200000);
    EXPECT_EQ(head.xactual(PAN), halted_at) << "halted, not creeping";
    EXPECT_TRUE(head.standstill_bit(PAN));
    EXPECT_EQ(head.read(PAN, MCPT_SLOT_RAMPMODE), 0) << "the mode stays";
    EXPECT_EQ(head.read(PAN, MCPT_SLOT_XTARGET), 40000) << "the target stays";

    head.write(PAN, MCPT_SLOT_VMAX, 10000);
    // Both conditions are needed: the speed is still 0 when the wait begins, and the position
    // alone could match before the axis has stopped.
    ASSERT_TRUE(head.run_until([&] { return head.xactual(PAN) == 40000 && head.speed(PAN) == 0; }, 5000000));
    EXPECT_EQ(head.physical(PAN), 40000);
}

TEST(Ramp, VmaxZeroHaltsVelocityModeWithAmaxAndALaterVmaxResumesTheDirection)
{
    SimHead head;
    head.setup_ramp(PAN);
    // DMAX and D1 keep the value 27488 from setup_ramp. A stop that used them would take less than
    // a fifth of the time expected below, so the measurement shows that AMAX acts.
    head.write(PAN, MCPT_SLOT_AMAX, 5000);  // slow enough to measure the stop
    head.write(PAN, MCPT_SLOT_VMAX, 20000);
    // Mode 2 runs toward falling XACTUAL, so the speed is negative from here on.
    head.write(PAN, MCPT_SLOT_RAMPMODE, 2);
    head.run_us(300000);
    const double v = head.speed(PAN);
    ASSERT_NEAR(v, -speed_usteps(head.state->config, 20000), 1e-6);

    head.write(PAN, MCPT_SLOT_VMAX, 0);
    const int64_t t0 = head.now_us();
    // Steps of 10 us keep the error of the measured time well below the 200 us allowed.
    ASSERT_TRUE(head.run_until([&] { return head.speed(PAN) == 0; }, 1000000, 10));
    const double stop_time = static_cast<double>(head.now_us() - t0) * 1e-6;
    // v is negative, so -v divided by the acceleration is the time to reach zero.
    EXPECT_NEAR(stop_time, -v / accel_usteps(head.state->config, 5000), 2e-4);
    EXPECT_EQ(head.read(PAN, MCPT_SLOT_RAMPMODE), 2);

    const int32_t halted_at = head.xactual(PAN);
    head.write(PAN, MCPT_SLOT_VMAX, 5000);
    head.run_us(200000);
    EXPECT_LT(head.xactual(PAN), halted_at) << "resumes toward falling XACTUAL";
}

TEST(Ramp, ANewTargetIsTakenUpAtOnceEvenBehindTheAxis)
{
    SimHead head;
    head.setup_ramp(PAN);
    head.write(PAN, MCPT_SLOT_VMAX, 20000);
    head.write(PAN, MCPT_SLOT_XTARGET, 40000);
    head.run_us(300000);
    const int32_t x = head.xactual(PAN);
    // Makes sure that the next target, 1000, really lies behind the axis.
    ASSERT_GT(x, 3000);

    head.write(PAN, MCPT_SLOT_XTARGET, 1000);
    head.run_us(2000);
    EXPECT_LT(head.speed(PAN), speed_usteps(head.state->config, 20000)) << "brakes at once";
    // The speed also passes through 0 where the axis turns round, so the position has to match as
    // well.
    ASSERT_TRUE(head.run_until([&] { return head.speed(PAN) == 0 && head.xactual(PAN) == 1000; }, 3000000));
    EXPECT_EQ(head.physical(PAN), 1000);

    // A target further on while moving is followed without a stop.
    head.write(PAN, MCPT_SLOT_XTARGET, 5000);
    // In 100 ms the axis covers at most about 1900 of the 4000 to go, so the next target arrives
    // while it is still moving toward 5000.
    head.run_us(100000);
    head.write(PAN, MCPT_SLOT_XTARGET, 9000);
    bool stopped_between = false;
    ASSERT_TRUE(head.run_until(
        [&] {
            // A speed of 0 anywhere but at 9000 means that the axis stopped on the way. This is
            // looked at after every 100 us step.
            if (head.speed(PAN) == 0 && head.xactual(PAN) != 9000)
                stopped_between = true;
            return head.speed(PAN) == 0 && head.xactual(PAN) == 9000;
        },
        3000000));
    EXPECT_FALSE(stopped_between);
}

// XACTUAL is only a count. Writing it shifts the count against the physical position, and later
// moves must keep that shift.
TEST(Ramp, WritingXactualRedefinesThePositionWithoutMoving)
{
    SimHead head;
    head.setup_ramp(TILT);
    const int64_t physical = head.physical(TILT);
    head.write(TILT, MCPT_SLOT_XACTUAL, 12345);
    head.write(TILT, MCPT_SLOT_XTARGET, 12345);
    // XTARGET already equals the new XACTUAL, so a speed now allowed has no distance to cover.
    head.write(TILT, MCPT_SLOT_VMAX, 10000);
    head.run_us(100000);
    EXPECT_EQ(head.read(TILT, MCPT_SLOT_XACTUAL), 12345);
    EXPECT_EQ(head.physical(TILT), physical);

    head.write(TILT, MCPT_SLOT_XTARGET, 12345 - 700);
    ASSERT_TRUE(head.run_until([&] { return head.speed(TILT) == 0 && head.xactual(TILT) == 12345 - 700; }, 2000000));
    // Both counts fall by the same 700, although their values differ.
    EXPECT_EQ(head.physical(TILT), physical - 700);
}

TEST(Ramp, TzerowaitDelaysTheNextStart)
{
    SimHead head;
    head.setup_ramp(PAN);
    // This replaces the short wait of 2 written by setup_ramp, so it has to come after it.
    head.write(PAN, MCPT_SLOT_TZEROWAIT, 16000);  // 1 ms at 16 MHz
    head.write(PAN, MCPT_SLOT_VMAX, 10000);
    head.write(PAN, MCPT_SLOT_XTARGET, 200);
    // The wait runs from the arrival, so the arrival is looked for every 10 us; a coarse step
    // would use up part of the 1 ms.
    ASSERT_TRUE(head.run_until([&] { return head.speed(PAN) == 0 && head.xactual(PAN) == 200; }, 1000000, 10));
    head.write(PAN, MCPT_SLOT_XTARGET, 400);
    EXPECT_TRUE(static_cast<uint32_t>(head.read(PAN, MCPT_SLOT_RAMP_STAT)) & mcpt_sim::RS_TZEROWAIT_ACTIVE);
    head.run_us(800, 10);
    // After 0.8 ms the wait still holds the axis at 200; 1 ms later, at 1.8 ms, it must have
    // started.
    EXPECT_EQ(head.xactual(PAN), 200);
    head.run_us(1000, 10);
    EXPECT_GT(head.xactual(PAN), 200);
}

namespace {
// The parameter is the clock frequency in hertz.
class Standstill : public ::testing::TestWithParam<double> {};
}  // namespace

TEST_P(Standstill, FlagComesTwoToTheTwentiethClocksAfterTheLastStep)
{
    mcpt_sim::HeadConfig config = mcpt_sim::default_config();
    config.fclk_hz = GetParam();
    SimHead head(config);
    head.setup_ramp(PAN);
    EXPECT_TRUE(head.standstill_bit(PAN)) << "at rest after power-on";
    head.write(PAN, MCPT_SLOT_VMAX, 5000);
    head.write(PAN, MCPT_SLOT_XTARGET, 300);
    head.run_us(2000, 10);
    EXPECT_FALSE(head.standstill_bit(PAN)) << "cleared as soon as the motor steps";

    // The delay counts from the last step, not from the moment the speed reads 0, so the time of
    // each change of XACTUAL is noted, to within 10 us.
    int32_t last_x = head.xactual(PAN);
    int64_t last_step_us = head.now_us();
    ASSERT_TRUE(head.run_until(
        [&] {
            if (head.xactual(PAN) != last_x) {
                last_x = head.xactual(PAN);
                last_step_us = head.now_us();
            }
            return head.xactual(PAN) == 300 && head.speed(PAN) == 0;
        },
        2000000, 10));
    const double delay_us = (1 << 20) * 1e6 / GetParam();  // 65.5 ms at 16 MHz
    // Takes off the time already gone since the last step and stops 50 us short of the flag. At 16
    // MHz the delay is 65536 us, so the flag must be clear at 65486 us and set 100 us later.
    head.run_us(static_cast<int64_t>(delay_us) - (head.now_us() - last_step_us) - 50, 10);
    EXPECT_FALSE(head.standstill_bit(PAN));
    head.run_us(100, 10);
    EXPECT_TRUE(head.standstill_bit(PAN));
}

// Two frequencies show that the delay is a number of clocks and not a fixed time: 65.5 ms at 16
// MHz, 87.4 ms at 12 MHz.
INSTANTIATE_TEST_SUITE_P(Clocks, Standstill, ::testing::Values(16e6, 12e6));
