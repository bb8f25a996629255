// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Faults on the simulated head as the real library meets them: lost steps caught by the next
// supervised move past the sensor, a dead sensor failing the homing, and the limited power mode
// halting a move that leaving it resumes (also across the end of the turn, polled all the while),
// and a controller reset during a move or before homing.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>

#include "child.h"
#include "integration.h"

using namespace simtest;
using mcpt_sim::Axis;

namespace {
struct SlipCase {
    const char *name;
    Axis axis;
    int32_t slip;
};
void PrintTo(const SlipCase &c, std::ostream *os)
{
    *os << c.name;
}
class LostSteps : public HeadTest, public ::testing::WithParamInterface<SlipCase> {};

// A supervised move that passes the sensor in the negative direction, the one in which the library
// compares the latched position (its switch mode then raises the right latch flag).
void cross_the_sensor(HeadTest *t, mcpt_dev *dev, Axis axis)
{
    if (axis == Axis::Pan) {
        ASSERT_EQ(mcpt_move_dest(dev, 12800, 20000, 'p'), 0);  // a quarter turn, clear of the sensor
        t->wait_stopped(dev);
        ASSERT_EQ(mcpt_move_dest(dev, 38400, 20000, 'n'), 0);  // back through the sensor
    } else {
        ASSERT_EQ(mcpt_move_dist(dev, -9000, 20000), 0);
    }
}
}  // namespace

TEST_P(LostSteps, AreCaughtByTheNextCrossingAndClearedByHoming)
{
    const SlipCase &c = GetParam();
    start();
    ASSERT_EQ(home(), 0);
    mcpt_dev *dev = c.axis == Axis::Pan ? pan : tilt;
    const char *name = c.axis == Axis::Pan ? "Pan" : "Tilt";
    if (c.axis == Axis::Tilt) {
        ASSERT_EQ(mcpt_move_dist(tilt, 4500, 20000), 0);
        ASSERT_EQ(wait_stopped(tilt), MCPT_STATUS_OK);
    }

    head->slip(c.axis, c.slip);
    cross_the_sensor(this, dev, c.axis);
    wait_stopped(dev);
    int status = 0, motion = 0;
    mcpt_get_stat(dev, &status, &motion);
    EXPECT_EQ(status, MCPT_STATUS_FAILED);
    const std::vector<std::string> errors = logs_containing("position error");
    ASSERT_EQ(errors.size(), 1u);
    std::smatch m;
    ASSERT_TRUE(
        std::regex_match(errors[0], m, std::regex(std::string(name) + " position error: (-?[0-9]+) usteps off")))
        << errors[0];
    // The reported deviation is the slip, give or take the reference's offset from the sensor centre
    // (slips behind stay below the half-width, so the latched edge keeps to its side of the sensor).
    EXPECT_NEAR(std::abs(std::stoi(m[1].str())), std::abs(c.slip), homing_overshoot());

    captured_logs().clear();
    ASSERT_EQ(home(), 0);
    mcpt_get_stat(dev, &status, &motion);
    EXPECT_EQ(status, MCPT_STATUS_OK) << "a new homing clears the failure";
    if (c.axis == Axis::Tilt) {
        ASSERT_EQ(mcpt_move_dist(tilt, 4500, 20000), 0);
        wait_stopped(tilt);
    }
    cross_the_sensor(this, dev, c.axis);
    EXPECT_EQ(wait_stopped(dev), MCPT_STATUS_OK);
    mcpt_get_stat(dev, &status, &motion);
    EXPECT_EQ(status, MCPT_STATUS_OK);
    EXPECT_TRUE(logs_containing("position error").empty());
}

INSTANTIATE_TEST_SUITE_P(Slips, LostSteps,
                         ::testing::Values(SlipCase{"PanAhead", Axis::Pan, 700}, SlipCase{"PanBehind", Axis::Pan, -400},
                                           SlipCase{"TiltAhead", Axis::Tilt, 650},
                                           SlipCase{"TiltBehind", Axis::Tilt, -400}),
                         [](const ::testing::TestParamInfo<SlipCase> &i) { return std::string(i.param.name); });

namespace {
class DeadSensor : public HeadTest, public ::testing::WithParamInterface<Axis> {};
}  // namespace

