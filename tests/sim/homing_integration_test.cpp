// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The real library homes both axes on the simulated head: from starts on the sensor, beside it on
// either side and (tilt) near an end stop. Afterwards the sensor's centre reads as SensorPos (pan 0,
// tilt 12800: the example key file) and a move to a host position puts the physical axis there.
#include <cmath>
#include <string>

#include "integration.h"

using namespace simtest;
using mcpt_sim::Axis;

namespace {
struct HomeCase {
    const char *name;
    int64_t pan_start;
    int64_t tilt_start;
};
void PrintTo(const HomeCase &c, std::ostream *os)
{
    *os << c.name;
}

const HomeCase kStarts[] = {
    {"OnTheSensor", 0, 0},
    {"OnTheSensorNearItsEdges", 500, -500},
    {"BesideTheNegativeSide", -3000, -3000},
    {"BesideThePositiveSide", 3000, 3000},
    {"PanHalfATurnAwayTiltNearTheLowerEndStop", 25600, -13200},
    {"PanAlmostATurnAwayTiltNearTheUpperEndStop", -50000, 13250},
};

class Homing : public HeadTest, public ::testing::WithParamInterface<HomeCase> {};
}  // namespace

TEST_P(Homing, FindsTheSensorCentreAndMovesToHostPositions)
{
    const HomeCase &c = GetParam();
    start("[Pan]\nStart=" + std::to_string(c.pan_start) + "\n[Tilt]\nStart=" + std::to_string(c.tilt_start) + "\n");
    ASSERT_EQ(home(), 0);
    EXPECT_TRUE(logs_containing("Failed").empty());

    for (Axis axis : {Axis::Pan, Axis::Tilt}) {
        mcpt_dev *dev = axis == Axis::Pan ? pan : tilt;
        SCOPED_TRACE(axis == Axis::Pan ? "pan" : "tilt");
        int status = 0, motion = 0;
        mcpt_get_stat(dev, &status, &motion);
        EXPECT_EQ(status, MCPT_STATUS_OK);
        EXPECT_EQ(motion, MCPT_MOTION_STOPPED);
        EXPECT_EQ(host_pos(dev), axis == Axis::Pan ? 0 : 12800) << "SensorPos";
        const mcpt_sim::PhysicalState p = phys(axis);
        // The sequences take the standstill point after the soft stop beyond the exit edge as
        // reference, so the reference lies at most that overshoot from the sensor's centre.
        EXPECT_LE(std::llabs(axis_distance(p, p.physical, p.sensor_centre)), homing_overshoot());
    }

    // Moves to host positions land where the reference says, to the microstep: tilt up to
    // 12800 + 6000, then below the sensor into the lower half of its travel.
    const int64_t pan_ref = phys(Axis::Pan).physical, tilt_ref = phys(Axis::Tilt).physical;
    ASSERT_EQ(mcpt_move_dest(pan, 12800, 10000, 'p'), 0);
    ASSERT_EQ(mcpt_move_dest(tilt, 18800, 8000, 0), 0);
    EXPECT_EQ(wait_stopped(pan), MCPT_STATUS_OK);
    EXPECT_EQ(wait_stopped(tilt), MCPT_STATUS_OK);
    EXPECT_NEAR(static_cast<double>(phys(Axis::Pan).physical - pan_ref), 12800, 2);
    EXPECT_NEAR(static_cast<double>(phys(Axis::Tilt).physical - tilt_ref), 6000, 2);
    EXPECT_EQ(host_pos(pan), 12800);
    EXPECT_EQ(host_pos(tilt), 18800);

    // Back across the sensor (pan the shorter way) and the supervision stays content.
    ASSERT_EQ(mcpt_move_dest(pan, 51200 - 6400, 20000, 0), 0);
    ASSERT_EQ(mcpt_move_dest(tilt, 6400, 20000, 0), 0);
    EXPECT_EQ(wait_stopped(pan), MCPT_STATUS_OK);
    EXPECT_EQ(wait_stopped(tilt), MCPT_STATUS_OK);
    const mcpt_sim::PhysicalState pp = phys(Axis::Pan);
    EXPECT_NEAR(static_cast<double>(axis_distance(pp, pp.physical, pan_ref)), -6400, 2);
    EXPECT_NEAR(static_cast<double>(phys(Axis::Tilt).physical - tilt_ref), -6400, 2);
    EXPECT_EQ(host_pos(tilt), 6400);
    EXPECT_TRUE(logs_containing("position error").empty());
}

