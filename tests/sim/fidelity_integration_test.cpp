// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The real library on a head that is as demanding as a real one: a motor without current, sensors
// with hysteresis, bounce and a slow response, latches on switch-mode changes, a narrow sensor, and
// writes that failed after the controller took them.
#include <cmath>
#include <cstdlib>
#include <regex>
#include <string>

#include "integration.h"

using namespace simtest;
using mcpt_sim::Axis;

namespace {
// Controller addresses: IHOLD_IRUN of pan and tilt, XTARGET of tilt.
constexpr int kPanCurrent = 0x30;
constexpr int kTiltCurrent = 0x50;
constexpr int kTiltTarget = 0x4D;

int status_of(mcpt_dev *dev)
{
    int status = 0, motion = 0;
    mcpt_get_stat(dev, &status, &motion);
    return status;
}

}  // namespace

// A set-up that leaves the motors without run current (the fault after a controller reset when the
// current is not written again) makes homing fail: the counter runs, the axes do not.
TEST_F(HeadTest, WithoutRunCurrentHomingFailsAndWithItHomingWorks)
{
    start();
    ASSERT_EQ(mcpt_write_reg(pan, kPanCurrent, 0), 0);
    ASSERT_EQ(mcpt_write_reg(tilt, kTiltCurrent, 0), 0);
    EXPECT_EQ(home(), MCPT_ERR_HOMING);
    EXPECT_EQ(status_of(pan), MCPT_STATUS_FAILED);
    EXPECT_EQ(status_of(tilt), MCPT_STATUS_FAILED);

    ASSERT_EQ(mcpt_write_reg(pan, kPanCurrent, 0x7140E), 0);
    ASSERT_EQ(mcpt_write_reg(tilt, kTiltCurrent, 0x7140E), 0);
    EXPECT_EQ(home(), 0);
    EXPECT_EQ(status_of(pan), MCPT_STATUS_OK);
    EXPECT_EQ(status_of(tilt), MCPT_STATUS_OK);
}

namespace {
struct SensorCase {
    const char *name;
    const char *keys;  // for both axes
};
void PrintTo(const SensorCase &c, std::ostream *os)
{
    *os << c.name;
}
class RealSensor : public HeadTest, public ::testing::WithParamInterface<SensorCase> {};
}  // namespace

// Homing measures each edge as the sensor shows it, so the supervision of later crossings stays
// quiet whatever the sensor's hysteresis, bounce (several latches at one edge, and latches of the
// other kind at the opposite edge; XLATCH holds the last) or response time, and a real slip is
// still caught. The check compares the distance from SensorPos with the half-width, which is the
// same at either edge: a bounce latch at the entry edge raises no false error.
TEST_P(RealSensor, CrossingsStayQuietAndASlipIsStillCaught)
{
    const std::string sensor_keys = GetParam().keys;
    start("[Pan]\n" + sensor_keys + "[Tilt]\n" + sensor_keys);
    ASSERT_EQ(home(), 0);
    // Both axes across their sensors in both directions (the negative moves compare the latch).
    struct Move {
        mcpt_dev *dev;
        int dest;
        char dir;
    };
    const Move moves[] = {{pan, 12800, 'p'}, {pan, 38400, 'n'}, {pan, 12800, 'p'}, {pan, 38400, 'n'},
                          {tilt, 17300, 0},  {tilt, 8300, 0},   {tilt, 17300, 0},  {tilt, 8300, 0}};
    for (const Move &m : moves) {
        ASSERT_EQ(mcpt_move_dest(m.dev, m.dest, 20000, m.dir), 0);
        EXPECT_EQ(wait_stopped(m.dev), MCPT_STATUS_OK) << m.dest;
        EXPECT_EQ(host_pos(m.dev), m.dest);
    }
    EXPECT_TRUE(logs_containing("position error").empty());
    EXPECT_TRUE(logs_containing("sensor triggers").empty());

    ASSERT_EQ(mcpt_move_dest(pan, 12800, 20000, 'p'), 0);
    wait_stopped(pan);
    head->slip(Axis::Pan, 400);
    ASSERT_EQ(mcpt_move_dest(pan, 38400, 20000, 'n'), 0);
    EXPECT_EQ(wait_stopped(pan), MCPT_STATUS_FAILED);
    // A bouncing sensor also latches "leaving" at its entry edge, so the slip may be reported at
    // both edges; each report names the slip.
    const std::vector<std::string> errors = logs_containing("position error");
    ASSERT_GE(errors.size(), 1u);
    EXPECT_LE(errors.size(), 2u) << ::testing::PrintToString(errors);
    for (const std::string &e : errors) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(e, m, std::regex("(-?[0-9]+) usteps off"))) << e;
        EXPECT_NEAR(std::abs(std::stoi(m[1].str())), 400, 50) << e;
    }
}

