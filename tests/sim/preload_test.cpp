// The shim preloaded into an unchanged host of the library, and the mcpt-sim tool on a state file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "child.h"
#include "mcpt_sim/control.h"
#include "mcpt_sim/session.h"

using namespace simtest;

namespace {
// Every tool call in a test works on the same state file in the fixture's scratch folder, so what
// one call changes is there for the next.
class TempDir : public ChildTest {
protected:
    TempDir() : ChildTest("pl") {}
    // Each call is a process of its own, so a fault outlives it only through the state file. The
    // result is the tool's exit code, and what it prints is read back from tool.out.
    int tool(const std::vector<std::string> &args)
    {
        // The state option goes before the command: {"slip", "pan", "123"} runs as --state
        // <dir>/state slip pan 123.
        std::vector<std::string> all = {"--state", dir + "/state"};
        all.insert(all.end(), args.begin(), args.end());
        return finish(spawn(MCPT_SIM_TOOL, all, {{"MCPT_SIM_CLOCK", "virtual"}}, dir, "tool"), 30);
    }
};

// Only the result of stat counts, so a path that cannot be examined for another reason also reads
// as absent.
bool exists(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}
}  // namespace

TEST_F(TempDir, PreloadedShimRunsTheWholeJobOnAPrivateHeadInVirtualTime)
{
    const std::string trace = dir + "/trace.csv";
    const Child host = spawn(MCPT_SIM_HOST,
                             {MCPT_EXAMPLE_CONF, "init", "setup", "home", "pos", "move", "pan", "12800", "10000",
                              "move", "tilt", "6000", "10000", "pos"},
                             {{"LD_PRELOAD", MCPT_SIM_PRELOAD},
                              {"MCPT_SIM_STATE", ""},
                              {"MCPT_SIM_CLOCK", "virtual"},
                              {"MCPT_SIM_TRACE", trace},
                              {"MCPT_SIM_IPC_PREFIX", prefix}},
                             dir, "host");
    ASSERT_EQ(finish(host, 60), 0) << read_file(host.err_path);
    // The first pos follows homing and the second both moves, so pan goes from 0 to 12800 and tilt
    // from 12800 to 6000.
    EXPECT_EQ(read_file(host.out_path), "home 0\npos 0 12800\npos 12800 6000\n");
    // Linux shows POSIX shared memory under /dev/shm and named semaphores there with "sem." in
    // front. Both outlive the process until they are unlinked, so they can be checked after the
    // host has ended.
    EXPECT_TRUE(exists("/dev/shm/" + prefix + "wrenfall_pan_shmem")) << "names carry the prefix";
    EXPECT_TRUE(exists("/dev/shm/sem." + prefix + "wrenfall_tilt_lock"));

    const std::string csv = read_file(trace);
    // Searching backwards from position 0 can match only at the start, which makes this a test for
    // the header line.
    EXPECT_EQ(csv.rfind("time_us,pid,event,axis,register,addr,value,status,ok,", 0), 0u);
    // The commas tie each pattern to whole columns: event, axis, register, address, value. The
    // axis column is empty here because GCONF is written for no single axis.
    EXPECT_NE(csv.find(",write,,GCONF,0x00,520,"), std::string::npos);
    EXPECT_NE(csv.find(",read,tilt,DRV_STATUS,0x7F,"), std::string::npos);
    EXPECT_NE(csv.find(",latch,pan,"), std::string::npos);
    EXPECT_NE(csv.find(",sample,tilt,"), std::string::npos);
    EXPECT_NE(csv.find(",lock_taken,pan,"), std::string::npos);
}

