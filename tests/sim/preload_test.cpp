// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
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
// Fixture whose tool() runs the command-line tool on the file "state" in the test's directory.
// Each call is a new process, so what one call sets up reaches the next only through that file,
// and the order of the calls in a test matters.
class TempDir : public ChildTest {
protected:
    TempDir() : ChildTest("pl") {}
    int tool(const std::vector<std::string> &args)
    {
        // The --state option goes before the caller's words, so tool({"fault", "clear"}) runs as
        // "--state <dir>/state fault clear".
        std::vector<std::string> all = {"--state", dir + "/state"};
        all.insert(all.end(), args.begin(), args.end());
        // The exit status is what the tests compare: 0 for a command carried out, 1 when there is
        // no head to show, 2 for words the tool does not accept. Its two output streams are read
        // back from tool.out and tool.err.
        return finish(spawn(MCPT_SIM_TOOL, all, {{"MCPT_SIM_CLOCK", "virtual"}}, dir, "tool"), 30);
    }
};

bool exists(const std::string &path)
{
    struct stat st {};
    // Any failure of stat counts as absent, not just a missing file.
    return stat(path.c_str(), &st) == 0;
}
}  // namespace

TEST_F(TempDir, PreloadedShimRunsTheWholeJobOnAPrivateHeadInVirtualTime)
{
    const std::string trace = dir + "/trace.csv";
    // One host process carries out the whole list of words in order. Of these words only home and
    // pos print, which gives the three lines expected below: pan and tilt stand at 0 and 12800
    // after homing, then at 12800 and 6000 after the two moves.
    const Child host = spawn(MCPT_SIM_HOST,
                             {MCPT_EXAMPLE_CONF, "init", "setup", "home", "pos", "move", "pan", "12800", "10000",
                              "move", "tilt", "6000", "10000", "pos"},
                             {{"LD_PRELOAD", MCPT_SIM_PRELOAD},
                              {"MCPT_SIM_STATE", ""},
                              {"MCPT_SIM_CLOCK", "virtual"},
                              {"MCPT_SIM_TRACE", trace},
                              {"MCPT_SIM_IPC_PREFIX", prefix}},
                             dir, "host");
    // The host must have ended before its output and trace are read. Its error output is shown if
    // the status is not 0.
    ASSERT_EQ(finish(host, 60), 0) << read_file(host.err_path);
    EXPECT_EQ(read_file(host.out_path), "home 0\npos 0 12800\npos 12800 6000\n");
    // These objects outlive the process that made them, so they can still be looked for after the
    // host has ended.
    EXPECT_TRUE(exists("/dev/shm/" + prefix + "wrenfall_pan_shmem")) << "names carry the prefix";
    // A named semaphore appears in /dev/shm with "sem." in front of its name, so here the prefix
    // comes second.
    EXPECT_TRUE(exists("/dev/shm/sem." + prefix + "wrenfall_tilt_lock"));

    const std::string csv = read_file(trace);
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the header is the first line. The rows below may stand anywhere in the file.
    EXPECT_EQ(csv.rfind("time_us,pid,event,axis,register,addr,value,status,ok,", 0), 0u);
    // The field between the two commas after "write" is the axis. It is empty because GCONF is
    // recorded without one, while DRV_STATUS below is recorded for tilt.
    EXPECT_NE(csv.find(",write,,GCONF,0x00,520,"), std::string::npos);
    EXPECT_NE(csv.find(",read,tilt,DRV_STATUS,0x7F,"), std::string::npos);
    EXPECT_NE(csv.find(",latch,pan,"), std::string::npos);
    EXPECT_NE(csv.find(",sample,tilt,"), std::string::npos);
    EXPECT_NE(csv.find(",lock_taken,pan,"), std::string::npos);
}

// A host's own sleeps move the virtual clock, whichever call it sleeps with.
TEST_F(TempDir, AHostsOwnSleepsMoveTheVirtualClock)
{
    // Each way of sleeping gets a host process of its own, and all must meet the same bounds.
    // SCOPED_TRACE adds the name of the call to a failure, which would otherwise look alike for
    // all four.
    for (const char *how : {"sleep_for", "nanosleep", "clock_nanosleep", "usleep"}) {
        SCOPED_TRACE(how);
        const Child host = spawn(MCPT_SIM_SLEEPING_HOST, {MCPT_EXAMPLE_CONF, how},
                                 {{"LD_PRELOAD", MCPT_SIM_PRELOAD},
                                  {"MCPT_SIM_STATE", ""},
                                  {"MCPT_SIM_CLOCK", "virtual"},
                                  {"MCPT_SIM_IPC_PREFIX", prefix}},
                                 dir, "sleeper");
        ASSERT_EQ(finish(host, 60), 0) << read_file(host.out_path) << read_file(host.err_path);
        int polls = 0, position = 0;
        // A result of 2 means that both numbers were read, so output in another form fails here
        // and not as a puzzling count of zero.
        ASSERT_EQ(std::sscanf(read_file(host.out_path).c_str(), "polls %d position %d", &polls, &position), 2);
        EXPECT_EQ(position, 12800);
        // 1.28 s of motion in 50 ms sleeps, with the ramps' time on top.
        EXPECT_GE(polls, 26);
        // At 50 ms each, 1.28 s takes 25.6 sleeps, hence at least 26. Forty are 2.0 s, which
        // leaves about 0.7 s for the ramps. A sleep that moved the clock by less than its length
        // would need more polls.
        EXPECT_LE(polls, 40);
    }
}