INSTANTIATE_TEST_SUITE_P(Sensors, RealSensor,
                         ::testing::Values(SensorCase{"BuiltIn", ""}, SensorCase{"Bouncing", "SensorBounce=4\n"},
                                           SensorCase{"SlowResponse", "SensorDelayUs=200\n"},
                                           SensorCase{"WideHysteresis", "SensorHysteresis=24\n"},
                                           SensorCase{"AllOfThem",
                                                      "SensorBounce=3\nSensorDelayUs=100\nSensorHysteresis=12\n"}),
                         [](const ::testing::TestParamInfo<SensorCase> &i) { return std::string(i.param.name); });

// A pan move restarted near the sensor turns latching off (SW_MODE 0, both inputs then read active);
// the next negative move's switch mode inverts and swaps them, which latches on the spot, far from
// the sensor. The library reads RAMP_STAT after writing a switch mode and so never takes that latch
// for a sensor edge (taking it would report a position error of about 12000).
TEST_F(HeadTest, TheLatchOfASwitchModeChangeIsNoSensorEdge)
{
    start();
    ASSERT_EQ(home(), 0);
    ASSERT_EQ(mcpt_move_dest(pan, 12800, 20000, 'p'), 0);
    g_usleep(20000);
    ASSERT_EQ(mcpt_move_dest(pan, 12800, 20000, 'p'), 0);  // still beside the sensor
    ASSERT_EQ(wait_stopped(pan), MCPT_STATUS_OK);
    ASSERT_EQ(phys(Axis::Pan).sw_mode, 0u);
    const uint32_t latches = phys(Axis::Pan).latches;
    ASSERT_EQ(mcpt_move_dest(pan, 6400, 20000, 'n'), 0);  // down, clear of the sensor
    EXPECT_EQ(phys(Axis::Pan).latches, latches + 1) << "the head latched as the switch mode changed";
    EXPECT_EQ(wait_stopped(pan), MCPT_STATUS_OK);
    EXPECT_EQ(host_pos(pan), 6400);
    EXPECT_TRUE(logs_containing("position error").empty());
}

namespace {
struct WidthCase {
    int32_t width;
    bool homes;
};
class NarrowSensor : public HeadTest, public ::testing::WithParamInterface<WidthCase> {};
}  // namespace

// A soft stop brakes to standstill once triggered, past a sensor narrower than its braking distance
// (about 62 microsteps at ResetSpeed 20000); homing then finds no active input where the search
// stopped and fails. The library's sequences need a sensor wider than that distance.
TEST_P(NarrowSensor, HomingNeedsItWiderThanTheSearchBraking)
{
    const WidthCase &c = GetParam();
    const std::string w = "SensorWidth=" + std::to_string(c.width) + "\n";
    start("[Pan]\nStart=-3000\n" + w + "[Tilt]\nStart=-3000\n" + w);
    EXPECT_EQ(home(), c.homes ? 0 : MCPT_ERR_HOMING);
    EXPECT_EQ(status_of(pan), c.homes ? MCPT_STATUS_OK : MCPT_STATUS_FAILED);
    EXPECT_EQ(status_of(tilt), c.homes ? MCPT_STATUS_OK : MCPT_STATUS_FAILED);
}

INSTANTIATE_TEST_SUITE_P(Widths, NarrowSensor, ::testing::Values(WidthCase{40, false}, WidthCase{160, true}),
                         [](const ::testing::TestParamInfo<WidthCase> &i) {
                             return "Width" + std::to_string(i.param.width);
                         });

