// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Every command that the tool names in a hint runs as printed (with the options of the invocation
// that printed it), and does what the hint says; refusals say what to run next.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_tool.h"

using tool_test::quoted_commands;
using tool_test::Result;
using tool_test::Scratch;

namespace {
// Runs every command that the text names, as printed (the expected hint among them, and the help
// that a usage error points to); each succeeds. Returns the expected hint's result.
Result run_hint(const Scratch &s, const std::string &text, const std::string &expected)
{
    Result wanted;
    bool seen = false;
    for (const std::string &hint : quoted_commands(text)) {
        Result r = s.shell(hint);
        EXPECT_EQ(r.code, 0) << hint << ": " << r.err;
        if (hint == expected) {
            seen = true;
            wanted = r;
        }
    }
    EXPECT_TRUE(seen) << "no '" << expected << "' in: " << text;
    return wanted;
}
}  // namespace

TEST(Hints, EachHintRunsAsPrinted)
{
    Scratch s;
    // A run driven in this process: the hint stops the axis.
    Result run = s.mcpt({"--direct", "run", "pan", "3000"});
    ASSERT_EQ(run.code, 0) << run.err;
    Result stop = run_hint(s, run.out, "mcpt --sim --direct stop pan");
    EXPECT_EQ(stop.code, 0) << stop.err;
    EXPECT_EQ(s.mcpt({"--direct", "wait", "pan", "--timeout", "10"}).code, 0);
    EXPECT_NE(s.mcpt({"sim", "state", "pan"}).out.find("standstill"), std::string::npos);

    // An axis never homed in this process: the hint homes it.
    Result moved = s.mcpt({"--direct", "move", "tilt", "100", "--wait"});
    Result home = run_hint(s, moved.err, "mcpt --sim --direct home");
    EXPECT_EQ(home.code, 0) << home.err;

    // A speed of 0 is refused with the command that stops.
    Result zero = s.mcpt({"--direct", "run", "tilt", "0"});
    EXPECT_EQ(zero.code, 2);
    EXPECT_EQ(run_hint(s, zero.err, "mcpt --sim --direct stop").code, 0);

    // A plot without a trace: the hint starts the recording.
    Result plot = s.mcpt({"--direct", "sim", "plot", "-o", s.path("p.png")});
    EXPECT_EQ(plot.code, 1);
    EXPECT_EQ(run_hint(s, plot.err, "mcpt --sim --direct sim trace on").code, 0);
    EXPECT_NE(s.mcpt({"sim", "trace", "save", s.path("t.csv")}).code, 1);

    // The service that the tool starts is announced in one line, with the command that ends it.
    Result started = s.mcpt({"status"});
    EXPECT_EQ(started.code, 0) << started.err;
    EXPECT_NE(started.err.find("mcpt: started the head service for " + s.path("head.state")), std::string::npos)
        << started.err;
    Result ended = run_hint(s, started.err, "mcpt --sim service stop");
    EXPECT_EQ(ended.code, 0) << ended.err;
    EXPECT_NE(ended.out.find("head service ended"), std::string::npos) << ended.out;
}

TEST(Hints, ARunThroughTheServiceIsStoppedByItsHint)
{
    Scratch s;
    ASSERT_EQ(s.mcpt({"home", "--wait"}).code, 0);
    Scratch::Running run = s.start({MCPT_TOOL, "--sim", "run", "pan", "4000"}, {}, "run");
    std::string said;
    for (int i = 0; i < 2000 && said.find("stop pan'") == std::string::npos; ++i) {
        said = tool_test::read_file(run.out_path);
        s.mcpt({"wait", "tilt", "--timeout", "0.01"});  // passes a little time
    }
    Result stop = run_hint(s, said, "mcpt --sim stop pan");
    EXPECT_EQ(stop.code, 0) << stop.err;
    Result ended = s.finish(run);
    EXPECT_EQ(ended.code, 0) << ended.out << ended.err;
}

