// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Processes drive one simulated head in real time through the real library, each under the
// preloaded shim. The head's trace shows that their register sequences never interleave inside a
// held axis lock: a homing run, however long, is waited for, and only a holder that has stopped
// working (killed) is taken over, about a second after its last transfer.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "child.h"
#include "lock_check.h"
#include "mcpt_sim/control.h"

using namespace simtest;
using E = LockEvent;

namespace {
struct CheckCase {
    const char *name;
    std::vector<LockEvent> events;
    size_t violations;
    size_t takeovers;
    int contended;
};
void PrintTo(const CheckCase &c, std::ostream *os)
{
    *os << c.name;
}
class LockChecker : public ::testing::TestWithParam<CheckCase> {};

constexpr int A = 100, B = 200, C = 300;
const CheckCase kChecks[] = {
    {"HandOverAfterAWait",
     {{E::Taken, 0, A, 0},
      {E::Transfer, 1, A, 0},
      {E::Busy, 2, B, 0},
      {E::Transfer, 3, A, 0},
      {E::Release, 4, A, 0},
      {E::Taken, 10, B, 0},
      {E::Transfer, 11, B, 0},
      {E::Release, 12, B, 0}},
     0,
     0,
     1},
    {"TransferWithoutTheLock", {{E::Taken, 0, A, 0}, {E::Release, 5, A, 0}, {E::Transfer, 6, A, 0}}, 1, 0, 0},
    {"OtherAxisIsNoConflict",
     {{E::Taken, 0, A, 0}, {E::Taken, 1, B, 1}, {E::Transfer, 2, B, 1}, {E::Transfer, 3, A, 0}},
     0,
     0,
     0},
    {"TakeoverTooEarly",
     {{E::Taken, 0, A, 0}, {E::Busy, 100, B, 0}, {E::Transfer, 600000, B, 0}, {E::Transfer, 600001, A, 0}},
     1,
     1,
     0},
    {"TakeoverOfALongHold",
     {{E::Taken, 0, A, 0},
      {E::Busy, 100000, B, 0},
      {E::Transfer, 1110000, B, 0},
      {E::Transfer, 1110001, A, 0},
      {E::Release, 1110002, B, 0},
      {E::Taken, 1120000, B, 0},
      {E::Transfer, 1120001, B, 0},
      {E::Transfer, 1120002, A, 0},
      {E::Release, 1120003, B, 0},
      {E::Taken, 2000000, A, 0},
      {E::Transfer, 2000001, A, 0},
      {E::Release, 2000002, A, 0},
      {E::Taken, 2000010, B, 0},
      {E::Transfer, 2000011, B, 0}},
     0,
     1,
     0},
    {"TakeoverOfAHolderStillAtWork",
     {{E::Taken, 0, A, 0}, {E::Busy, 100, B, 0}, {E::Transfer, 900000, A, 0}, {E::Transfer, 1100000, B, 0}},
     1,
     1,
     0},
    {"TakeoverASecondAfterTheHoldersLastTransfer",
     {{E::Taken, 0, A, 0},
      {E::Busy, 100, B, 0},
      {E::Transfer, 500000, A, 0},
      {E::Transfer, 1510000, B, 0},
      {E::Release, 1510001, B, 0}},
     0,
     1,
     0},
    {"KilledHolderTakenOverOnce",
     {{E::Taken, 0, A, 0},
      {E::Transfer, 1, A, 0},
      {E::Busy, 100, B, 0},
      {E::Killed, 200, A, -1},
      {E::Transfer, 1100000, B, 0},
      {E::Release, 1100001, B, 0},
      {E::Taken, 1100010, C, 0},
      {E::Transfer, 1100011, C, 0},
      {E::Transfer, 1100012, B, 0}},
     1,
     1,
     0},
    {"TakeoverReleasedWithoutATransfer",
     {{E::Taken, 0, A, 0},
      {E::Busy, 100, B, 0},
      {E::Killed, 200, A, -1},
      {E::Release, 1100000, B, 0},
      {E::Taken, 1100010, C, 0},
      {E::Release, 1100020, C, 0}},
     0,
     1,
     0},
    // C took the semaphore after A's release and was killed before the take was recorded.
    {"UnrecordedHolderTakenOverWithoutATransfer",
     {{E::Taken, 0, A, 0},
      {E::Release, 10, A, 0},
      {E::Busy, 20, B, 0},
      {E::Killed, 30, C, -1},
      {E::Release, 1100000, B, 0}},
     0,
     1,
     0},
    {"TakeoverOfASemaphoreFreedAfterTheLastKill",
     {{E::Killed, 5, C, -1},
      {E::Taken, 10, A, 0},
      {E::Release, 20, A, 0},
      {E::Busy, 30, B, 0},
      {E::Release, 1100000, B, 0}},
     1,
     1,
     0},
    {"InterleavingAfterTheOvertakenHoldEnded",
     {{E::Taken, 0, A, 0},
      {E::Busy, 100000, B, 0},
      {E::Transfer, 1110000, B, 0},
      {E::Release, 1110002, B, 0},
      {E::Busy, 1500000, A, 0},
      {E::Taken, 1500001, B, 0},
      {E::Transfer, 1500002, A, 0}},
     1,
     2,
     0},
};
}  // namespace