namespace {
class FailedWrite : public HeadTest, public ::testing::WithParamInterface<bool> {};
}  // namespace

// A target write whose transfer failed is reported as a failed move; when the controller took it
// before the bus failed the motor moves all the same, and the library's position and status, read
// from the controller, follow the head either way.
TEST_P(FailedWrite, TheLibraryFollowsTheHeadWhetherOrNotTheWriteActed)
{
    const bool acted = GetParam();
    start();
    ASSERT_EQ(home(), 0);
    mcpt_sim::TransferFaults f;
    f.fail_addr = kTiltTarget;
    f.acted = acted;
    head->set_transfer_faults(f);
    const int64_t ref = phys(Axis::Tilt).physical;
    EXPECT_EQ(mcpt_move_dest(tilt, 18000, 20000, 0), MCPT_ERR_REGISTER);
    EXPECT_EQ(logs_containing("Failed to set motor target destination").size(), 1u);
    head->clear_faults();
    wait_stopped(tilt);
    const int expected = acted ? 18000 : 12800;
    EXPECT_EQ(host_pos(tilt), expected);
    EXPECT_EQ(phys(Axis::Tilt).physical - ref, expected - 12800);
    EXPECT_EQ(status_of(tilt), MCPT_STATUS_OK);

    ASSERT_EQ(mcpt_move_dest(tilt, 12800, 20000, 0), 0);
    EXPECT_EQ(wait_stopped(tilt), MCPT_STATUS_OK);
    EXPECT_EQ(phys(Axis::Tilt).physical, ref);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FailedWrite, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "Acted" : "DidNothing"; });

// A reset takes the motor current away: the tilt, held by nothing, sinks down to its lower end stop
// while the counter stands. The set-up after the reset powers the motors again (with the current
// left off, homing could not move the axes), and homing from the end stop finds the same reference
// as before.
TEST_F(HeadTest, AfterAResetTheTiltSinksUntilSetUpPowersItAgain)
{
    start();
    ASSERT_EQ(home(), 0);
    const int64_t ref = phys(Axis::Tilt).physical;
    head->reset_controller();
    g_usleep(2000000);
    EXPECT_LT(phys(Axis::Tilt).physical, ref - 300) << "sinking without current";
    EXPECT_FALSE(phys(Axis::Tilt).powered);
    g_usleep(70000000);
    EXPECT_EQ(phys(Axis::Tilt).physical, -13312) << "down on its lower end stop";
    ASSERT_EQ(mcpt_setup(pan, keys), 0);
    ASSERT_EQ(mcpt_setup(tilt, keys), 0);
    EXPECT_TRUE(phys(Axis::Tilt).powered);
    const int64_t held = phys(Axis::Tilt).physical;
    g_usleep(2000000);
    EXPECT_EQ(phys(Axis::Tilt).physical, held) << "held again";
    ASSERT_EQ(home(), 0);
    EXPECT_NEAR(static_cast<double>(phys(Axis::Tilt).physical - ref), 0, 2);
}

// A reset noticed by one process (whose recovery read clears the flag for everyone) must not leave
// the next process's set-up believing the shared record that the motors are powered: a process
// started afresh (mcpt_init again) sets up and homes as after a power-on.
TEST_F(HeadTest, AResetNoticedBeforeANewStartStillGetsTheMotorsPowered)
{
    start();
    ASSERT_EQ(home(), 0);
    head->reset_controller();
    EXPECT_EQ(status_of(pan), MCPT_STATUS_FAILED) << "the reset was noticed, and its flag cleared";
    ASSERT_EQ(mcpt_init(&devs), MCPT_NUM_AXES);  // what a new process does
    ASSERT_EQ(mcpt_setup(pan, keys), 0);
    ASSERT_EQ(mcpt_setup(tilt, keys), 0);
    EXPECT_TRUE(phys(Axis::Pan).powered);
    EXPECT_TRUE(phys(Axis::Tilt).powered);
    EXPECT_EQ(home(), 0);
}