// What the service refuses says what to run next, and that runs.
TEST(Hints, ARefusalSaysWhatToRunNext)
{
    Scratch s;
    ASSERT_EQ(s.mcpt({"status"}).code, 0);
    // After a controller reset the service refuses the axes until they are set up again.
    ASSERT_EQ(s.mcpt({"sim", "fault", "reset"}).code, 0);
    EXPECT_EQ(s.mcpt({"goto", "pan", "100", "--wait"}).code, 4);
    Result refused = s.mcpt({"goto", "pan", "100"});
    EXPECT_EQ(refused.code, 8) << refused.err;
    EXPECT_NE(refused.err.find("not set up; set the head up first: 'mcpt --sim setup'"), std::string::npos)
        << refused.err;
    run_hint(s, refused.err, "mcpt --sim home --wait");
    EXPECT_EQ(s.mcpt({"goto", "pan", "100", "--wait"}).code, 0);
}

// --service insists on a service that runs: under --sim it starts none.
TEST(Hints, ServiceWithoutAServiceExitsOne)
{
    Scratch s;
    Result r = s.mcpt({"--service", "status"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("--service: the head service (io.wrenfall.PanTilt1) is not running"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("started the head service"), std::string::npos) << r.err;
}

// status shows homed, exits 4 while an axis has failed, and --json gives scripts the same.
TEST(Status, ShowsHomedFailsWithFourAndSpeaksJson)
{
    Scratch s;
    Result before = s.mcpt({"status"});
    EXPECT_EQ(before.code, 0) << before.err;
    EXPECT_NE(before.out.find("pan: position 0, status ok, stopped, not homed\n"), std::string::npos) << before.out;
    ASSERT_EQ(s.mcpt({"home", "--wait"}).code, 0);
    ASSERT_EQ(s.mcpt({"power", "tilt", "limited"}).code, 0);
    Result homed = s.mcpt({"status"});
    EXPECT_NE(homed.out.find("tilt: position 12800, status ok, stopped, homed\n"), std::string::npos) << homed.out;
    // The JSON read back by a JSON parser, as a script reads it.
    Result json = s.shell("mcpt --sim status --json | python3 -c 'import json, sys; d = json.load(sys.stdin); "
                          "t = d[\"axes\"][\"tilt\"]; "
                          "print(d[\"back_end\"], t[\"position\"], t[\"status\"], t[\"moving\"], t[\"homed\"], "
                          "t[\"speed\"], t[\"power_modes\"], t[\"power\"])'");
    EXPECT_EQ(json.code, 0) << json.err;
    // The service publishes no speed (its raw registers are root's alone): null, not a guess.
    EXPECT_EQ(json.out, "service 12800 ok False True None 4 limited\n") << json.err;

    {
        // Driving the head itself the tool reads the ramp's speed.
        Scratch d;
        ASSERT_EQ(d.shell("mcpt --sim --direct setup && mcpt --sim --direct run pan 8000").code, 0);
        Result moving = d.shell("mcpt --sim --direct status pan --json | python3 -c 'import json, sys; "
                                "print(json.load(sys.stdin)[\"axes\"][\"pan\"][\"speed\"])'");
        const int speed = std::atoi(moving.out.c_str());
        EXPECT_GT(speed, 0) << moving.out << moving.err;
        EXPECT_LE(speed, 8000);
        d.shell("mcpt --sim --direct stop pan");
    }

    ASSERT_EQ(s.mcpt({"sim", "fault", "reset"}).code, 0);
    s.mcpt({"goto", "pan", "100", "--wait"});
    Result failed = s.mcpt({"status"});
    EXPECT_EQ(failed.code, 4) << failed.out << failed.err;
    EXPECT_NE(failed.out.find("status FAILED"), std::string::npos) << failed.out;
    Result failed_json = s.mcpt({"status", "--json"});
    EXPECT_EQ(failed_json.code, 4);
    EXPECT_NE(failed_json.out.find("\"status\": \"failed\""), std::string::npos) << failed_json.out;
}
