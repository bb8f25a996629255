// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Each simulated head keeps the library's records (axis locks, power record) of its own, named after
// the head, with nothing to set: two heads side by side share none, and no name goes out bare.
#include <gtest/gtest.h>

#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "run_tool.h"

using tool_test::Result;
using tool_test::Scratch;

namespace {
const char *const kRecords[] = {"sem.%swrenfall_pan_lock", "sem.%swrenfall_tilt_lock", "%swrenfall_pan_shmem",
                                "%swrenfall_tilt_shmem"};

bool exists(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

std::string record_path(const char *pattern, const std::string &prefix)
{
    char name[256];
    std::snprintf(name, sizeof name, pattern, prefix.c_str());
    return std::string("/dev/shm/") + name;
}

// A head of the scratch in its own state file, with no IPC prefix set: the way a user runs it.
struct Head {
    const Scratch &scratch;
    std::string state;
    std::string prefix;  // read from `mcpt sim state` once the head exists

    Result mcpt(const std::vector<std::string> &args, const std::string &ipc_prefix = "") const
    {
        std::vector<std::string> argv = {MCPT_TOOL, "--sim", "--direct"};
        argv.insert(argv.end(), args.begin(), args.end());
        return scratch.run(argv, {"MCPT_SIM_STATE=" + state, "MCPT_SIM_IPC_PREFIX=" + ipc_prefix});
    }
    void read_prefix()
    {
        Result r = mcpt({"sim", "state"});
        const std::string mark = "library records under ";
        const size_t at = r.out.find(mark);
        ASSERT_NE(at, std::string::npos) << r.out << r.err;
        prefix = r.out.substr(at + mark.size(), r.out.find('\n', at) - at - mark.size());
    }
    ~Head()
    {
        for (const char *pattern : kRecords)
            if (!prefix.empty())
                std::remove(record_path(pattern, prefix).c_str());
    }
};
}  // namespace

TEST(OwnRecords, TwoSimulatedHeadsShareNoLockAndNoRecord)
{
    Scratch s;
    Head a{s, s.path("a.state"), ""}, b{s, s.path("b.state"), ""};
    ASSERT_EQ(a.mcpt({"power", "pan", "limited"}).code, 0);
    ASSERT_EQ(b.mcpt({"power", "pan"}).code, 0);
    a.read_prefix();
    b.read_prefix();
    ASSERT_FALSE(a.prefix.empty());
    EXPECT_NE(a.prefix, b.prefix);
    for (const char *pattern : kRecords) {
        EXPECT_TRUE(exists(record_path(pattern, a.prefix))) << record_path(pattern, a.prefix);
        EXPECT_TRUE(exists(record_path(pattern, b.prefix))) << record_path(pattern, b.prefix);
    }
    // The power record of one head is not the other's.
    Result ra = a.mcpt({"power", "pan"}), rb = b.mcpt({"power", "pan"});
    EXPECT_NE(ra.out.find("(limited"), std::string::npos) << ra.out << ra.err;
    EXPECT_EQ(rb.out.find("limited"), std::string::npos) << rb.out << rb.err;

    // Another process on head A meets A's records (the tool again, the same names).
    Head a2{s, a.state, ""};
    a2.read_prefix();
    EXPECT_EQ(a2.prefix, a.prefix);
    a2.prefix.clear();
}

TEST(OwnRecords, ANameThatWouldGoOutBareIsRefused)
{
    Scratch s;
    Head h{s, s.path("h.state"), ""};
    // A prefix of slashes only leaves the library's own names: the shim refuses to open them, and
    // the library goes on with records of this process alone, as it says.
    Result r = h.mcpt({"power", "pan", "limited"}, "//");
    EXPECT_NE(r.err.find("refusing the IPC name \"wrenfall_pan_lock\" without a prefix"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Failed to create pan semaphore"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Failed to create pan shared memory"), std::string::npos) << r.err;
    h.read_prefix();
    for (const char *pattern : kRecords)
        EXPECT_FALSE(exists(record_path(pattern, h.prefix))) << "nothing was opened under the head's name";
}
