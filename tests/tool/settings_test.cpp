// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Settings of the simulated head are used or refused, never silently ignored, and what the tool
// says to run instead runs as printed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "run_tool.h"

using tool_test::Result;
using tool_test::Scratch;

namespace {
bool exists(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// The text between the first pair of single quotes after `after` in `text`.
std::string quoted_after(const std::string &text, const std::string &after)
{
    const size_t at = text.find(after);
    const size_t open = at == std::string::npos ? at : text.find('\'', at);
    const size_t close = open == std::string::npos ? open : text.find('\'', open + 1);
    return close == std::string::npos ? "" : text.substr(open + 1, close - open - 1);
}

}  // namespace

TEST(Settings, AClockTheHeadCannotTakeIsSaidWithHowToGetIt)
{
    Scratch s;
    ASSERT_EQ(s.mcpt({"--direct", "pos"}).code, 0);  // a head on the virtual clock (the scratch's)
    Result r = s.run({MCPT_TOOL, "--sim", "--direct", "pos"}, {"MCPT_SIM_CLOCK=real"});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.err.find("MCPT_SIM_CLOCK=real is not used: the head in " + s.path("head.state") +
                         " runs on the virtual clock"),
              std::string::npos)
        << r.err;
    const std::string hint = quoted_after(r.err, "MCPT_SIM_CLOCK=real is not used");
    ASSERT_FALSE(hint.empty()) << r.err;
    Result made = s.shell(hint);
    EXPECT_EQ(made.code, 0) << made.err;
    Result state = s.mcpt({"sim", "state"});
    EXPECT_NE(state.out.find("clock real"), std::string::npos) << state.out << state.err;

    Result bad = s.run({MCPT_TOOL, "--sim", "--direct", "pos"}, {"MCPT_SIM_CLOCK=sundial"});
    EXPECT_NE(bad.code, 0);
    EXPECT_NE(bad.err.find("MCPT_SIM_CLOCK=sundial: the clock is real or virtual"), std::string::npos) << bad.err;
}

TEST(Settings, ANamedStateFileThatIsNotThereIsAnErrorForTheSimCommands)
{
    Scratch s;
    const std::string missing = s.path("mistyped.state");
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"sim", "state"}, {"sim", "fault", "clear"}, {"sim", "trace", "on"}}) {
        std::vector<std::string> argv = {MCPT_TOOL};
        argv.insert(argv.end(), args.begin(), args.end());
        Result r = s.run(argv, {"MCPT_SIM_STATE=" + missing});
        EXPECT_EQ(r.code, 6) << args[1] << r.err;
        EXPECT_NE(r.err.find("no simulated head there yet: 'mcpt sim new' makes one"), std::string::npos) << r.err;
        EXPECT_FALSE(exists(missing)) << args[1];
    }
    // The hint, as printed, makes the head.
    Result made = s.shell("MCPT_SIM_STATE=" + missing + " mcpt sim new");
    EXPECT_EQ(made.code, 0) << made.err;
    EXPECT_TRUE(exists(missing));
    EXPECT_EQ(s.run({MCPT_TOOL, "sim", "state"}, {"MCPT_SIM_STATE=" + missing}).code, 0);
}

// Without XDG_RUNTIME_DIR the tool's own head lives in a folder of the user's alone, never under a
// shared name in the temporary folder; a folder there that others may write is refused.
TEST(Settings, WithoutARuntimeFolderTheHeadLivesInAFolderOfTheUsersAlone)
{
    Scratch s;
    const std::string tmp = s.path("tmp"), own = tmp + "/mcpt-" + std::to_string(getuid());
    ASSERT_EQ(mkdir(tmp.c_str(), 0755), 0);
    const std::vector<std::string> env = {"MCPT_SIM_STATE=", "XDG_RUNTIME_DIR=", "TMPDIR=" + tmp};
    Result r = s.run({MCPT_TOOL, "--sim", "--direct", "pos"}, env);
    EXPECT_EQ(r.code, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(lstat(own.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(exists(own + "/mcpt-sim-" + std::to_string(getuid()) + ".state"));
    // The head's records go with the test (the state shows their prefix).
    const std::string shown = s.run({MCPT_TOOL, "--sim", "sim", "state"}, env).out;
    const size_t at = shown.find("records under ") + 14;
    const std::string prefix = shown.substr(at, shown.find('\n', at) - at);
    for (const char *n :
         {"wrenfall_pan_shmem", "wrenfall_tilt_shmem", "sem.wrenfall_pan_lock", "sem.wrenfall_tilt_lock"})
        std::remove((std::string("/dev/shm/") + (n[0] == 's' ? "sem." + prefix + (n + 4) : prefix + n)).c_str());

    ASSERT_EQ(chmod(own.c_str(), 0777), 0);
    Result open_to_all = s.run({MCPT_TOOL, "--sim", "--direct", "pos"}, env);
    EXPECT_EQ(open_to_all.code, 6);
    EXPECT_NE(open_to_all.err.find("set XDG_RUNTIME_DIR or MCPT_SIM_STATE"), std::string::npos) << open_to_all.err;
}
