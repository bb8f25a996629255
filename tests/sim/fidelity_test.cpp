// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// What makes the head as demanding as a real one: the motor current and driver enable, a sensor
// with hysteresis, bounce and a response time, latches on every input change, switch stops as the
// controller does them, and failed transfers that still acted.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <vector>

#include "sim_head.h"

using namespace simtest;
using namespace mcpt_sim;

namespace {

HeadConfig pan_config(int64_t start, int32_t hysteresis, int32_t bounce = 0, double delay_us = 0)
{
    HeadConfig c = default_config();
    c.axis[PAN].start = start;
    c.axis[PAN].sensor_hysteresis = hysteresis;
    c.axis[PAN].sensor_bounce = bounce;
    c.axis[PAN].sensor_delay_us = delay_us;
    return c;
}

// The physical positions at which the pan latch fired while the axis moved to `target`.
std::vector<int64_t> latches_on_the_way(SimHead &head, uint32_t sw_mode, int32_t target, int32_t vmax = 10000)
{
    head.write(PAN, MCPT_SLOT_SW_MODE, static_cast<int32_t>(sw_mode));
    (void)head.read(PAN, MCPT_SLOT_RAMP_STAT);
    std::vector<int64_t> at;
    uint32_t seen = head.state->axis[PAN].latches;
    head.write(PAN, MCPT_SLOT_VMAX, vmax);
    head.write(PAN, MCPT_SLOT_XTARGET, target);
    head.run_until(
        [&] {
            if (head.state->axis[PAN].latches != seen) {
                seen = head.state->axis[PAN].latches;
                at.push_back(head.physical(PAN) - (head.xactual(PAN) - head.state->axis[PAN].xlatch));
            }
            return head.speed(PAN) == 0 && head.xactual(PAN) == target;
        },
        20000000, 50);
    return at;
}
}  // namespace

// --- Motor current and driver enable --------------------------------------------------------------

struct CurrentCase {
    const char *name;
    uint32_t chopconf;
    uint32_t ihold_irun;
    bool follows;
};
void PrintTo(const CurrentCase &c, std::ostream *os)
{
    *os << c.name;
}
class MotorCurrent : public ::testing::TestWithParam<CurrentCase> {};

TEST_P(MotorCurrent, FollowsOnlyWithRunCurrentAndDriverOn)
{
    const CurrentCase &c = GetParam();
    SimHead head;
    head.setup_ramp(PAN);
    head.write(PAN, MCPT_SLOT_CHOPCONF, static_cast<int32_t>(c.chopconf));
    head.write(PAN, MCPT_SLOT_IHOLD_IRUN, static_cast<int32_t>(c.ihold_irun));
    ASSERT_TRUE(head.move_to(PAN, 3000, 10000));
    EXPECT_EQ(head.physical(PAN), c.follows ? 3000 : 0) << "the counter says 3000 either way";
}

INSTANTIATE_TEST_SUITE_P(Settings, MotorCurrent,
                         ::testing::Values(CurrentCase{"Library", 0x355, 0x7140E, true},
                                           CurrentCase{"None", 0x355, 0, false},
                                           CurrentCase{"RunBelowMinimum", 0x355, 0x7010E, false},
                                           CurrentCase{"DriverOff", 0x350, 0x7140E, false}),
                         [](const ::testing::TestParamInfo<CurrentCase> &i) { return std::string(i.param.name); });

TEST(MotorCurrent, WithoutHoldingCurrentTheTiltSinksToItsEndStopAndThePanStays)
{
    SimHead head;  // power-on: no current on either motor
    head.run_us(2000000, 1000);
    const HeadConfig &c = head.state->config;
    EXPECT_NEAR(static_cast<double>(head.physical(TILT)), 2.0 * c.axis[TILT].free_drift, 2.0);
    head.run_us(120000000, 10000);
    EXPECT_EQ(head.physical(TILT), c.axis[TILT].end_min);
    EXPECT_EQ(head.physical(PAN), 0);
    EXPECT_EQ(head.xactual(TILT), 0) << "the controller counts none of it";

    // With the library's hold current the axis stays where it is.
    head.power(TILT);
    head.state->axis[TILT].physical = -100;
    head.run_us(2000000, 1000);
    EXPECT_EQ(head.physical(TILT), -100);
}

// --- The sensor -------------------------------------------------------------------------------