// The directories above the state file do not exist, so no head can be made there. The host must
// see this as an ordinary failure to open the device and exit with 1.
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

// Faults are set by separate tool processes and checked in two ways: in the text that the tool
// prints, and through a Control that this process opens on the same file. The transfer and status
// faults of the first round are checked only for being accepted.
TEST_F(TempDir, ToolAppliesFaultsToTheSharedHead)
{
    // This has to come before "new", while there is no file yet. The message must name the full
    // command that makes a head.
    EXPECT_EQ(tool({"state"}), 1) << "a state file that is not there is no head";
    EXPECT_NE(read_file(dir + "/tool.err").find("'mcpt-sim --state " + dir + "/state new' makes one"),
              std::string::npos)
        << read_file(dir + "/tool.err");
    // Asking for the state must not create the file as a side effect.
    EXPECT_FALSE(exists(dir + "/state"));
    ASSERT_EQ(tool({"new"}), 0);
    ASSERT_EQ(tool({"fault", "slip", "pan", "123"}), 0);
    ASSERT_EQ(tool({"fault", "stall", "tilt", "on"}), 0);
    ASSERT_EQ(tool({"fault", "sensor", "pan", "dead"}), 0);
    // The first number sets a regular failure and 0 turns that off, so only transfers to address
    // 0x41 are picked out.
    ASSERT_EQ(tool({"fault", "transfers", "0", "0x41"}), 0);
    ASSERT_EQ(tool({"fault", "status", "4"}), 0);
    ASSERT_EQ(tool({"state"}), 0);
    const std::string shown = read_file(dir + "/tool.out");
    EXPECT_NE(shown.find("physical 123"), std::string::npos) << shown;
    EXPECT_NE(shown.find("STALLED"), std::string::npos) << shown;
    EXPECT_NE(shown.find("SENSOR DEAD"), std::string::npos) << shown;
    EXPECT_NE(shown.find("clock virtual"), std::string::npos) << shown;

    std::string error;
    auto head = mcpt_sim::Control::open(dir + "/state", nullptr, &error);
    ASSERT_TRUE(head) << error;
    EXPECT_EQ(head->physical(mcpt_sim::Axis::Pan).physical, 123);
    EXPECT_TRUE(head->physical(mcpt_sim::Axis::Tilt).stalled);
    EXPECT_TRUE(head->physical(mcpt_sim::Axis::Pan).sensor_dead);

    // head stays open across this call, so the change made by another process must show through it
    // without opening the file again.
    ASSERT_EQ(tool({"fault", "clear"}), 0);
    EXPECT_FALSE(head->physical(mcpt_sim::Axis::Tilt).stalled);
    // A failing write that acted: the transfer fails, tilt XACTUAL (0x41) takes the value anyway.
    ASSERT_EQ(tool({"fault", "transfers", "0", "0x41", "acted"}), 0);
    // A second opening of the same file, used to send a transfer from this process. What it writes
    // is then checked through head.
    mcpt_sim::Session *session = mcpt_sim::session_open_file((dir + "/state").c_str(), nullptr, false, &error);
    ASSERT_NE(session, nullptr) << error;
    {
        // The block ends the lock before session_close takes away the session that the lock refers
        // to.
        mcpt_sim::HeadLock s(session);
        // The 0 in the command makes this a write. Its result is -EIO, yet XACTUAL holds 777
        // afterwards, and that second check is what tells a failure that acted from one that left
        // the register alone.
        mcpt_reg_msg msg{MCPT_CMD(MCPT_DRIVER_AXIS_TILT, 0), 0x41, {}, 777, 0, {}};
        EXPECT_EQ(mcpt_sim::transfer(s.get(), &msg, getpid()), -EIO);
    }
    mcpt_sim::session_close(session);
    EXPECT_EQ(head->physical(mcpt_sim::Axis::Tilt).xactual, 777);
    ASSERT_EQ(tool({"fault", "clear"}), 0);
    // Tracing has to be on before the slip, or the slip would leave no row to find.
    ASSERT_EQ(tool({"trace", "on"}), 0);
    ASSERT_EQ(tool({"fault", "slip", "tilt", "-5"}), 0);
    ASSERT_EQ(tool({"trace", "save", dir + "/t2.csv"}), 0);
    // By the columns of the header, the event is fault, the axis tilt, the register field holds
    // slip, the address is empty and the value is -5.
    EXPECT_NE(read_file(dir + "/t2.csv").find(",fault,tilt,slip,,-5,"), std::string::npos)
        << read_file(dir + "/t2.csv");

    // Each list breaks one rule, such as an unknown axis, a value that is no number, a missing on
    // or off, or an address too large for one byte. Only the first names its type, which the other
    // braced lists are then converted to.
    for (const std::vector<std::string> &bad : {std::vector<std::string>{"fault", "slip", "roll", "3"},
                                                {"fault", "slip", "pan", "x"},
                                                {"fault", "stall", "pan"},
                                                {"fault", "status", "9"},
                                                {"fault", "transfers", "0", "300"},
                                                {"fault", "transfers", "3", "maybe"},
                                                {"new", "--clock", "sundial"},
                                                {"frobnicate"}})
        EXPECT_EQ(tool(bad), 2) << bad[0] << " " << bad[1];
}

