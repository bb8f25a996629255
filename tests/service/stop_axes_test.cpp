// mcptd-stop-axes, which the unit runs after the service has ended: it stops axes that were left
// running, without a key file and without a service.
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
