// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The tool driving the head itself (--direct) and through the head service that it starts for the
// simulated head: what a wait does when it is interrupted or when another client takes the axis
// over, what it says of an axis that was never homed, and which head the service drives.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "run_tool.h"

using tool_test::Result;
using tool_test::Scratch;

namespace {

// The two back ends, as a user picks them: "auto" is no option, the service that the tool starts.
const char *const MODES[] = {"--direct", "auto"};

std::vector<std::string> tool(const char *mode, const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {MCPT_TOOL, "--sim"};
    if (std::string(mode) != "auto")
        argv.push_back(mode);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// Ctrl-C during a homing cancels it: both axes stop, stay not homed, and the tool says so and
// exits with 130.
TEST(ToolWait, AnInterruptedHomingIsCancelled)
{
    // A head in real time, so that the homing still runs when the interrupt comes.
    const std::vector<std::string> real_time = {"MCPT_SIM_CLOCK=real"};
    for (const char *mode : MODES) {
        SCOPED_TRACE(mode);
        Scratch s;
        ASSERT_EQ(s.run(tool(mode, {"setup"}), real_time).code, 0);
        Scratch::Running home = s.start(tool(mode, {"home", "--wait"}), real_time, "home");
        ASSERT_TRUE(s.wait_for_err(home, "homing ")) << tool_test::read_file(home.err_path);
        Result r = s.finish(home, SIGINT);
        EXPECT_EQ(r.code, 130) << r.out << r.err;
        EXPECT_NE(r.err.find("interrupted: homing cancelled"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("homing ended after"), std::string::npos) << r.err;
        EXPECT_NE(r.out.find("pan: position"), std::string::npos) << r.out;
        Result after = s.run(tool(mode, {"wait", "--timeout", "10"}), real_time);
        EXPECT_EQ(after.code == 0 || after.code == 4, true) << "both stand: " << after.out << after.err;
        EXPECT_EQ(after.out.find("moving"), std::string::npos) << after.out;
    }
}

// A move of the pan axis long enough that it is still running when the test acts on it.
const std::vector<std::string> LONG_MOVE = {"move", "pan",    "800000",    "--speed",
                                            "2000", "--wait", "--timeout", "100000"};

// Ctrl-C (or a SIGTERM) during --wait stops the axis that the invocation moved, says so and exits
// with 130; a later wait finds the axis standing, well short of the move's end.
TEST(ToolWait, AnInterruptedWaitStopsTheAxisItMoved)
{
    for (const char *mode : MODES) {
        for (int sig : {SIGINT, SIGTERM}) {
            SCOPED_TRACE(std::string(mode) + (sig == SIGINT ? " SIGINT" : " SIGTERM"));
            Scratch s;
            ASSERT_EQ(s.run(tool(mode, {"setup"})).code, 0);
            Scratch::Running move = s.start(tool(mode, LONG_MOVE), {}, "move");
            ASSERT_TRUE(s.wait_for_err(move, "usteps/s")) << tool_test::read_file(move.err_path);
            Result r = s.finish(move, sig);
            EXPECT_EQ(r.code, 130) << r.out << r.err;
            EXPECT_NE(r.err.find("interrupted: stopped pan"), std::string::npos) << r.err;
            Result after = s.run(tool(mode, {"wait", "pan", "--timeout", "10"}));
            EXPECT_EQ(after.code, 0) << "the axis still ran: " << after.err;
            Result state = s.mcpt({"sim", "state", "pan"});
            EXPECT_NE(state.out.find("standstill"), std::string::npos) << state.out;
        }
    }
}

// A move that another client supersedes (a move of its own) or stops before it ends is reported as
// such, with an exit code of its own: the position shown is the other client's doing.
TEST(ToolWait, AWaitForAMoveThatAnotherClientTakesOverSaysSo)
{
    struct Other {
        const char *name;
        std::vector<std::string> args;
        const char *said;
    };
    // A head in real time: on the virtual clock a loaded machine lets the move pass a whole turn
    // before the other client acts, and a stop after a whole turn is folded into the turn by the
    // status query, which rewrites the target that the mover compares with.
    const std::vector<std::string> real_time = {"MCPT_SIM_CLOCK=real"};
    for (const char *mode : MODES) {
        for (const Other &o : {Other{"another move", {"goto", "pan", "100"}, "another client commanded pan"},
                               Other{"a stop", {"stop", "pan"}, "another client stopped pan"}}) {
            SCOPED_TRACE(std::string(mode) + ", " + o.name);
            Scratch s;
            ASSERT_EQ(s.run(tool(mode, {"setup"}), real_time).code, 0);
            Scratch::Running move = s.start(tool(mode, LONG_MOVE), real_time, "move");
            ASSERT_TRUE(s.wait_for_err(move, "usteps/s")) << tool_test::read_file(move.err_path);
            Result other = s.run(tool(mode, o.args), real_time);
            EXPECT_EQ(other.code, 0) << other.err;
            Result r = s.finish(move);
            EXPECT_EQ(r.code, 7) << r.out << r.err;
            EXPECT_NE(r.err.find(o.said), std::string::npos) << r.err;
        }
    }
    // The move's own end is its own, and so is an end at a travel limit (directly first: once the
    // tool has started a service, that one owns the head).
    Scratch s;
    ASSERT_EQ(s.run(tool(MODES[0], {"setup"})).code, 0);
    for (const char *mode : MODES) {
        Result own = s.run(tool(mode, {"goto", "pan", "3000", "--wait"}));
        EXPECT_EQ(own.code, 0) << mode << ": " << own.err;
    }
}

// Driving the head itself the tool knows only what a homing in its own process measured: a move of
// a bounded axis before it is warned about; the joined axis and a homed one are not.
TEST(ToolWait, AMoveOfABoundedAxisNotHomedHereIsWarnedAbout)
{
    Scratch s;
    ASSERT_EQ(s.run(tool("--direct", {"setup"})).code, 0);
    const std::string warning = "tilt is not homed in this process";
    Result bounded = s.run(tool("--direct", {"goto", "tilt", "13000", "--wait"}));
    EXPECT_EQ(bounded.code, 0) << bounded.err;
    EXPECT_NE(bounded.err.find(warning), std::string::npos) << bounded.err;
    Result joined = s.run(tool("--direct", {"goto", "pan", "100", "--wait"}));
    EXPECT_EQ(joined.err.find("not homed"), std::string::npos) << joined.err;
    Result homed = s.run(tool("--direct", {"session"}), {}, "home\ngoto tilt 13000 --wait\n");
    EXPECT_EQ(homed.code, 0) << homed.err;
    EXPECT_EQ(homed.err.find("not homed"), std::string::npos) << homed.err;
}

// Deleting the state file powers a new head on: the service that drove the old one is ended and a
// service for the new head answers, with the new head's positions.
TEST(ToolService, ADeletedStateFileMeansANewHead)
{
    Scratch s;
    ASSERT_EQ(s.mcpt({"home"}).code, 0);
    ASSERT_EQ(s.mcpt({"goto", "pan", "12800", "--wait"}).code, 0);
    Result before = s.mcpt({"service"});
    ASSERT_NE(before.out.find("head service: process"), std::string::npos) << before.out;
    ASSERT_EQ(unlink(s.path("head.state").c_str()), 0);
    Result after = s.mcpt({"status", "pan"});
    EXPECT_EQ(after.code, 0) << after.err;
    EXPECT_NE(after.out.find("pan: position 0, status ok"), std::string::npos) << after.out;
    EXPECT_NE(after.err.find("starting one for the new head"), std::string::npos) << after.err;
    Result now = s.mcpt({"service"});
    EXPECT_NE(now.out.find("head service: process"), std::string::npos) << now.out;
    EXPECT_NE(now.out, before.out) << "the same service still runs";
    Result state = s.mcpt({"sim", "state", "pan"});
    EXPECT_NE(state.out.find("physical 0, XACTUAL 0"), std::string::npos) << state.out;
}

// The service ends after its idle time; the next invocation starts one on the same head, which
// keeps the reference and the positions that homing gave it.
TEST(ToolService, AfterTheIdleExitTheHeadKeepsItsPositions)
{
    Scratch s;
    const std::vector<std::string> idle = {"MCPT_SERVICE_IDLE_SECONDS=1"};
    ASSERT_EQ(s.run({MCPT_TOOL, "--sim", "home"}, idle).code, 0);
    ASSERT_EQ(s.run({MCPT_TOOL, "--sim", "goto", "pan", "12800", "--wait"}, idle).code, 0);
    // Its bus goes with it; asking it anything would count as a call.
    const std::string bus = s.path("head.state.bus");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (access(bus.c_str(), F_OK) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_NE(access(bus.c_str(), F_OK), 0) << "no idle exit";
    ASSERT_NE(s.mcpt({"service"}).out.find("no head service"), std::string::npos);
    Result status = s.mcpt({"status", "pan"});
    EXPECT_EQ(status.code, 0) << status.err;
    EXPECT_NE(status.out.find("pan: position 12800, status ok"), std::string::npos) << status.out << status.err;
    Result move = s.mcpt({"goto", "pan", "46080", "--wait"});  // back across the sensor
    EXPECT_EQ(move.code, 0) << move.out << move.err;
    EXPECT_EQ(move.err.find("position error"), std::string::npos) << move.err;
}

}  // namespace
