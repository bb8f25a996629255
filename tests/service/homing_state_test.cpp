// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// What the service says of an axis around homing: its position follows the head's counter while
// homing runs.
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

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

// A tilt that stands above its sensor, on a head whose position the service knows: homing takes it
// below its sensor first, so the upward search never reaches the upper end stop. The judge is the
// simulated head's trace of where the axis physically was.
TEST_F(HomingState, HomingATiltAboveItsSensorSparesItsUpperEndStop)
{
    ASSERT_EQ(client->home(), "");
    const uint64_t up = client->move(TILT, "MoveTo", g_variant_new("(ius)", 25000, 20000u, "short"));
    ASSERT_EQ(client->finished(TILT, up).result, "reached");
    head().clear_trace();
    head().set_tracing(true);
    const size_t log_before = service_log().size();
    ASSERT_EQ(client->home(), "") << service_log();
    head().set_tracing(false);
    const std::string csv = dir + "/homing-trace.csv";
    std::string error;
    ASSERT_TRUE(head().write_trace(csv, &error)) << error;
    // Columns: time_us,pid,event,axis,register,addr,value,status,ok,xactual,physical,...
    std::ifstream in(csv);
    std::string line;
    std::getline(in, line);
    long highest = LONG_MIN;
    int rows = 0;
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::stringstream s(line);
        for (std::string cell; std::getline(s, cell, ',');)
            cells.push_back(cell);
        if (cells.size() > 10 && cells[3] == "tilt" && !cells[10].empty()) {
            highest = std::max(highest, std::stol(cells[10]));
            ++rows;
        }
    }
    ASSERT_GT(rows, 100);
    // The built-in head's tilt end stop is at physical 13312, its sensor at 0.
    EXPECT_LT(highest, 13312 - 256) << "the tilt reached its upper end stop";
    const std::string log = service_log().substr(log_before);
    EXPECT_EQ(log.find("Tilt position error"), std::string::npos) << log;
    EXPECT_NE(log.find("the tilt axis goes to"), std::string::npos) << log;
}