TEST_F(TempDir, WithoutAUsableHeadTheDeviceCannotBeOpened)
{
    const Child host = spawn(MCPT_SIM_HOST, {MCPT_EXAMPLE_CONF, "init"},
                             {{"LD_PRELOAD", MCPT_SIM_PRELOAD},
                              {"MCPT_SIM_STATE", dir + "/no/such/dir/state"},
                              {"MCPT_SIM_IPC_PREFIX", prefix}},
                             dir, "host");
    EXPECT_EQ(finish(host, 30), 1);
    EXPECT_NE(read_file(host.err_path).find("/dev/pantilt open failed"), std::string::npos) << read_file(host.err_path);
}

TEST_F(TempDir, ToolAppliesFaultsToTheSharedHead)
{
    ASSERT_EQ(tool({"slip", "pan", "123"}), 0);
    ASSERT_EQ(tool({"stall", "tilt", "on"}), 0);
    ASSERT_EQ(tool({"sensor", "pan", "dead"}), 0);
    ASSERT_EQ(tool({"fail-addr", "0x41"}), 0);
    ASSERT_EQ(tool({"status", "4"}), 0);
    ASSERT_EQ(tool({"show"}), 0);
    const std::string shown = read_file(dir + "/tool.out");
    EXPECT_NE(shown.find("physical 123"), std::string::npos) << shown;
    EXPECT_NE(shown.find("STALLED"), std::string::npos) << shown;
    EXPECT_NE(shown.find("SENSOR-DEAD"), std::string::npos) << shown;

    std::string error;
    // This handle stays open while further tool runs change the file.
    auto head = mcpt_sim::Control::open(dir + "/state", nullptr, &error);
    ASSERT_TRUE(head) << error;
    EXPECT_EQ(head->physical(mcpt_sim::Axis::Pan).physical, 123);
    EXPECT_TRUE(head->physical(mcpt_sim::Axis::Tilt).stalled);
    EXPECT_TRUE(head->physical(mcpt_sim::Axis::Pan).sensor_dead);

    ASSERT_EQ(tool({"clear"}), 0);
    // Read through the handle opened before the clear, so a change by another process must show
    // without reopening.
    EXPECT_FALSE(head->physical(mcpt_sim::Axis::Tilt).stalled);
    // A failing write that acted: the transfer fails, tilt XACTUAL (0x41) takes the value anyway.
    ASSERT_EQ(tool({"fail-addr", "0x41", "acted"}), 0);
    mcpt_sim::Session *session = mcpt_sim::session_open_file((dir + "/state").c_str(), nullptr, false, &error);
    ASSERT_NE(session, nullptr) << error;
    {
        // The block releases the head lock before the session it was taken on is closed.
        mcpt_sim::HeadLock s(session);
        mcpt_reg_msg msg{MCPT_CMD(MCPT_DRIVER_AXIS_TILT, 0), 0x41, {}, 777, 0, {}};
        EXPECT_EQ(mcpt_sim::transfer(s.get(), &msg, getpid()), -EIO);
    }
    mcpt_sim::session_close(session);
    EXPECT_EQ(head->physical(mcpt_sim::Axis::Tilt).xactual, 777);
    ASSERT_EQ(tool({"clear"}), 0);
    // Tracing has to be on before the slip, or the slip would not be in the trace written by the
    // third process.
    ASSERT_EQ(tool({"trace", "on"}), 0);
    ASSERT_EQ(tool({"slip", "tilt", "-5"}), 0);
    ASSERT_EQ(tool({"trace", "write", dir + "/t2.csv"}), 0);
    EXPECT_NE(read_file(dir + "/t2.csv").find(",fault,tilt,slip,,-5,"), std::string::npos) << read_file(dir + "/t2.csv");

    // Naming the type of the first entry lets the compiler deduce the list, so the others can be
    // plain braces. Each entry is a malformed command, which must give exit code 2.
    for (const std::vector<std::string> &bad :
         {std::vector<std::string>{"slip", "roll", "3"}, {"slip", "pan", "x"}, {"stall", "pan"}, {"status", "9"},
          {"fail-addr", "300"}, {"fail-every", "3", "maybe"}, {"frobnicate"}})
        EXPECT_EQ(tool(bad), 2) << bad[0];
}
