// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// mcptd-stop-axes, which the unit runs after the service has ended: it stops axes that were left
// running, without a key file and without a service.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "child.h"
#include "mcpt_sim/control.h"

namespace {
class StopAxes : public simtest::ChildTest {
protected:
    StopAxes() : ChildTest("stop_axes") {}

    std::map<std::string, std::string> head_env(bool preload) const
    {
        return {{"LD_PRELOAD", preload ? MCPT_SIM_PRELOAD : ""},
                {"MCPT_SIM_STATE", dir + "/head.state"},
                {"MCPT_SIM_CLOCK", "virtual"},
                {"MCPT_SIM_IPC_PREFIX", prefix},
                {"MCPT_SERVICE", "direct"},
                {"MCPT_CONFIG", MCPT_EXAMPLE_CONF}};
    }
    int run(const std::string &program, const std::vector<std::string> &args, bool preload)
    {
        simtest::Child c = simtest::spawn(program, args, head_env(preload), dir, "run");
        const int status = simtest::finish(c, 60);
        EXPECT_EQ(status, 0) << program << "\n" << simtest::read_file(c.err_path);
        return status;
    }
};
}  // namespace

TEST_F(StopAxes, StopsBothAxesThatAHostLeftRunning)
{
    // The tool's run leaves an axis running after the tool has gone, as a crashed service would.
    run(MCPT_TOOL, {"--sim", "setup"}, false);
    run(MCPT_TOOL, {"--sim", "run", "pan", "20000"}, false);
    run(MCPT_TOOL, {"--sim", "run", "tilt", "-5000"}, false);
    std::string error;
    auto head = mcpt_sim::Control::open(dir + "/head.state", nullptr, &error);
    ASSERT_TRUE(head) << error;
    ASSERT_NE(head->physical(mcpt_sim::Axis::Pan).vmax, 0);
    ASSERT_NE(head->physical(mcpt_sim::Axis::Tilt).vmax, 0);

    // No key file is needed to stop the head.
    std::map<std::string, std::string> env = head_env(true);
    env["MCPT_CONFIG"] = dir + "/absent.conf";
    simtest::Child c = simtest::spawn(MCPT_STOP_AXES, {}, env, dir, "stop");
    EXPECT_EQ(simtest::finish(c, 60), 0) << simtest::read_file(c.err_path);
    EXPECT_EQ(head->physical(mcpt_sim::Axis::Pan).vmax, 0);
    EXPECT_EQ(head->physical(mcpt_sim::Axis::Tilt).vmax, 0);
}

// A reset that its transfers find voids the homing results that the service kept: the next service
// must not restore a reference that the head has lost.
TEST_F(StopAxes, AControllerResetItFindsVoidsTheKeptReference)
{
    run(MCPT_TOOL, {"--sim", "setup"}, false);
    const std::string state = dir + "/state";
    ASSERT_EQ(mkdir(state.c_str(), 0700), 0);
    for (bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "no reset");
        std::ofstream(state + "/homing") << "[Pan]\nHomed=true\nSensorWidth=1024\nSpeedCompensation=2147\n";
        std::string error;
        auto head = mcpt_sim::Control::open(dir + "/head.state", nullptr, &error);
        ASSERT_TRUE(head) << error;
        if (reset)
            head->reset_controller();
        std::map<std::string, std::string> env = head_env(true);
        env["STATE_DIRECTORY"] = state;
        simtest::Child c = simtest::spawn(MCPT_STOP_AXES, {}, env, dir, "stop");
        EXPECT_EQ(simtest::finish(c, 60), 0) << simtest::read_file(c.err_path);
        EXPECT_EQ(access((state + "/homing").c_str(), F_OK) == 0, !reset);
    }
}

// The unit runs it after its own service ended; a head that another service holds by then (one
// started by hand, on a bus of its own) keeps its axes running.
TEST_F(StopAxes, LeavesTheAxesOfAHeadThatAServiceHolds)
{
    const std::string bus = dir + "/own.bus";
    simtest::Child service =
        simtest::spawn(MCPT_SERVICE, {"--sim", "--private-bus", bus}, head_env(true), dir, "service");
    const std::string owner_file = dir + "/head.state.owner";
    for (int i = 0; i < 1500 && simtest::read_file(owner_file).find("Address=unix:path=") == std::string::npos; ++i)
        usleep(20000);
    ASSERT_NE(simtest::read_file(owner_file).find("Address=unix:path=" + bus), std::string::npos)
        << simtest::read_file(service.err_path);
    std::map<std::string, std::string> tool_env = head_env(false);
    tool_env["MCPT_SERVICE"] = "auto";
    // The tool finds the service by the head's owner file and moves the pan axis through it.
    simtest::Child move =
        simtest::spawn(MCPT_TOOL, {"--sim", "move", "pan", "800000", "--speed", "2000"}, tool_env, dir, "move");
    ASSERT_EQ(simtest::finish(move, 60), 0)
        << simtest::read_file(move.err_path) << simtest::read_file(service.err_path);
    std::string error;
    auto head = mcpt_sim::Control::open(dir + "/head.state", nullptr, &error);
    ASSERT_TRUE(head) << error;
    const int32_t vmax = head->physical(mcpt_sim::Axis::Pan).vmax;
    ASSERT_NE(vmax, 0);

    simtest::Child stop = simtest::spawn(MCPT_STOP_AXES, {}, head_env(true), dir, "stop");
    EXPECT_EQ(simtest::finish(stop, 60), 0);
    EXPECT_NE(simtest::read_file(stop.err_path).find("held by pid " + std::to_string(service.pid)), std::string::npos)
        << simtest::read_file(stop.err_path);
    EXPECT_EQ(head->physical(mcpt_sim::Axis::Pan).vmax, vmax);
    kill(service.pid, SIGTERM);
    EXPECT_EQ(simtest::finish(service, 60), 0) << simtest::read_file(service.err_path);
}
