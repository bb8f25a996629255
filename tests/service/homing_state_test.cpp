// What the service says of an axis around homing: its position follows the head's counter while
// homing runs.
#include <cstdlib>

#include "service_fixture.h"

using namespace servicetest;

namespace {
constexpr int PAN = 0, TILT = 1;

// On the head's real clock, so that the test sees homing as it runs.
class HomingStateRealTime : public ServiceTest {
protected:
    HomingStateRealTime() { service_env["MCPT_SIM_CLOCK"] = "real"; }
};
}  // namespace

TEST_F(HomingStateRealTime, PositionFollowsTheCounterWhileHomingRuns)
{
    GVariant *r = client->ok(MCPT_BUS_MANAGER_PATH, MANAGER, "Home");
    ASSERT_NE(r, nullptr);
    g_variant_unref(r);
    // Published at most every 100 ms (and polled every 10 ms) at a homing speed of 20000
    // microsteps a second: the published position is at most a few thousand behind the counter.
    constexpr int32_t LAG = 4000;
    int samples = 0, searching = 0, worst = 0;
    const size_t from = client->signals().size();
    client->wait_for([&] {
        for (int axis : {PAN, TILT}) {
            const std::string phase = client->axis_string(axis, "HomingPhase");
            // At "done" the counter jumps to the sensor's position: that shows one publication later.
            if (phase == "idle" || phase == "done")
                continue;
            const int32_t counter = head().physical(axis == PAN ? mcpt_sim::Axis::Pan : mcpt_sim::Axis::Tilt).xactual;
            const int diff = std::abs(counter - client->axis_int(axis, "Position"));
            worst = std::max(worst, diff);
            ++samples;
            searching += phase == "searching" || phase == "searching-up" ? 1 : 0;
        }
        return client->wait_signal(MCPT_BUS_MANAGER_PATH, "HomingFinished", from, 0) >= 0;
    });
    ASSERT_GE(client->wait_signal(MCPT_BUS_MANAGER_PATH, "HomingFinished", from), 0);
    EXPECT_GT(searching, 0) << samples << " samples, none while searching";
    EXPECT_LE(worst, LAG) << "the published position lagged the head's counter by up to " << worst;
}

namespace {
class HomingState : public ServiceTest {};
}  // namespace

// A failed axis stays failed across a restart of the service (the failure is kept beside the
// homing results) until a homing mends it.
TEST_F(HomingState, AFailureSurvivesARestartUntilTheNextHoming)
{
    ASSERT_EQ(client->home(), "");
    head().raise_status(0x2);  // the pan motor's driver error
    GVariant *poll = client->ok(axis_path(PAN), AXIS, "Poll");
    if (poll != nullptr)
        g_variant_unref(poll);
    ASSERT_TRUE(client->wait_for([&] { return client->axis_string(PAN, "Status") == "failed"; })) << service_log();
    stop_service();
    start_service();
    EXPECT_EQ(client->axis_string(PAN, "Status"), "failed") << service_log();
    EXPECT_EQ(client->axis_string(TILT, "Status"), "ok");
    EXPECT_NE(service_log().find("The pan axis failed in an earlier run"), std::string::npos) << service_log();
    ASSERT_EQ(client->home(), "");
    EXPECT_EQ(client->axis_string(PAN, "Status"), "ok");
    stop_service();
    start_service();
    EXPECT_EQ(client->axis_string(PAN, "Status"), "ok") << "the homing that mended it is kept too";
}