TEST_P(LockChecker, FindsWhatTheTraceShows)
{
    const CheckCase &c = GetParam();
    const LockReport r = check_locks(c.events);
    EXPECT_EQ(r.violations.size(), c.violations);
    EXPECT_EQ(r.takeovers.size(), c.takeovers);
    EXPECT_EQ(r.contended, c.contended);
}

INSTANTIATE_TEST_SUITE_P(Sequences, LockChecker, ::testing::ValuesIn(kChecks),
                         [](const ::testing::TestParamInfo<CheckCase> &i) { return std::string(i.param.name); });

namespace {
class MultiProcess : public ChildTest {
protected:
    MultiProcess() : ChildTest("mp") {}

    // Starts a real-time head in the state file `name` of the scratch folder, with the head keys
    // `head_conf`, tracing; returns the environment of the children that drive it.
    std::map<std::string, std::string> start_head(const std::string &name, const std::string &head_conf)
    {
        const std::string state = dir + "/" + name, conf = dir + "/" + name + ".conf";
        std::FILE *f = std::fopen(conf.c_str(), "w");
        std::fputs(("[Controller]\nSampleUs=20000\n" + head_conf).c_str(), f);
        std::fclose(f);
        unsetenv("MCPT_SIM_CLOCK");  // real time
        std::string error;
        head = mcpt_sim::Control::open(state, conf.c_str(), &error);
        EXPECT_TRUE(head) << error;
        if (head)
            head->set_tracing(true);
        return {
            {"LD_PRELOAD", MCPT_SIM_PRELOAD}, {"MCPT_SIM_STATE", state}, {"MCPT_SIM_CONFIG", conf},
            {"MCPT_SIM_CLOCK", ""},           {"MCPT_SIM_TRACE", ""},    {"MCPT_SIM_IPC_PREFIX", prefix},
        };
    }

    // The lock report of the head's trace; every violation is a failure.
    LockReport check_trace()
    {
        const std::string csv = dir + "/trace.csv";
        std::string error;
        EXPECT_TRUE(head->write_trace(csv, &error)) << error;
        const std::vector<LockEvent> events = lock_events_from_csv(csv);
        const LockReport r = check_locks(events);
        for (const std::string &v : r.violations)
            ADD_FAILURE() << v;
        std::printf("%d locks obtained after waiting, %zu takeovers, %zu transfers and lock operations checked\n",
                    r.contended, r.takeovers.size(), events.size());
        return r;
    }

    static void expect_no_lockless_run(const Child &c)
    {
        EXPECT_EQ(read_file(c.err_path).find("Timeout waiting for lock"), std::string::npos) << read_file(c.err_path);
    }

    std::unique_ptr<mcpt_sim::Control> head;
};

// A soft stop at the example's homing speed runs about 17 microsteps past the sensor's edge: the
// spread of one homing's reference, and far below what a disturbed homing is off (hundreds).
constexpr int64_t kSoftStopUsteps = 20;
}  // namespace

TEST_F(MultiProcess, RegisterSequencesStayInsideTheirLocks)
{
    // The pan axis starts just below its sensor, so that its search runs almost a turn and homing
    // holds both locks for about six seconds, far beyond the one second after which a waiter would
    // take over a holder that showed no sign of work.
    const auto env = start_head("state", "[Pan]\nStart=-1000\n[Tilt]\nStart=3000\n");
    ASSERT_TRUE(head);
    const std::string homing = dir + "/homing";
    // A: set up, query the tilt axis back to back (so that B has to wait now and then), home, move.
    const Child a = spawn(MCPT_SIM_HOST,
                          {MCPT_EXAMPLE_CONF, "init", "setup", "polls", "tilt", "1200", "1000", "touch", homing, "home",
                           "move", "pan", "12800", "20000", "move", "tilt", "6000", "20000", "pos"},
                          env, dir, "a");
    // B: raw reads beside A's queries, then during A's homing (they wait for it), first of tilt and
    // then of pan.
    const Child b = spawn(MCPT_SIM_HOST,
                          {MCPT_EXAMPLE_CONF, "init", "reads", "tilt", "1200", "wait", homing, "reads", "tilt", "1500",
                           "reads", "pan", "1500"},
                          env, dir, "b");
    const int rb = finish(b), ra = finish(a);
    EXPECT_EQ(ra, 0) << read_file(a.err_path);
    EXPECT_EQ(rb, 0) << read_file(b.err_path);
    EXPECT_NE(read_file(a.out_path).find("home 0\n"), std::string::npos) << read_file(a.out_path);
    EXPECT_NE(read_file(a.out_path).find("pos 12800 6000\n"), std::string::npos) << read_file(a.out_path);
    for (const Child *c : {&a, &b})
        expect_no_lockless_run(*c);

    const LockReport r = check_trace();
    EXPECT_GT(r.contended, 0) << "the two processes did contend for a lock";
    EXPECT_TRUE(r.takeovers.empty()) << "nobody overtook the homing run";
}

