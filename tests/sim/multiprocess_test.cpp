// Two processes drive one simulated head in real time through the real library, each under the
// preloaded shim. The head's trace shows that their register sequences never interleave inside a
// held axis lock, except where a waiter takes over a hold of more than a second (the homing run),
// as the lock's rules allow.
#include <gtest/gtest.h>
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
void PrintTo(const CheckCase &c, std::ostream *os) { *os << c.name; }
class LockChecker : public ::testing::TestWithParam<CheckCase> {};

constexpr int A = 100, B = 200;
const CheckCase kChecks[] = {
    {"HandOverAfterAWait",
     {{E::Taken, 0, A, 0}, {E::Transfer, 1, A, 0}, {E::Busy, 2, B, 0}, {E::Transfer, 3, A, 0},
      {E::Release, 4, A, 0}, {E::Taken, 10, B, 0}, {E::Transfer, 11, B, 0}, {E::Release, 12, B, 0}},
     0, 0, 1},
    {"TransferWithoutTheLock", {{E::Taken, 0, A, 0}, {E::Release, 5, A, 0}, {E::Transfer, 6, A, 0}}, 1, 0, 0},
    {"OtherAxisIsNoConflict", {{E::Taken, 0, A, 0}, {E::Taken, 1, B, 1}, {E::Transfer, 2, B, 1}, {E::Transfer, 3, A, 0}},
     0, 0, 0},
    {"TakeoverTooEarly",
     {{E::Taken, 0, A, 0}, {E::Busy, 100, B, 0}, {E::Transfer, 600000, B, 0}, {E::Transfer, 600001, A, 0}}, 1, 1, 0},
    {"TakeoverOfALongHold",
     {{E::Taken, 0, A, 0}, {E::Busy, 100000, B, 0}, {E::Transfer, 1110000, B, 0}, {E::Transfer, 1110001, A, 0},
      {E::Release, 1110002, B, 0}, {E::Taken, 1120000, B, 0}, {E::Transfer, 1120001, B, 0}, {E::Transfer, 1120002, A, 0},
      {E::Release, 1120003, B, 0}, {E::Taken, 2000000, A, 0}, {E::Transfer, 2000001, A, 0}, {E::Release, 2000002, A, 0},
      {E::Taken, 2000010, B, 0}, {E::Transfer, 2000011, B, 0}},
     0, 1, 0},
    {"InterleavingAfterTheOvertakenHoldEnded",
     {{E::Taken, 0, A, 0}, {E::Busy, 100000, B, 0}, {E::Transfer, 1110000, B, 0}, {E::Release, 1110002, B, 0},
      {E::Busy, 1500000, A, 0}, {E::Taken, 1500001, B, 0}, {E::Transfer, 1500002, A, 0}},
     1, 2, 0},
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
};
}  // namespace

TEST_F(MultiProcess, RegisterSequencesStayInsideTheirLocksExceptTheRulesTakeover)
{
    const std::string state = dir + "/state", conf = dir + "/head.conf", csv = dir + "/trace.csv";
    // The pan axis starts just below its sensor, so that its search runs almost a turn and homing
    // holds both locks for about six seconds, well beyond B's three seconds of reads.
    std::FILE *f = std::fopen(conf.c_str(), "w");
    std::fputs("[Controller]\nSampleUs=20000\n[Pan]\nStart=-1000\n[Tilt]\nStart=3000\n", f);
    std::fclose(f);

    unsetenv("MCPT_SIM_CLOCK");  // real time
    std::string error;
    auto head = mcpt_sim::Control::open(state, conf.c_str(), &error);
    ASSERT_TRUE(head) << error;
    head->set_tracing(true);

    const std::map<std::string, std::string> env = {
        {"LD_PRELOAD", MCPT_SIM_PRELOAD},
        {"MCPT_SIM_STATE", state},
        {"MCPT_SIM_CONFIG", conf},
        {"MCPT_SIM_CLOCK", ""},
        {"MCPT_SIM_TRACE", ""},
        {"MCPT_SIM_IPC_PREFIX", prefix},
    };
    const std::string homing = dir + "/homing";
    // A: set up, query the tilt axis back to back (so that B has to wait now and then), home, move.
    const Child a = spawn(MCPT_SIM_HOST, {MCPT_EXAMPLE_CONF, "init", "setup", "polls", "tilt", "1200", "1000",
                                          "touch", homing, "home", "move", "pan", "12800", "20000", "move",
                                          "tilt", "6000", "20000", "pos"},
                          env, dir, "a");
    // B: raw reads beside A's queries, then during A's homing, first of tilt and then of pan.
    const Child b = spawn(MCPT_SIM_HOST, {MCPT_EXAMPLE_CONF, "init", "reads", "tilt", "1200", "wait", homing,
                                          "reads", "tilt", "1500", "reads", "pan", "1500"},
                          env, dir, "b");
    const int rb = finish(b), ra = finish(a);
    EXPECT_EQ(ra, 0) << read_file(a.err_path);
    EXPECT_EQ(rb, 0) << read_file(b.err_path);
    EXPECT_NE(read_file(a.out_path).find("home 0\n"), std::string::npos) << read_file(a.out_path);
    EXPECT_NE(read_file(a.out_path).find("pos 12800 6000\n"), std::string::npos) << read_file(a.out_path);
    for (const Child *c : {&a, &b})
        EXPECT_EQ(read_file(c->err_path).find("Timeout waiting for lock"), std::string::npos) << read_file(c->err_path);

    ASSERT_TRUE(head->write_trace(csv, &error)) << error;
    const LockReport r = check_locks(lock_events_from_csv(csv));
    for (const std::string &v : r.violations)
        ADD_FAILURE() << v;
    EXPECT_GT(r.contended, 0) << "the two processes did contend for a lock";
    std::printf("%d locks obtained after waiting, %zu transfers and lock operations checked\n", r.contended,
                lock_events_from_csv(csv).size());

    // Exactly one takeover per axis: B, after trying for a second, overtakes A's homing hold; B's own
    // post then frees the semaphore.
    ASSERT_EQ(r.takeovers.size(), 2u);
    bool axis_seen[2] = {false, false};
    for (const Takeover &t : r.takeovers) {
        std::printf("takeover of the %s lock after %lld us of trying, the hold %lld us old\n",
                    t.axis == 0 ? "pan" : "tilt", static_cast<long long>(t.waited_us), static_cast<long long>(t.held_us));
        axis_seen[t.axis] = true;
        EXPECT_EQ(t.taker, b.pid);
        EXPECT_EQ(t.holder, a.pid);
        EXPECT_GE(t.waited_us, 990000);
        EXPECT_LT(t.waited_us, 1500000);
    }
    EXPECT_TRUE(axis_seen[0] && axis_seen[1]);
}