TEST_P(DeadSensor, MakesHomingFailForThatAxisOnly)
{
    const Axis dead = GetParam();
    start("[Pan]\nStart=-4000\n[Tilt]\nStart=-4000\n");
    head->set_sensor_dead(dead, true);
    EXPECT_EQ(home(), MCPT_ERR_HOMING);
    int pan_status = 0, tilt_status = 0, motion = 0;
    mcpt_get_stat(pan, &pan_status, &motion);
    mcpt_get_stat(tilt, &tilt_status, &motion);
    EXPECT_EQ(pan_status, dead == Axis::Pan ? MCPT_STATUS_FAILED : MCPT_STATUS_OK);
    EXPECT_EQ(tilt_status, dead == Axis::Tilt ? MCPT_STATUS_FAILED : MCPT_STATUS_OK);
    EXPECT_EQ(logs_containing(dead == Axis::Pan ? "Failed to reset pan motor position"
                                                : "Failed to reset tilt motor position")
                  .size(),
              1u);
    EXPECT_EQ(logs_containing("Failed to reset").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Axes, DeadSensor, ::testing::Values(Axis::Pan, Axis::Tilt),
                         [](const ::testing::TestParamInfo<Axis> &i) { return i.param == Axis::Pan ? "Pan" : "Tilt"; });

TEST_F(HeadTest, LimitedPowerHaltsAPositioningMoveAndLeavingItResumes)
{
    start();
    ASSERT_EQ(home(), 0);
    const int64_t ref = phys(Axis::Tilt).physical;
    const int start_pos = host_pos(tilt);
    ASSERT_EQ(mcpt_move_dist(tilt, 8000, 5000), 0);
    g_usleep(300000);
    ASSERT_NE(phys(Axis::Tilt).speed, 0.0);

    ASSERT_EQ(mcpt_set_power_modes(tilt, MCPT_POWER_LIMITED | MCPT_POWER_DEFAULT), 0);
    const mcpt_sim::PhysicalState halted = phys(Axis::Tilt);
    EXPECT_EQ(halted.speed, 0.0);
    EXPECT_TRUE(halted.standstill);
    EXPECT_EQ(halted.xtarget, start_pos + 8000) << "the move is kept";
    g_usleep(500000);
    EXPECT_EQ(phys(Axis::Tilt).physical, halted.physical) << "stays halted";
    int modes = 0;
    mcpt_get_power_modes(tilt, &modes);
    EXPECT_EQ(modes, MCPT_POWER_LIMITED | MCPT_POWER_DEFAULT);

    ASSERT_EQ(mcpt_set_power_modes(tilt, MCPT_POWER_DEFAULT), 0);
    g_usleep(100000);
    EXPECT_GT(phys(Axis::Tilt).physical, halted.physical) << "resumed";
    EXPECT_EQ(wait_stopped(tilt), MCPT_STATUS_OK);
    EXPECT_NEAR(static_cast<double>(phys(Axis::Tilt).physical - ref), 8000, 2);
}

TEST_F(HeadTest, LimitedPowerHaltsAContinuousMoveAndLeavingItResumes)
{
    start();
    ASSERT_EQ(home(), 0);
    ASSERT_EQ(mcpt_move_cont(pan, -6000), 0);
    g_usleep(200000);
    const double speed = phys(Axis::Pan).speed;
    ASSERT_LT(speed, 0.0);
    ASSERT_EQ(mcpt_set_power_modes(pan, MCPT_POWER_LIMITED), 0);
    const int64_t halted = phys(Axis::Pan).physical;
    g_usleep(300000);
    EXPECT_EQ(phys(Axis::Pan).physical, halted);
    ASSERT_EQ(mcpt_set_power_modes(pan, MCPT_POWER_DEFAULT), 0);
    g_usleep(300000);
    EXPECT_DOUBLE_EQ(phys(Axis::Pan).speed, speed) << "the same run at the same speed";
    EXPECT_LT(phys(Axis::Pan).physical, halted);
    mcpt_move_stop(pan);
}

TEST_F(HeadTest, FailingTransfersStatusFlagsAndAResetReachTheLibrary)
{
    start();
    ASSERT_EQ(home(), 0);

    // Every transfer to pan RAMPMODE fails: the move command names the failing step.
    mcpt_sim::TransferFaults faults;
    faults.fail_addr = 0x20;
    head->set_transfer_faults(faults);
    EXPECT_EQ(mcpt_move_dist(pan, 1000, 10000), MCPT_ERR_REGISTER);
    EXPECT_EQ(logs_containing("Failed to set rampmode").size(), 1u);
    head->clear_faults();
    EXPECT_EQ(mcpt_move_dist(pan, 1000, 10000), 0);
    wait_stopped(pan);

    // A driver-error flag in the status byte makes the library read GSTAT, which clears it.
    head->raise_status(0x4);
    const uint64_t before = head->transfers();
    uint32_t v = 0;
    ASSERT_EQ(mcpt_read_reg(tilt, 0x41, &v), 0);
    EXPECT_EQ(head->transfers() - before, 2u) << "the read and one GSTAT read";
    ASSERT_EQ(mcpt_read_reg(tilt, 0x41, &v), 0);
    EXPECT_EQ(head->transfers() - before, 3u) << "the flag is gone";

    // After a controller reset the counter restarts at 0; set-up and homing establish the reference
    // again, at the same physical place.
    const int64_t ref = phys(Axis::Tilt).physical;
    head->reset_controller();
    EXPECT_EQ(phys(Axis::Tilt).xactual, 0);
    ASSERT_EQ(mcpt_setup(pan, keys), 0);
    ASSERT_EQ(mcpt_setup(tilt, keys), 0);
    ASSERT_EQ(home(), 0);
    EXPECT_NEAR(static_cast<double>(phys(Axis::Tilt).physical - ref), 0, 2);
}

TEST_F(HeadTest, APanMoveAcrossTheTurnPausedAndResumedWhilePolledReachesItsTarget)
{
    start();
    ASSERT_EQ(home(), 0);
    int status = 0, motion = 0;
    for (int move = 1; move <= 4; ++move) {
        SCOPED_TRACE(move);
        ASSERT_EQ(mcpt_move_dest(pan, 40000, 20000, 'n'), 0);
        wait_stopped(pan);
        ASSERT_EQ(host_pos(pan), 40000);
        ASSERT_EQ(mcpt_move_dist(pan, 30000, 20000), 0);
        while (phys(Axis::Pan).xactual <= 52000) {
            g_usleep(10000);
            mcpt_get_stat(pan, &status, &motion);
        }
        ASSERT_EQ(mcpt_set_power_modes(pan, MCPT_POWER_LIMITED | MCPT_POWER_DEFAULT), 0);
        const mcpt_sim::PhysicalState halted = phys(Axis::Pan);
        ASSERT_TRUE(halted.standstill);
        for (int i = 0; i < 20; ++i) {  // the poller goes on during the pause
            g_usleep(10000);
            mcpt_get_stat(pan, &status, &motion);
            EXPECT_EQ(motion, MCPT_MOTION_STOPPED);
        }
        EXPECT_EQ(phys(Axis::Pan).xactual, halted.xactual) << "not folded into one turn while halted";
        EXPECT_EQ(phys(Axis::Pan).xtarget, 70000) << "the move is kept";
        ASSERT_EQ(mcpt_set_power_modes(pan, MCPT_POWER_DEFAULT), 0);
        // Polled flat out while the motor takes the move up again (its standstill bit still set).
        for (int i = 0; i < 200; ++i)
            mcpt_get_stat(pan, &status, &motion);
        EXPECT_EQ(wait_stopped(pan), MCPT_STATUS_OK);
        EXPECT_EQ(host_pos(pan), 70000 - 51200) << "the move reached its target";
        EXPECT_EQ(phys(Axis::Pan).xactual, 70000 - 51200) << "folded into one turn at its end";
    }
    mcpt_get_stat(pan, &status, &motion);
    EXPECT_EQ(status, MCPT_STATUS_OK);
    EXPECT_TRUE(logs_containing("Missing").empty());
}

// The same in real time with a second process polling the pan axis flat out: its queries must
// neither fold the halted move into one turn nor catch the resumed one before its first step. (Its
// queries also read RAMP_STAT, which clears the latch flags, so the crossing supervision of this
// process misses them: the supervision belongs to one process, and the status is not looked at.)
TEST_F(HeadTest, PausedMovesAcrossTheTurnSurviveAPollerInAnotherProcess)
{
    virtual_clock = false;
    start();
    ASSERT_EQ(home(), 0);
    // The poller attaches to the axes as they are (NoInitialize) and polls once pan is homed.
    GKeyFile *attach = g_key_file_new();
    gsize length = 0;
    gchar *text = g_key_file_to_data(keys, &length, nullptr);
    ASSERT_TRUE(g_key_file_load_from_data(attach, text, length, G_KEY_FILE_NONE, nullptr));
    g_free(text);
    g_key_file_set_boolean(attach, "Pan", "NoInitialize", TRUE);
    g_key_file_set_boolean(attach, "Tilt", "NoInitialize", TRUE);
    const std::string attach_conf = dir + "/attach.conf", go = dir + "/go";
    text = g_key_file_to_data(attach, &length, nullptr);
    std::ofstream(attach_conf) << text;
    g_free(text);
    g_key_file_free(attach);
    const simtest::Child poller =
        simtest::spawn(MCPT_SIM_HOST, {attach_conf, "init", "setup", "wait", go, "polls", "pan", "6000", "0"},
                       {{"LD_PRELOAD", MCPT_SIM_PRELOAD}, {"MCPT_SIM_TRACE", ""}}, dir, "poller");
    std::ofstream(go) << "go\n";

    int status = 0, motion = 0;
    for (int move = 1; move <= 2; ++move) {
        SCOPED_TRACE(move);
        ASSERT_EQ(mcpt_move_dest(pan, 40000, 40000, 'p'), 0);
        wait_stopped(pan);
        ASSERT_EQ(host_pos(pan), 40000);
        // Slow enough that the halt still lands beyond the end of the turn when a loaded machine
        // keeps this process from running for most of a second.
        ASSERT_EQ(mcpt_move_dist(pan, 30000, 12000), 0);
        for (int i = 0; i < 1000 && phys(Axis::Pan).xactual <= 52000; ++i) {
            g_usleep(5000);
            mcpt_get_stat(pan, &status, &motion);
        }
        ASSERT_EQ(mcpt_set_power_modes(pan, MCPT_POWER_LIMITED | MCPT_POWER_DEFAULT), 0);
        const int32_t halted = phys(Axis::Pan).xactual;
        ASSERT_GT(halted, 51200) << "halted beyond the end of the turn";
        g_usleep(300000);
        EXPECT_EQ(phys(Axis::Pan).xactual, halted) << "neither moved nor folded while halted";
        EXPECT_EQ(phys(Axis::Pan).xtarget, 70000) << "the move is kept";
        ASSERT_EQ(mcpt_set_power_modes(pan, MCPT_POWER_DEFAULT), 0);
        wait_stopped(pan);
        EXPECT_EQ(host_pos(pan), 70000 - 51200) << "the move reached its target";
        EXPECT_EQ(phys(Axis::Pan).xactual, 70000 - 51200) << "and was folded into one turn at its end";
    }
    EXPECT_TRUE(logs_containing("position error").empty());
    EXPECT_EQ(simtest::finish(poller), 0) << simtest::read_file(poller.err_path);
    for (const std::string &f : {attach_conf, go, poller.out_path, poller.err_path})
        std::remove(f.c_str());
}

// A controller reset loses both axes' registers: reported, both axes failed, homing refused until
// both are set up again; set-up and homing then recover fully.
TEST_F(HeadTest, AResetDuringAMoveIsReportedUntilSetUpAndHomingRecover)
{
    start();
    ASSERT_EQ(home(), 0);
    const int64_t ref = phys(Axis::Pan).physical;
    ASSERT_EQ(mcpt_move_dist(pan, 20000, 10000), 0);
    g_usleep(300000);
    head->reset_controller();
    int status = 0, motion = 0;
    mcpt_get_stat(pan, &status, &motion);
    EXPECT_EQ(logs_containing("Motion controller was reset").size(), 1u);
    for (mcpt_dev *dev : {pan, tilt}) {
        mcpt_get_stat(dev, &status, &motion);
        EXPECT_EQ(status, MCPT_STATUS_FAILED);
    }
    EXPECT_EQ(home(), MCPT_ERR_HOMING);
    EXPECT_EQ(logs_containing("the axes must be set up again").size(), 1u);
    ASSERT_EQ(mcpt_setup(pan, keys), 0);
    EXPECT_EQ(home(), MCPT_ERR_HOMING) << "tilt still lacks its set-up";
    ASSERT_EQ(mcpt_setup(tilt, keys), 0);
    ASSERT_EQ(home(), 0);
    EXPECT_NEAR(static_cast<double>(axis_distance(phys(Axis::Pan), phys(Axis::Pan).physical, ref)), 0, 2);
    ASSERT_EQ(mcpt_move_dist(pan, 3000, 10000), 0);
    EXPECT_EQ(wait_stopped(pan), MCPT_STATUS_OK);
    EXPECT_EQ(host_pos(pan), 3000) << "moves again";
}

TEST_F(HeadTest, AResetBeforeHomingFailsItWithoutARun)
{
    start();
    head->reset_controller();
    EXPECT_EQ(home(), MCPT_ERR_HOMING);
    int status = 0, motion = 0;
    mcpt_get_stat(tilt, &status, &motion);
    EXPECT_EQ(status, MCPT_STATUS_FAILED);
    EXPECT_EQ(logs_containing("Homing failed: the motion controller was reset").size(), 1u);
    ASSERT_EQ(mcpt_setup(pan, keys), 0);
    ASSERT_EQ(mcpt_setup(tilt, keys), 0);
    EXPECT_EQ(home(), 0);
    mcpt_get_stat(tilt, &status, &motion);
    EXPECT_EQ(status, MCPT_STATUS_OK);
}
