// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// mcpt, the example host and the demo, run as separate processes against the simulated head.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "run_tool.h"

using tool_test::Result;
using tool_test::Scratch;

namespace {

struct Case {
    const char *name;
    std::vector<std::string> args;
    int code;
    const char *out;  // expected in stdout ("" for anything)
    const char *err;  // expected in stderr
};

void expect_case(const Scratch &s, const Case &c)
{
    SCOPED_TRACE(c.name);
    Result r = s.mcpt(c.args);
    EXPECT_EQ(r.code, c.code) << "stdout:\n" << r.out << "stderr:\n" << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
}

void expect_all(const Scratch &s, const std::vector<Case> &cases)
{
    for (const Case &c : cases)
        expect_case(s, c);
}

// A valid PNG: the signature, an IHDR chunk of a plausible size, and an IEND chunk at the end.
void expect_png(const std::string &path)
{
    std::string png = tool_test::read_file(path);
    ASSERT_GT(png.size(), 20000u) << path;
    EXPECT_LT(png.size(), 3000000u) << path;
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    auto be32 = [&](size_t at) {
        return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
               (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
    };
    EXPECT_GE(be32(16), 400);  // width
    EXPECT_GE(be32(20), 300);  // height
    EXPECT_EQ(png.substr(png.size() - 8, 4), "IEND");
}

TEST(ToolUsage, BadArgumentsAreUsageErrorsAndTouchNothing)
{
    Scratch s;
    expect_all(s, {
                      {"unknown subcommand", {"frobnicate"}, 2, "", "unknown subcommand 'frobnicate'"},
                      {"unknown axis", {"move", "yaw", "100"}, 2, "", "unknown axis 'yaw'"},
                      {"all is no axis for a move", {"goto", "all", "100"}, 2, "", "unknown axis 'all'"},
                      {"distance with trailing junk", {"move", "pan", "12x"}, 2, "", "bad distance '12x'"},
                      {"distance beyond 32 bits", {"move", "pan", "4294967296"}, 2, "", "bad distance"},
                      {"negative speed", {"move", "pan", "100", "--speed", "-5"}, 2, "", "bad speed '-5'"},
                      {"speed 0 programs a move that never starts",
                       {"goto", "pan", "100", "--speed", "0", "--wait"},
                       2,
                       "",
                       "speed 0 would not move"},
                      {"speed -0 is speed 0", {"move", "pan", "100", "--speed", "-0"}, 2, "", "speed 0 would not move"},
                      {"a run at speed 0", {"run", "tilt", "-0"}, 2, "", "speed 0 would not move"},
                      {"a bad timeout is found before the move",
                       {"goto", "pan", "100", "--wait", "--timeout", "soon"},
                       2,
                       "",
                       "bad timeout 'soon'"},
                      {"position outside the turn", {"goto", "pan", "51200"}, 2, "", "outside 0..51199"},
                      {"bad direction", {"goto", "pan", "10", "--dir", "up"}, 2, "", "bad direction 'up'"},
                      {"missing argument", {"move", "pan"}, 2, "", "missing argument"},
                      {"extra argument", {"pos", "pan", "tilt"}, 2, "", "unexpected argument 'tilt'"},
                      {"unknown option", {"move", "pan", "1", "--fast"}, 2, "", "unknown option --fast"},
                      {"option without value", {"move", "pan", "1", "--speed"}, 2, "", "--speed needs a value"},
                      {"unknown register", {"read", "pan", "NOPE"}, 2, "", "unknown register 'NOPE'"},
                      {"address beyond 8 bits", {"read", "pan", "0x135"}, 2, "", "unknown register '0x135'"},
                      {"bad power mode", {"power", "pan", "turbo"}, 2, "", "bad power mode 'turbo'"},
                      {"bad timeout", {"wait", "pan", "--timeout", "soon"}, 2, "", "bad timeout"},
                      {"help of a sim subcommand", {"sim", "fault", "--help"}, 0, "Usage: mcpt sim", ""},
                      {"help of the plot", {"sim", "plot", "-h"}, 0, "  plot [TRACE.csv] -o FILE.png", ""},
                      {"a trace that is not there",
                       {"sim", "plot", "nope.csv", "-o", "nope.png"},
                       1,
                       "",
                       "cannot read the trace nope.csv"},
                      {"missing key file", {"--config", "no-such.conf", "status"}, 3, "", "no-such.conf"},
                  });
    // None of them reached the head.
    Result state = s.mcpt({"sim", "state"});
    EXPECT_NE(state.out.find("transfers 0, failed 0"), std::string::npos) << state.out;
}

// The table of exit codes stands in one place, 'mcpt help exit-codes'; every other help points there.
TEST(ToolUsage, HelpForEverySubcommandPointsToTheExitCodes)
{
    Scratch s;
    Result table = s.mcpt({"help", "exit-codes"});
    EXPECT_EQ(table.code, 0);
    for (const char *code :
         {"11  library result -1", "12  library result -2", "14  library result -4", "15  library result -5"})
        EXPECT_NE(table.out.find(code), std::string::npos) << code;
    Result overview = s.mcpt({"--help"});
    EXPECT_EQ(overview.code, 0);
    for (const char *sub : {"setup", "home", "move", "goto", "run", "stop", "wait", "pos", "status", "power", "read",
                            "write", "session", "summary", "sim", "help"}) {
        SCOPED_TRACE(sub);
        Result r = s.mcpt({sub, "--help"});
        EXPECT_EQ(r.code, 0);
        EXPECT_NE(r.out.find(std::string("Usage: mcpt ") + sub), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("'mcpt help exit-codes'"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("library result -1"), std::string::npos) << "no copy of the table: " << r.out;
        EXPECT_NE(overview.out.find(std::string("  ") + sub + " "), std::string::npos) << "overview lists " << sub;
    }
    EXPECT_EQ(overview.out.find("library result -1"), std::string::npos) << overview.out;
}

// A slip stays unnoticed until a crossing of the sensor in the negative direction; the help says so.
TEST(ToolUsage, SimHelpTellsWhichCrossingCatchesASlip)
{
    Scratch s;
    Result r = s.mcpt({"help", "sim"});
    EXPECT_EQ(r.code, 0);
    for (const char *text : {"crosses its home sensor in the negative direction",
                             "A crossing in the positive\ndirection leaves the status ok", "goto pan 46080"})
        EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
}

TEST(ToolUsage, MissingKeyFileFromTheEnvironment)
{
    Scratch s;
    Result r = s.run({MCPT_TOOL, "--sim", "status"}, {"MCPT_CONFIG=" + s.path("absent.conf")});
    EXPECT_EQ(r.code, 3);
    EXPECT_NE(r.err.find("absent.conf"), std::string::npos) << r.err;
}

// The example key file with one text replaced, written into the scratch directory.
std::string edited_key_file(const Scratch &s, const char *name, const std::string &from, const std::string &to)
{
    std::string conf = s.path(name);
    std::string text = tool_test::read_file(MCPT_EXAMPLE_KEY_FILE);
    text.replace(text.find(from), from.size(), to);
    FILE *f = std::fopen(conf.c_str(), "w");
    std::fputs(text.c_str(), f);
    std::fclose(f);
    return conf;
}

// A key file that the library refuses: the same failure whether the tool drives the head itself
// or starts the head service with that file (which reads it and sends its errors back).
TEST(ToolUsage, AKeyFileThatTheLibraryRefusesFailsTheSameThroughTheService)
{
    struct KeyCase {
        const char *name, *from, *to;
    };
    for (const KeyCase &k : {KeyCase{"no [Pan] group", "[Pan]", "[Yaw]"},
                             KeyCase{"a number that is none", "RotationSteps=51200", "RotationSteps=abc"}}) {
        for (const char *mode : {"--direct", "auto"}) {  // auto: through the service it starts
            SCOPED_TRACE(std::string(k.name) + ", " + mode);
            Scratch s;
            std::string conf = edited_key_file(s, "bad.conf", k.from, k.to);
            std::vector<std::string> args = {"--config", conf, "setup", "pan"};
            if (std::string(mode) != "auto")
                args.insert(args.begin(), mode);
            Result r = s.mcpt(args);
            EXPECT_EQ(r.code, 11) << r.out << r.err;
            EXPECT_NE(r.err.find("Error getting config"), std::string::npos) << r.err;  // the library's message
            EXPECT_NE(r.err.find("library result -1"), std::string::npos) << r.err;
            EXPECT_EQ(r.out.find("set up from"), std::string::npos) << r.out;
        }
    }
}

// A running service reads its key file when it starts: another file named later is refused with
// the file the service uses and how to change it, and never reported as used.
TEST(ToolUsage, AKeyFileTheRunningServiceDoesNotUseIsRefused)
{
    Scratch s;
    ASSERT_EQ(s.mcpt({"status"}).code, 0);  // starts the service with the example
    std::string bad = edited_key_file(s, "bad.conf", "RotationSteps=51200", "RotationSteps=abc");
    std::string same = edited_key_file(s, "same.conf", "[Pan]", "[Pan]");
    struct KeyCase {
        const char *name;
        std::vector<std::string> args, env;
        int code;
        std::string out, err;
    };
    const std::string example = MCPT_EXAMPLE_KEY_FILE;
    for (const KeyCase &k : {
             KeyCase{"--config", {"--config", bad, "setup"}, {}, 3, "", "uses the key file " + example},
             KeyCase{"MCPT_CONFIG", {"setup", "pan"}, {"MCPT_CONFIG=" + bad}, 3, "", "which differs from " + bad},
             KeyCase{"how to change it", {"-c", bad, "pos"}, {}, 3, "", "'mcpt --sim service stop'"},
             KeyCase{"not directly beside the service",
                     {"--direct", "--config", bad, "setup"},
                     {},
                     8,
                     "",
                     "the head is served by the head service (pid "},
             KeyCase{"directly when forced the file is read",
                     {"--force-direct", "--config", bad, "setup"},
                     {},
                     11,
                     "",
                     "Error getting config"},
             KeyCase{"the same keys under another name",
                     {"--config", same, "setup", "pan"},
                     {},
                     0,
                     "pan: set up from " + example + "\n",
                     ""},
         }) {
        SCOPED_TRACE(k.name);
        std::vector<std::string> argv = {MCPT_TOOL, "--sim"};
        argv.insert(argv.end(), k.args.begin(), k.args.end());
        Result r = s.run(argv, k.env);
        EXPECT_EQ(r.code, k.code) << r.out << r.err;
        EXPECT_NE(r.out.find(k.out), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(k.err), std::string::npos) << r.err;
        if (k.code != 0) {
            EXPECT_EQ(r.out.find("set up from"), std::string::npos) << r.out;
        }
    }
    // Ended, the service is started again with the file named, and its errors come back.
    ASSERT_EQ(s.mcpt({"service", "stop"}).code, 0);
    Result r = s.mcpt({"--config", bad, "setup"});
    EXPECT_EQ(r.code, 11) << r.err;
    EXPECT_NE(r.err.find("Error getting config"), std::string::npos) << r.err;
}

TEST(ToolUsage, AMalformedKeyFileIsReportedWithItsLineNumber)
{
    Scratch s;
    // Line 10 of the example is "RotationSteps=51200" in [Pan]; without its '=' GLib refuses it.
    std::string text = tool_test::read_file(MCPT_EXAMPLE_KEY_FILE);
    ASSERT_NE(text.find("\n\n[Pan]\nRotationSteps=51200\n"), std::string::npos) << "the example changed";
    std::string conf = edited_key_file(s, "bad.conf", "[Pan]\nRotationSteps=51200", "[Pan]\nRotationSteps 51200");
    int line = 1;
    for (size_t i = 0; i < text.find("RotationSteps=51200"); ++i)
        line += text[i] == '\n';
    Result r = s.mcpt({"--config", conf, "status"});
    EXPECT_EQ(r.code, 3);
    EXPECT_NE(r.err.find("bad.conf, line " + std::to_string(line) + ":"), std::string::npos) << r.err;
}

TEST(ToolUsage, WithoutTheSimulatorsShimSimFails)
{
    Scratch s;
    Result r = s.run({MCPT_TOOL, "--sim", "status"}, {"MCPT_SIM_SHIM=" + s.path("absent.so")});
    EXPECT_EQ(r.code, 6);
    EXPECT_NE(r.err.find("shim did not load"), std::string::npos) << r.err;
}

TEST(ToolUsage, WithoutTheDeviceNodeInitFails)
{
    if (access("/dev/pantilt", F_OK) == 0)
        GTEST_SKIP() << "a real head is attached; this test must not reach it";
    Scratch s;
    // The failure points to the simulated head, with the command as typed; for a session, the session.
    Result r = s.run({MCPT_TOOL, "stop", "pan"});
    EXPECT_EQ(r.code, 11);
    EXPECT_NE(r.err.find("/dev/pantilt open failed"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("mcpt --sim stop pan (or set MCPT_SIM=1)"), std::string::npos) << r.err;
    Result session = s.run({MCPT_TOOL, "session", "--echo"}, {}, "pos tilt\n");
    EXPECT_EQ(session.code, 11);
    EXPECT_NE(session.err.find("mcpt --sim session --echo (or"), std::string::npos) << session.err;
}

// Set-up and homing in one process each; later processes attach and find the axes where the
// earlier ones left them.
class ToolOnHead : public ::testing::Test {
protected:
    void SetUp() override
    {
        Result setup = s.mcpt({"setup"});
        ASSERT_EQ(setup.code, 0) << setup.err;
        Result home = s.mcpt({"home", "--wait"});
        ASSERT_EQ(home.code, 0) << home.err;
        ASSERT_NE(home.out.find("pan: position 0, status ok, stopped"), std::string::npos) << home.out;
        ASSERT_NE(home.out.find("tilt: position 12800, status ok, stopped"), std::string::npos) << home.out;
        ASSERT_NE(home.err.find("homing ended after"), std::string::npos) << home.err;
    }
    Scratch s;
};

TEST_F(ToolOnHead, MovesQueriesAndRegistersAcrossInvocations)
{
    expect_all(
        s,
        {
            {"absolute move with progress",
             {"goto", "pan", "12800", "--speed", "20000", "--wait"},
             0,
             "pan: position 12800, status ok, stopped",
             "speed"},
            {"a later process sees the position", {"pos", "pan"}, 0, "pan: position 12800", ""},
            {"negative way round", {"goto", "pan", "6400", "--dir", "negative", "--wait"}, 0, "pan: position 6400", ""},
            {"relative move", {"move", "tilt", "3200", "--wait"}, 0, "tilt: position 16000, status ok, stopped", ""},
            {"clamped at the travel limit", {"goto", "tilt", "30000", "--wait"}, 0, "tilt: position 25600", ""},
            {"status of both", {"status"}, 0, "tilt: position 25600, status ok, stopped", ""},
            {"raw read", {"read", "tilt", "XACTUAL"}, 0, "tilt: XACTUAL (0x41) = 25600", ""},
            {"raw write", {"write", "pan", "VSTART", "0x10"}, 0, "pan: VSTART (0x23) = 16", ""},
            {"raw read by address", {"read", "pan", "0x23"}, 0, "pan: VSTART (0x23) = 16", ""},
            {"power modes after set-up", {"power", "pan"}, 0, "pan: power modes 1 (default)", ""},
            {"both axes' modes", {"power"}, 0, "pan: power modes 1 (default)\ntilt: power modes 1 (default)\n", ""},
            {"limited mode", {"power", "pan", "limited"}, 0, "pan: power modes 4 (limited)", ""},
            {"back to default", {"power", "all", "default"}, 0, "tilt: power modes 1 (default)", ""},
        });
    // The head agrees: the tilt axis stands where the tool says.
    Result state = s.mcpt({"sim", "state", "tilt"});
    EXPECT_EQ(state.code, 0);
    EXPECT_NE(state.out.find("XACTUAL 25600"), std::string::npos) << state.out;
}

// A run started by one invocation runs on after it when the tool drives the head itself; the head
// service ends a run when its caller leaves, so there a session keeps it going.
TEST_F(ToolOnHead, ContinuousRunUntilStopped)
{
    expect_case(s, {"the service gives the head up", {"service", "stop"}, 0, "head service ended", ""});
    expect_case(s, {"run",
                    {"--direct", "run", "pan", "-5000"},
                    0,
                    "pan: running at -5000 usteps/s; 'mcpt --sim --direct stop pan' stops it",
                    ""});
    expect_case(s, {"time passes", {"sleep", "0.5"}, 0, "", ""});
    expect_case(s, {"moving", {"--direct", "status", "pan"}, 0, "moving", ""});
    expect_case(
        s, {"a wait that cannot end", {"--direct", "wait", "pan", "--timeout", "0.3"}, 5, "", "no standstill after"});
    expect_case(s, {"stop without a wait says so", {"--direct", "stop", "tilt"}, 0, "tilt: stopping\n", ""});
    expect_case(s, {"stop", {"--direct", "stop", "pan", "--wait"}, 0, "pan: position", ""});
    expect_case(s, {"stands", {"sim", "state", "pan"}, 0, "standstill", ""});

    Result r = s.mcpt({"session"}, "run pan 5000\nsleep 0.3\nstatus pan\nstop pan --wait\n");
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("pan: running at 5000 usteps/s; 'mcpt --sim stop pan' stops it"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("moving"), std::string::npos) << r.out;
}

TEST_F(ToolOnHead, LibraryFailuresBecomeTheirExitCodes)
{
    expect_all(s, {
                      // Every transfer to the pan axis's XTARGET (0x2D) fails: the move's last step.
                      {"register step", {"sim", "fault", "transfers", "0", "0x2D"}, 0, "", ""},
                      {"move fails", {"goto", "pan", "100"}, 14, "", "Failed to set motor target destination"},
                      {"with its result", {"goto", "pan", "100"}, 14, "", "library result -4"},
                      {"clear", {"sim", "fault", "clear"}, 0, "", ""},
                      {"no mode named", {"--force-direct", "power", "tilt", "0"}, 15, "", "library result -5"},
                      {"refused by the service",
                       {"--service", "power", "tilt", "0"},
                       2,
                       "",
                       "a nonzero combination of 1, 4 and 8"},
                      // A dead sensor: the pan homing cannot find it and fails.
                      {"dead sensor", {"sim", "fault", "sensor", "pan", "dead"}, 0, "", ""},
                      {"homing fails", {"home"}, 12, "pan: position", "Failed to reset pan motor position"},
                  });
}

// Moves across the home sensor are supervised with the sensor width that homing measured, which
// lives in the homing process: they run in a session that homes first.
TEST_F(ToolOnHead, AcrossTheEndOfTheTurnInTheHomingSession)
{
    Result r = s.mcpt({"session"}, "home\ngoto pan 12800 --wait\ngoto pan 46080 --wait\n"
                                   "goto pan 6400 --dir positive --wait\n");
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("pan: position 46080, status ok, stopped"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("pan: position 6400, status ok, stopped"), std::string::npos) << r.out;
    Result state = s.mcpt({"sim", "state", "pan"});
    EXPECT_NE(state.out.find("XACTUAL 6400,"), std::string::npos) << "back within one turn: " << state.out;
}

TEST_F(ToolOnHead, LostStepsAreCaughtAndReported)
{
    // The pan axis slips 300 microsteps unseen after homing. A crossing of the sensor in the
    // positive direction (12800 forwards across 0 to 6400) only confirms the crossing and stays
    // ok; the next move back across the sensor (the shorter way from 6400 to 46080 passes 0)
    // compares its latched edge with its place, and the status turns failed. The session stops
    // there with the failed-axis code.
    Result r = s.mcpt({"session"}, "home\ngoto pan 12800 --wait\nsim fault slip pan 300\n"
                                   "goto pan 6400 --dir positive --wait\ngoto pan 46080 --wait\npos pan\n");
    EXPECT_EQ(r.code, 4) << r.out << r.err;
    EXPECT_NE(r.out.find("pan: position 6400, status ok, stopped"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("Pan position error"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("pan: position 46080, status FAILED"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("pan: position 46080\n"), std::string::npos) << "the session went on: " << r.out;
    // Homing again clears the failed status.
    expect_case(s, {"home again", {"home"}, 0, "pan: position 0, status ok", ""});
}

TEST_F(ToolOnHead, SessionRunsLinesInOneProcessAndStopsAtAFailure)
{
    // The session does not home, so its move leaves the sensor upwards rather than crossing it
    // (a crossing is checked without the sensor width that only the homing process knows).
    Result ok = s.mcpt({"session", "--echo"}, "# a comment\n\necho \"two words\"\ngoto tilt 13600 --wait\nsummary\n");
    EXPECT_EQ(ok.code, 0) << ok.err;
    EXPECT_NE(ok.out.find("two words"), std::string::npos);
    EXPECT_NE(ok.out.find("> goto tilt 13600 --wait"), std::string::npos) << ok.out;
    EXPECT_NE(ok.out.find("tilt: position 13600, status ok"), std::string::npos) << ok.out;
    Result bad = s.mcpt({"session"}, "pos pan\nmove yaw 1\npos tilt\n");
    EXPECT_EQ(bad.code, 2);
    EXPECT_NE(bad.err.find("session stopped at line 2"), std::string::npos) << bad.err;
    EXPECT_EQ(bad.out.find("tilt"), std::string::npos) << "line 3 must not run";
}

TEST_F(ToolOnHead, SummaryShowsTheMeasuredCompensationAndThePhysicalError)
{
    // Homing measures the factor in the process that homes; the summary reads it back from the
    // accelerations it scaled. At the head's 16 MHz the factor is 2048 * 2^24 / 16e6 = 2147.5.
    Result r = s.mcpt({"summary"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("| pan  |"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2147 = 1.0483 (head 2147.5)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("usteps"), std::string::npos) << r.out;
}

TEST_F(ToolOnHead, TraceAndPlot)
{
    ASSERT_EQ(s.mcpt({"sim", "trace", "on"}).code, 0);
    ASSERT_EQ(s.mcpt({"home"}).code, 0);
    Result save = s.mcpt({"sim", "trace", "save", s.path("homing.csv")});
    ASSERT_EQ(save.code, 0) << save.err;
    std::string csv = tool_test::read_file(s.path("homing.csv"));
    EXPECT_NE(csv.find("latch"), std::string::npos);
    Result plot = s.mcpt({"sim", "plot", s.path("homing.csv"), "-o", s.path("homing.png")});
    ASSERT_EQ(plot.code, 0) << plot.err;
    expect_png(s.path("homing.png"));
    expect_case(s, {"plot needs an output", {"sim", "plot"}, 2, "", "plot needs -o"});
    // A head that has recorded nothing says how to record. (Recording is off meanwhile: the head
    // service looks at the idle head now and then, and those transfers would be recorded.)
    ASSERT_EQ(s.mcpt({"sim", "trace", "off"}).code, 0);
    ASSERT_EQ(s.mcpt({"sim", "trace", "clear"}).code, 0);
    expect_case(s, {"no trace yet", {"sim", "plot", "-o", s.path("none.png")}, 1, "", "run 'mcpt --sim sim trace on'"});
    EXPECT_EQ(access(s.path("none.png.trace.csv").c_str(), F_OK), -1) << "the empty trace is removed";
    ASSERT_EQ(s.mcpt({"sim", "trace", "on"}).code, 0);
    ASSERT_EQ(s.mcpt({"home"}).code, 0);
    // Without a trace file the head's current trace is plotted.
    expect_case(s, {"current trace", {"sim", "plot", "-o", s.path("now.png")}, 0, "", ""});
    expect_png(s.path("now.png"));
    // A file that is no trace is named, without the script's traceback.
    FILE *f = std::fopen(s.path("junk.csv").c_str(), "w");
    std::fputs("time_us,event,axis\nsoon,write,pan\n", f);
    std::fclose(f);
    Result junk = s.mcpt({"sim", "plot", s.path("junk.csv"), "-o", s.path("junk.png")});
    EXPECT_EQ(junk.code, 1) << junk.err;
    EXPECT_NE(junk.err.find("is not a trace that the simulated head wrote"), std::string::npos) << junk.err;
    EXPECT_EQ(junk.err.find("Traceback"), std::string::npos) << junk.err;
}

// What the plot script makes of a homing and more than a turn of the pan axis (check_plot.py).
TEST_F(ToolOnHead, PlotDrawsAJoinedAxisWithinOneTurn)
{
    if (access("/usr/bin/python3", X_OK) != 0)
        GTEST_SKIP() << "no /usr/bin/python3";
    std::string csv = s.path("turns.csv");
    Result r = s.mcpt({"session"}, "sim trace on\nhome\nrun pan 40000\nsleep 3\nstop pan --wait\n"
                                   "goto tilt 2000 --wait\nsim trace save " +
                                       csv + "\n");
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    Result check = s.run({"/usr/bin/python3", MCPT_PLOT_CHECK, MCPT_PLOT_DIR, csv});
    EXPECT_EQ(check.code, 0) << check.out << check.err;
    EXPECT_NE(check.out.find("plot checks passed"), std::string::npos) << check.out << check.err;
}

TEST(ExampleHost, HomesAndMovesThePanAxis)
{
    Scratch s;
    // The sanitizer runtime of an instrumented build cannot come first when the shim is preloaded.
    Result r =
        s.run({MCPT_HOST_EXAMPLE, MCPT_EXAMPLE_KEY_FILE}, {std::string("LD_PRELOAD=") + MCPT_SIM_SHIM_PATH,
                                                           "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("pan at 12800, status ok"), std::string::npos) << r.out << r.err;
}

TEST(Demo, RunsOnTheVirtualClockAndPrintsTheSummaryAndThePlot)
{
    Scratch s;
    std::string out = s.path("demo");
    Result r =
        s.run({"/bin/bash", MCPT_DEMO_SCRIPT, "--virtual", "--no-build", "--build-dir", MCPT_BUILD_TREE, "--out", out});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    for (const char *text : {"== Homing both axes", "pan: position 46080, status ok, stopped",
                             "tilt: position 6400, status ok, stopped", "tilt: position 25600, status ok, stopped",
                             "| axis | position | status", "physical error", "Plot of the homing run: "})
        EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
    EXPECT_NE(r.err.find("homing ended after"), std::string::npos) << r.err;
    expect_png(out + "/homing.png");
}

}  // namespace