TEST_F(MultiProcess, PollersFlatOutLeaveTheHomingReferenceAlone)
{
    const std::string starts = "[Pan]\nStart=-3000\n[Tilt]\nStart=3000\n";
    // The reference of a lone homing: where each axis stands, from its sensor's centre, once homed.
    const auto lone_env = start_head("lone", starts);
    ASSERT_TRUE(head);
    const Child lone = spawn(MCPT_SIM_HOST, {MCPT_EXAMPLE_CONF, "init", "setup", "home"}, lone_env, dir, "lone");
    ASSERT_EQ(finish(lone), 0) << read_file(lone.err_path);
    mcpt_sim::PhysicalState alone[2] = {head->physical(mcpt_sim::Axis::Pan), head->physical(mcpt_sim::Axis::Tilt)};

    // The same homing while two processes query both axes as fast as they can, from just before
    // the homing run until after it.
    const auto env = start_head("contended", starts);
    ASSERT_TRUE(head);
    const std::string go = dir + "/go";
    std::vector<Child> pollers;
    for (const char *tag : {"b", "c"})
        pollers.push_back(spawn(MCPT_SIM_HOST,
                                {MCPT_EXAMPLE_CONF, "init", "setup", "touch", dir + "/ready_" + tag, "wait", go,
                                 "polls", "both", "6000", "0"},
                                env, dir, tag));
    const Child a = spawn(MCPT_SIM_HOST,
                          {MCPT_EXAMPLE_CONF, "wait", dir + "/ready_b", "wait", dir + "/ready_c", "init", "setup",
                           "touch", go, "home", "pos"},
                          env, dir, "a");
    EXPECT_EQ(finish(a), 0) << read_file(a.err_path);
    const mcpt_sim::PhysicalState homed[2] = {head->physical(mcpt_sim::Axis::Pan),
                                              head->physical(mcpt_sim::Axis::Tilt)};
    for (const Child &p : pollers)
        EXPECT_EQ(finish(p), 0) << read_file(p.err_path);
    EXPECT_NE(read_file(a.out_path).find("home 0\npos 0 12800\n"), std::string::npos) << read_file(a.out_path);
    expect_no_lockless_run(a);
    for (const Child &p : pollers)
        expect_no_lockless_run(p);

    for (int axis = 0; axis < 2; ++axis) {
        SCOPED_TRACE(axis == 0 ? "pan" : "tilt");
        const int64_t lone_ref = alone[axis].physical - alone[axis].sensor_centre;
        const int64_t ref = homed[axis].physical - homed[axis].sensor_centre;
        std::printf("%s reference %lld usteps from the sensor centre, alone %lld\n", axis == 0 ? "pan" : "tilt",
                    static_cast<long long>(ref), static_cast<long long>(lone_ref));
        EXPECT_LE(std::llabs(ref - lone_ref), kSoftStopUsteps);
        EXPECT_EQ(homed[axis].xactual, alone[axis].xactual);
    }
    const LockReport r = check_trace();
    EXPECT_GT(r.contended, 0) << "the pollers did wait for the homing run";
    EXPECT_TRUE(r.takeovers.empty()) << "nobody overtook the homing run";
}

TEST_F(MultiProcess, HolderKilledDuringHomingIsTakenOverASecondLater)
{
    const auto env = start_head("state", "[Pan]\nStart=-1000\n[Tilt]\nStart=3000\n");
    ASSERT_TRUE(head);
    const std::string homing = dir + "/homing";
    const Child a = spawn(MCPT_SIM_HOST, {MCPT_EXAMPLE_CONF, "init", "setup", "touch", homing, "home"}, env, dir, "a");
    const Child b = spawn(MCPT_SIM_HOST,
                          {MCPT_EXAMPLE_CONF, "init", "wait", homing, "reads", "pan", "3000", "reads", "tilt", "300"},
                          env, dir, "b");
    for (int i = 0; i < 6000 && access(homing.c_str(), F_OK) != 0; ++i)
        usleep(10000);
    usleep(1500000);  // well into a homing run of about six seconds
    kill(a.pid, SIGKILL);
    EXPECT_EQ(finish(a), -1) << "killed while homing";
    EXPECT_EQ(finish(b), 0) << read_file(b.err_path);
    expect_no_lockless_run(b);

    const LockReport r = check_trace();
    ASSERT_EQ(r.takeovers.size(), 2u) << "one takeover of each lock that the killed homing held";
    for (const Takeover &t : r.takeovers) {
        std::printf("%s lock taken over %lld us after the holder's last transfer, after %lld us of trying\n",
                    t.axis == 0 ? "pan" : "tilt", static_cast<long long>(t.idle_us),
                    static_cast<long long>(t.waited_us));
        EXPECT_EQ(t.taker, b.pid);
        EXPECT_EQ(t.holder, a.pid);
        EXPECT_GE(t.idle_us, 900000);
    }
    // B was polling pan throughout: it proceeds about a second after the homing stopped.
    EXPECT_EQ(r.takeovers[0].axis, 0);
    EXPECT_LT(r.takeovers[0].idle_us, 1500000);
}