// The words of earlier releases still work for now, each with a notice naming the word to use.
TEST_F(TempDir, OldWordsStillWorkWithANotice)
{
    // All the cases below run in turn on this one head, so the checks at the end depend on the
    // order of the rows.
    ASSERT_EQ(tool({"new"}), 0);
    struct Case {
        std::vector<std::string> old_words;
        const char *notice;
    };
    for (const Case &c : std::vector<Case>{
             {{"slip", "pan", "10"}, "'slip' is now 'fault slip'"},
             {{"stall", "tilt", "on"}, "'stall' is now 'fault stall'"},
             {{"sensor", "pan", "dead"}, "'sensor' is now 'fault sensor'"},
             {{"fail-every", "0", "acted"}, "'fail-every' is now 'fault transfers'"},
             {{"fail-addr", "off"}, "'fail-addr' is now 'fault transfers 0'"},
             {{"status", "2"}, "'status' is now 'fault status'"},
             {{"clear"}, "'clear' is now 'fault clear'"},
             {{"reset"}, "'reset' is now 'fault reset'"},
             {{"trace", "write", dir + "/t.csv"}, "'trace write' is now 'trace save'"},
             {{"show"}, "'show' is now 'state'"},
         }) {
        // The notice goes to the error output and leaves the exit status at 0, so scripts with the
        // old words keep running.
        EXPECT_EQ(tool(c.old_words), 0) << c.old_words[0];
        EXPECT_NE(read_file(dir + "/tool.err").find(c.notice), std::string::npos) << read_file(dir + "/tool.err");
    }
    std::string error;
    auto head = mcpt_sim::Control::open(dir + "/state", nullptr, &error);
    ASSERT_TRUE(head) << error;
    // The slip of 10 came before clear and reset, so this also holds both to leaving the pan axis
    // where it physically stands.
    EXPECT_EQ(head->physical(mcpt_sim::Axis::Pan).physical, 10);
    EXPECT_FALSE(head->physical(mcpt_sim::Axis::Tilt).stalled) << "clear came after stall";
    EXPECT_NE(read_file(dir + "/t.csv").find("time_us,"), std::string::npos);
}

// A new head in the same file: the old one, its faults and its library records are gone.
TEST_F(TempDir, NewPowersAFreshHeadOnWithTheClockAskedFor)
{
    // The first head has the real clock and a slipped pan axis. Both differ from what is expected
    // at the end, so nothing left over from it can pass for the new head.
    ASSERT_EQ(tool({"new", "--clock", "real"}), 0);
    ASSERT_EQ(tool({"fault", "slip", "pan", "55"}), 0);
    std::string error;
    std::string old_prefix = mcpt_sim::Control::open_existing(dir + "/state", &error)->ipc_prefix();
    // No host runs here. An empty file under the name that a library record of this head would
    // have takes its place.
    const std::string record = "/dev/shm/" + old_prefix + "wrenfall_pan_shmem";
    FILE *f = std::fopen(record.c_str(), "w");  // as the library would have left it
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    // The second "new" finds a head in the file and replaces it. It must also remove the records
    // under the old prefix, as the new head has another prefix and would never use them.
    ASSERT_EQ(tool({"new", "--clock", "virtual"}), 0);
    EXPECT_FALSE(exists(record));
    auto head = mcpt_sim::Control::open_existing(dir + "/state", &error);
    ASSERT_TRUE(head) << error;
    EXPECT_TRUE(head->virtual_clock());
    EXPECT_EQ(head->physical(mcpt_sim::Axis::Pan).physical, 0);
    // With a prefix of its own, the new head cannot pick up records made for the old one.
    EXPECT_NE(head->ipc_prefix(), old_prefix);
}