INSTANTIATE_TEST_SUITE_P(Starts, Homing, ::testing::ValuesIn(kStarts),
                         [](const ::testing::TestParamInfo<HomeCase> &i) { return std::string(i.param.name); });

TEST_F(HeadTest, SensorElsewhereReadsAsItsConfiguredSensorPos)
{
    // The tilt sensor sits at physical 4000, above the middle of the travel, and the key file says
    // so: with the travel 0..25600 spanning physical -12800..12800, it lies at 16800. After homing
    // the axis stands there and reads 16800. (The end stop leaves room for the 12500-step measuring
    // move of homing, which starts beside the sensor and is not clamped to the travel limits.)
    start("[Tilt]\nSensorCentre=4000\nStart=-2000\nEndStopMax=20000\n", {"TiltMotorBackend.SensorPos=16800"});
    ASSERT_EQ(home(), 0);
    EXPECT_EQ(host_pos(tilt), 16800);
    const mcpt_sim::PhysicalState p = phys(Axis::Tilt);
    EXPECT_LE(std::llabs(p.physical - 4000), homing_overshoot());
    ASSERT_EQ(mcpt_move_dest(tilt, 13800, 10000, 0), 0);
    wait_stopped(tilt);
    EXPECT_NEAR(static_cast<double>(phys(Axis::Tilt).physical - p.physical), -3000, 2);
    EXPECT_EQ(host_pos(tilt), 13800);
}

namespace {
struct ClockCase {
    const char *name;
    double fclk;
    bool accepted;  // the factor lies within 2048..2253
};
void PrintTo(const ClockCase &c, std::ostream *os)
{
    *os << c.name;
}
class Compensation : public HeadTest, public ::testing::WithParamInterface<ClockCase> {};
}  // namespace

TEST_P(Compensation, MeasuredFactorMatchesTheControllerClock)
{
    const ClockCase &c = GetParam();
    char conf[64];
    std::snprintf(conf, sizeof conf, "[Controller]\nClockHz=%.0f\n", c.fclk);
    start(conf);
    ASSERT_EQ(home(), 0);

    // A compensated speed of 100 * 2048 microsteps/s is written as VMAX = 100 * factor.
    ASSERT_EQ(mcpt_move_dist(pan, 10, 204800), 0);
    const int32_t factor = phys(Axis::Pan).vmax / 100;
    ASSERT_EQ(phys(Axis::Pan).vmax % 100, 0);
    mcpt_move_stop(pan);
    // One VMAX unit moves fCLK / 2^24 microsteps per second, so the factor is 2048 * 2^24 / fCLK.
    const double ideal = 2048.0 * 16777216.0 / c.fclk;
    if (c.accepted) {
        EXPECT_NEAR(factor, ideal, 2.0);
        EXPECT_TRUE(logs_containing("Using default speed compensation").empty());
    } else {
        EXPECT_EQ(factor, 2146);
        EXPECT_FALSE(logs_containing("Using default speed compensation").empty());
    }
    // The accelerations were rewritten scaled twice by the factor.
    uint32_t amax = 0;
    ASSERT_EQ(mcpt_read_reg(tilt, 0x46, &amax), 0);
    const uint32_t f = static_cast<uint32_t>(factor);
    EXPECT_EQ(amax, (f * ((f * 27488u) >> 11)) >> 11);
}

INSTANTIATE_TEST_SUITE_P(Clocks, Compensation,
                         ::testing::Values(ClockCase{"At16MHz", 16e6, true}, ClockCase{"At15_5MHz", 15.5e6, true},
                                           ClockCase{"At16_6MHz", 16.6e6, true},
                                           ClockCase{"At14MHzOutOfRange", 14e6, false}),
                         [](const ::testing::TestParamInfo<ClockCase> &i) { return std::string(i.param.name); });