TEST(Sensor, HysteresisSeparatesTheEdgeSeenMovingUpFromTheOneSeenMovingDown)
{
    for (int32_t h : {0, 4, 9}) {
        SimHead head(pan_config(-3000, h));
        head.setup_ramp(PAN);
        // 0x2C latches when the sensor is reached moving up, 0x11C when it is left moving down:
        // both at its lower edge (-512).
        const std::vector<int64_t> up = latches_on_the_way(head, 0x2C, 3000);
        const std::vector<int64_t> down = latches_on_the_way(head, 0x11C, 0);
        ASSERT_EQ(up.size(), 1u) << h;
        ASSERT_GE(down.size(), 1u) << h;
        EXPECT_EQ(up[0], -512 + h / 2) << h;
        EXPECT_EQ(down.back(), -512 - 1 - (h - h / 2)) << h;
        EXPECT_EQ(up[0] - (down.back() + 1), h) << "the two edges lie h apart";
    }
}

TEST(Sensor, ABouncingEdgeLatchesOnEveryToggleAndXlatchKeepsTheLast)
{
    SimHead head(pan_config(-3000, 0, 3));
    head.setup_ramp(PAN);
    const std::vector<int64_t> up = latches_on_the_way(head, 0x2C, 3000);
    EXPECT_EQ(up, (std::vector<int64_t>{-512, -510, -508, -506}));
    EXPECT_EQ(head.read(PAN, MCPT_SLOT_XLATCH), -506 + 3000) << "the last latch of the bounce";
}

TEST(Sensor, TheResponseTimeShiftsTheEdgeFurtherAtHigherSpeed)
{
    int64_t edge[2] = {};
    const int32_t vmax[2] = {10000, 200000};
    for (int i = 0; i < 2; ++i) {
        SimHead head(pan_config(-20000, 0, 0, 100));
        head.setup_ramp(PAN);
        const std::vector<int64_t> up = latches_on_the_way(head, 0x2C, 40000, vmax[i]);
        ASSERT_EQ(up.size(), 1u);
        edge[i] = up[0];
    }
    const double v_slow = speed_usteps(default_config(), vmax[0]), v_fast = speed_usteps(default_config(), vmax[1]);
    EXPECT_NEAR(static_cast<double>(edge[0] + 512), v_slow * 100e-6, 1.0);
    EXPECT_NEAR(static_cast<double>(edge[1] + 512), v_fast * 100e-6, 1.0);
    EXPECT_GT(edge[1], edge[0] + 10);
}

// --- Latches on every input change ------------------------------------------------------------

TEST(InputChange, PolaritySwapSlipAndARevivedSensorLatchAsTheModeSelects)
{
    SimHead head(pan_config(-3000, 0));
    head.setup_ramp(PAN);
    // Off the sensor with SW_MODE 0 the right input reads active (it rests high); 0x11C swaps it onto
    // the sensor and inverts it, so it turns inactive, and 0x11C latches on that.
    head.write(PAN, MCPT_SLOT_XACTUAL, 1234);
    head.write(PAN, MCPT_SLOT_SW_MODE, 0x11C);
    EXPECT_EQ(static_cast<uint32_t>(head.read(PAN, MCPT_SLOT_RAMP_STAT)) & 0x0C, RS_LATCH_R);
    EXPECT_EQ(head.read(PAN, MCPT_SLOT_XLATCH), 1234);

    // A slip that carries the axis onto the sensor: 0x2C latches where it got there.
    head.write(PAN, MCPT_SLOT_SW_MODE, 0x2C);
    (void)head.read(PAN, MCPT_SLOT_RAMP_STAT);
    slip_physical(head.state, PAN, 2600, head.state->now_ns);
    EXPECT_EQ(static_cast<uint32_t>(head.read(PAN, MCPT_SLOT_RAMP_STAT)) & 0x0C, RS_LATCH_L);

    // A sensor that dies and comes back while the axis stands on it.
    head.state->axis[PAN].sensor_dead = 1;
    sensor_changed(head.state, PAN, head.state->now_ns);
    EXPECT_EQ(static_cast<uint32_t>(head.read(PAN, MCPT_SLOT_RAMP_STAT)) & 0x0D, 0u)
        << "0x2C latches on activation only";
    head.state->axis[PAN].sensor_dead = 0;
    sensor_changed(head.state, PAN, head.state->now_ns);
    EXPECT_EQ(static_cast<uint32_t>(head.read(PAN, MCPT_SLOT_RAMP_STAT)) & 0x0D, RS_LATCH_L | RS_STOP_L);
}

// --- Switch stops -----------------------------------------------------------------------------

