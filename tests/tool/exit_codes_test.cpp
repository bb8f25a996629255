// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The exit codes as documented: the table of docs/tool.md is the one that `mcpt help exit-codes`
// prints, and each code in it comes out of the case that it describes.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "run_tool.h"

using tool_test::Result;
using tool_test::Scratch;

namespace {
// The codes of the table in docs/tool.md ("| 4 | ..." rows).
std::set<int> documented_codes()
{
    std::istringstream doc(tool_test::read_file(MCPT_SOURCE_DIR "/docs/tool.md"));
    std::set<int> codes;
    for (std::string line; std::getline(doc, line);) {
        // Heading and separator rows fail the number conversion and are skipped, while "| 4 | ..."
        // yields 4.
        int code = -1;
        if (std::sscanf(line.c_str(), "| %d |", &code) == 1)
            codes.insert(code);
    }
    return codes;
}

// The codes that `mcpt help exit-codes` lists ("  11  library result -1: ...").
std::set<int> help_codes(const Scratch &s)
{
    std::istringstream help(s.run({MCPT_TOOL, "help", "exit-codes"}).out);
    std::set<int> codes;
    for (std::string line; std::getline(help, line);) {
        int code = -1;
        char word[8];
        // Requiring both conversions skips lines without a number followed by a word. The width 7
        // leaves room in word for the terminating null.
        if (std::sscanf(line.c_str(), " %d %7s", &code, word) == 2)
            codes.insert(code);
    }
    return codes;
}

// At 2000 usteps/s, 800000 usteps take about 400 seconds of the head's time, so the move is still
// running when a case acts on it. The large timeout keeps the wait from ending first with code 5.
const std::vector<std::string> LONG_MOVE = {"move", "pan", "800000", "--speed", "2000", "--wait", "--timeout", "1e5"};

// One situation and the exit code it must give. The function makes its own preparations in the
// scratch it receives and returns the result of the invocation under test; results of preparatory
// calls are dropped. Several entries may share a code.
struct Case {
    int code;
    const char *what;
    std::function<Result(const Scratch &)> run;
};

Result mcpt(const Scratch &s, const std::vector<std::string> &args)
{
    return s.mcpt(args);
}

// A move of the pan axis that runs on while the case acts on it (after a set-up).
Scratch::Running start_long_move(const Scratch &s)
{
    // The set-up is a separate process that ends before the move starts, so the two do not
    // overlap.
    mcpt(s, {"--direct", "setup"});
    std::vector<std::string> argv = {MCPT_TOOL, "--sim", "--direct"};
    argv.insert(argv.end(), LONG_MOVE.begin(), LONG_MOVE.end());
    Scratch::Running move = s.start(argv, {}, "move");
    // The speed text on stderr shows that the move was commanded; acting earlier could stop or
    // interrupt the tool before there is a move.
    s.wait_for_err(move, "usteps/s");
    return move;
}

const std::vector<Case> &cases()
{
    static const std::vector<Case> all = {
        {0, "success",
         [](const Scratch &s) {
             return mcpt(s, {"--direct", "pos"});
         }},
        {1, "the tool failed",
         [](const Scratch &s) {
             return mcpt(s, {"sim", "plot", "nope.csv", "-o", "p.png"});
         }},
        {2, "usage",
         [](const Scratch &s) {
             return mcpt(s, {"goto", "yaw", "1"});
         }},
        {3, "no key file",
         [](const Scratch &s) {
             return mcpt(s, {"--config", "no-such.conf", "pos"});
         }},
        {4, "status of a failed axis",
         [](const Scratch &s) {
             // A driver error fails the axes of the process that sees it.
             return s.mcpt({"--direct", "session"}, "setup\nsim fault status 2\nstatus\n");
         }},
        {4, "a move the head failed after a controller reset, not another client's doing",
         [](const Scratch &s) {
             // The order matters: the reset has to hit an axis that is already set up, so that the
             // following move is the one to fail.
             mcpt(s, {"--direct", "setup"});
             mcpt(s, {"sim", "fault", "reset"});
             return mcpt(s, {"--direct", "goto", "pan", "100", "--wait"});
         }},
        {5, "a wait that times out",
         [](const Scratch &s) {
             // 40000 usteps at 100 usteps/s need about 400 seconds, far beyond the timeout of
             // 0.05.
             return mcpt(s, {"--direct", "goto", "pan", "40000", "--speed", "100", "--wait", "--timeout", "0.05"});
         }},
        {6, "no simulated head",
         [](const Scratch &s) {
             return s.run({MCPT_TOOL, "--sim", "status"}, {"MCPT_SIM_SHIM=" + s.path("no.so")});
         }},
        {7, "another client took the move over",
         [](const Scratch &s) {
             // The result comes from the waiting move, not from the stop that a second process
             // sends.
             Scratch::Running move = start_long_move(s);
             mcpt(s, {"--direct", "stop", "pan"});
             return s.finish(move);
         }},
        {8, "the service refused",
         [](const Scratch &s) {
             // Without --direct these calls go through the service, which the status call starts.
             // The waited move after the reset is preparation; only the last goto's code is
             // returned.
             mcpt(s, {"status"});
             mcpt(s, {"sim", "fault", "reset"});
             mcpt(s, {"goto", "pan", "100", "--wait"});
             return mcpt(s, {"goto", "pan", "100"});
         }},
        {11, "no device node",
         [](const Scratch &s) {
             // Leaving out --sim makes the tool look for the real device, which is why the test
             // skips this case when the node exists.
             return s.run({MCPT_TOOL, "pos"});
         }},
        {12, "homing failed",
         [](const Scratch &s) {
             mcpt(s, {"--direct", "setup"});
             mcpt(s, {"sim", "fault", "sensor", "pan", "dead"});
             return mcpt(s, {"--direct", "home"});
         }},
        {14, "a register step failed",
         [](const Scratch &s) {
             // The fault is injected after the set-up, so that it strikes the goto and not the
             // preparation.
             mcpt(s, {"--direct", "setup"});
             mcpt(s, {"sim", "fault", "transfers", "0", "0x2D"});
             return mcpt(s, {"--direct", "goto", "pan", "100"});
         }},
        {15, "nothing to act on",
         [](const Scratch &s) {
             return mcpt(s, {"--direct", "power", "tilt", "0"});
         }},
        {130, "interrupted", [](const Scratch &s) { return s.finish(start_long_move(s), SIGINT); }},
    };
    return all;
}
}  // namespace

TEST(ExitCodes, TheDocumentedTableIsTheToolsTable)
{
    Scratch s;
    EXPECT_EQ(documented_codes(), help_codes(s));
    std::set<int> tested;
    // Codes with several cases collapse in the set. The comparison below then fails both for a
    // documented code without a case and for a case whose code is not documented.
    for (const Case &c : cases())
        tested.insert(c.code);
    EXPECT_EQ(tested, documented_codes()) << "a case for every documented code";
}

TEST(ExitCodes, EachComesOutOfTheCaseItDescribes)
{
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.what);
        if (c.code == 11 && access("/dev/pantilt", F_OK) == 0)
            continue;  // a real head is attached: the case must not reach it
        // A new scratch for each case keeps the faults and head state of one from reaching the
        // next. The check does not abort, so a wrong code still lets the remaining cases run.
        Scratch s;
        Result r = c.run(s);
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
    }
}
