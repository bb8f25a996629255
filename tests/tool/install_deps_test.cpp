// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// scripts/install-deps against stand-ins for dpkg-query and apt-get: it waits while another
// installation holds the package manager's lock, says so, and prints a line per step.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "run_tool.h"

using tool_test::Result;
using tool_test::Scratch;

namespace {

void write_program(const std::string &path, const std::string &text)
{
    FILE *f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr) << path;
    std::fputs(text.c_str(), f);
    std::fclose(f);
    chmod(path.c_str(), 0755);
}

// A machine on which cmake is missing and apt-get finds its lock held for the first LOCKED calls.
class InstallDeps : public ::testing::Test {
protected:
    void SetUp() override
    {
        bin = s.path("bin");
        ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
        // Fails only when the third argument is cmake; any other package counts as installed.
        write_program(bin + "/dpkg-query", "#!/bin/sh\n[ \"$3\" = cmake ] && exit 1\necho 'install ok installed'\n");
        write_program(bin + "/sudo", "#!/bin/sh\nexec \"$@\"\n");
        // Each call is a new process, so the count lives in a file; without the file it starts
        // from 0. With LOCKED=3, calls 1 to 3 exit with 100 and call 4 goes through. Arguments are
        // logged before the lock check, so refused calls show in args too. Progress goes to
        // descriptor 3, which the caller must have open.
        write_program(
            bin + "/apt-get",
            "#!/bin/sh\n"
            "n=$(cat calls 2>/dev/null || echo 0); n=$((n + 1)); echo $n > calls\n"
            "echo \"$*\" >> args\n"
            "if [ \"$n\" -le \"$LOCKED\" ]; then\n"
            "  echo 'E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (apt-get)' >&2\n"
            "  exit 100\n"
            "fi\n"
            "for p in 5 12.5 55 100; do echo \"pmstatus:cmake:$p:Unpacking cmake (amd64)\" >&3; done\n"
            "echo 'apt-get output that the script keeps quiet'\n");
    }
    Result run(int locked, int wait_s)
    {
        const char *path = std::getenv("PATH");
        return s.run({"/bin/bash", MCPT_INSTALL_DEPS},
                     {"PATH=" + bin + ":" + (path != nullptr ? path : "/usr/bin:/bin"),
                      "LOCKED=" + std::to_string(locked), "MCPT_DEPS_LOCK_WAIT=" + std::to_string(wait_s),
                      "MCPT_DEPS_LOCK_POLL=0.1"});
    }
    Scratch s;
    std::string bin;
};

TEST_F(InstallDeps, WaitsForTheLockAndPrintsEachStep)
{
    Result r = run(3, 60);
    EXPECT_EQ(r.code, 0) << r.err;
    for (const char *text :
         {"install-deps: missing: cmake\n", "updating the package lists",
          "waiting for the package manager's lock, held by process 4242 (apt-get)",
          "installing cmake and what they need", "installing 55%: Unpacking cmake", "install-deps: done"})
        EXPECT_NE(r.err.find(text), std::string::npos) << text << "\n" << r.err;
    EXPECT_EQ(r.out.find("apt-get output"), std::string::npos) << r.out;
    // Three refused updates, the update, the install.
    EXPECT_EQ(tool_test::read_file(s.path("calls")), "5\n");
    EXPECT_NE(tool_test::read_file(s.path("args")).find("install -y -qq cmake"), std::string::npos);
}

TEST_F(InstallDeps, GivesUpWhenTheLockStaysHeld)
{
    // About ten polls of 0.1 s fit into the 1 s limit, far fewer than 1000 refusals, so the lock
    // outlasts the wait.
    Result r = run(1000, 1);
    EXPECT_EQ(r.code, 100) << r.err;
    EXPECT_NE(r.err.find("gave up after"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("E: Could not get lock"), std::string::npos) << "apt-get's own message: " << r.err;
    EXPECT_EQ(tool_test::read_file(s.path("args")).find("install"), std::string::npos) << "no install tried";
}

}  // namespace