TEST(SwitchStop, ACommandIntoAnActiveInputRaisesTheStopFlagsAtOnce)
{
    SimHead head(pan_config(0, 4));  // on the sensor
    head.setup_ramp(PAN);
    head.write(PAN, MCPT_SLOT_SW_MODE, 0x82D);  // stop on the sensor moving negative
    (void)head.read(PAN, MCPT_SLOT_RAMP_STAT);
    head.write(PAN, MCPT_SLOT_VMAX, 10000);
    head.write(PAN, MCPT_SLOT_RAMPMODE, 2);
    EXPECT_EQ(static_cast<uint32_t>(head.read(PAN, MCPT_SLOT_RAMP_STAT)) & 0x11u, 0x11u);
    head.run_us(100000);
    EXPECT_EQ(head.physical(PAN), 0) << "held";
    head.write(PAN, MCPT_SLOT_RAMPMODE, 1);
    head.run_us(200000);
    EXPECT_GT(head.physical(PAN), 0) << "free to move away";
    EXPECT_EQ(static_cast<uint32_t>(head.read(PAN, MCPT_SLOT_RAMP_STAT)) & 0x10u, 0u);
}

TEST(SwitchStop, ATriggeredSoftStopBrakesToStandstillPastANarrowSensor)
{
    HeadConfig c = pan_config(3000, 0);
    c.axis[PAN].sensor_width = 8;  // far narrower than the soft stop's braking distance
    SimHead head(c);
    head.setup_ramp(PAN);
    head.write(PAN, MCPT_SLOT_SW_MODE, 0x82D);
    (void)head.read(PAN, MCPT_SLOT_RAMP_STAT);
    head.write(PAN, MCPT_SLOT_VMAX, 40000);
    head.write(PAN, MCPT_SLOT_RAMPMODE, 2);
    double v_min = 0;
    ASSERT_TRUE(head.run_until(
        [&] {
            v_min = std::min(v_min, head.speed(PAN));
            return v_min < 0 && head.speed(PAN) == 0;
        },
        2000000, 10));
    const double v = speed_usteps(c, 40000);
    const double braking = v * v / (2 * accel_usteps(c, kAccel));
    EXPECT_NEAR(static_cast<double>(3 - head.physical(PAN)), braking, 3.0) << "braked from the edge at 3";
    EXPECT_EQ(static_cast<uint32_t>(head.read(PAN, MCPT_SLOT_RAMP_STAT)) & 0x11u, 0u)
        << "past the sensor no input holds the stop";
}

// --- Failed transfers that acted ----------------------------------------------------------------

TEST(FailedTransfer, AReadThatFailedAfterActingStillClearedWhatReadingClears)
{
    for (bool acted : {false, true}) {
        SimHead head(pan_config(-3000, 0));
        head.setup_ramp(PAN);
        ASSERT_FALSE(latches_on_the_way(head, 0x2C, 3000).empty());
        head.state->faults.fail_addr = slot_address(PAN, MCPT_SLOT_RAMP_STAT);
        head.state->faults.acted = acted;
        mcpt_reg_msg msg{};
        msg.cmd = MCPT_CMD(MCPT_DRIVER_AXIS_PAN, 1);
        msg.addr = slot_address(PAN, MCPT_SLOT_RAMP_STAT);
        EXPECT_EQ(head.transfer(&msg), -EIO);
        msg.addr = MCPT_REG_GSTAT;
        head.state->faults.fail_addr = MCPT_REG_GSTAT;
        EXPECT_EQ(head.transfer(&msg), -EIO);
        head.state->faults.fail_addr = -1;
        EXPECT_EQ((static_cast<uint32_t>(head.read(PAN, MCPT_SLOT_RAMP_STAT)) & RS_LATCH_L) != 0, !acted);
        EXPECT_EQ(head.read_addr(MCPT_REG_GSTAT) & GSTAT_RESET, acted ? 0u : GSTAT_RESET);

        head.state->faults.fail_addr = slot_address(PAN, MCPT_SLOT_XTARGET);
        msg = mcpt_reg_msg{};
        msg.cmd = MCPT_CMD(MCPT_DRIVER_AXIS_PAN, 0);
        msg.addr = slot_address(PAN, MCPT_SLOT_XTARGET);
        msg.value = 777;
        EXPECT_EQ(head.transfer(&msg), -EIO);
        head.state->faults.fail_addr = -1;
        EXPECT_EQ(head.read(PAN, MCPT_SLOT_XTARGET), acted ? 777 : 3000) << "a write that failed after acting";
    }
}
