// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The shared head under crashes and several processes: a holder killed half-way leaves nothing half
// done (no interval integrated twice), a state file of another size or version is refused and left
// as it is, and the virtual clock is one clock for every process that sleeps on it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "child.h"
#include "mcpt_sim/session.h"
#include "sim_head.h"

using namespace mcpt_sim;

namespace {
class SharedHead : public simtest::ChildTest {
protected:
    SharedHead() : ChildTest("shared") {}
    Session *attach(std::string *error) { return session_open_file(path().c_str(), nullptr, true, error); }
    std::string path() const { return dir + "/head"; }
};

void write_reg(State *s, int axis, int slot, uint32_t value)
{
    mcpt_reg_msg m{};
    m.cmd = MCPT_CMD(axis == 0 ? MCPT_DRIVER_AXIS_PAN : MCPT_DRIVER_AXIS_TILT, 0);
    m.addr = slot_address(axis, slot);
    m.value = value;
    ASSERT_EQ(transfer(s, &m, getpid()), 0);
}

// A pan move under way, on the head's virtual clock.
void start_move(Session *session)
{
    HeadLock h(session);
    const int slots[] = {MCPT_SLOT_AMAX, MCPT_SLOT_DMAX, MCPT_SLOT_A1, MCPT_SLOT_D1};
    for (int slot : slots)
        write_reg(h.get(), 0, slot, simtest::kAccel);
    write_reg(h.get(), 0, MCPT_SLOT_V1, simtest::kV1);
    write_reg(h.get(), 0, MCPT_SLOT_CHOPCONF, simtest::kChopconf);
    write_reg(h.get(), 0, MCPT_SLOT_IHOLD_IRUN, simtest::kCurrent);
    write_reg(h.get(), 0, MCPT_SLOT_VMAX, 20000);
    write_reg(h.get(), 0, MCPT_SLOT_XTARGET, 100000);
}

int run_child(const std::function<int()> &body)
{
    const pid_t child = fork();
    if (child == 0)
        _exit(body());
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
}  // namespace

// A process killed in the middle of a catch-up (or of a transfer) had moved the axis part of the way
// and changed registers; the next taker of the lock rolls all of it back, so the interval is then
// integrated once, to the same place as without the crash.
TEST_F(SharedHead, AHolderKilledHalfWayLeavesNothingHalfDone)
{
    std::string error;
    Session *s = attach(&error);
    ASSERT_NE(s, nullptr) << error;
    start_move(s);
    const int64_t t0 = s->state->now_ns;
    const int64_t before = s->state->axis[0].physical;

    ASSERT_EQ(run_child([&] {
                  head_lock_raw(s->state);
                  advance(s->state, t0 + 300000000);                    // part of a catch-up ...
                  s->state->regs[slot_address(0, MCPT_SLOT_VMAX)] = 0;  // ... and of a transfer
                  return 0;                                             // dies holding the lock
              }),
              0);
    alarm(10);  // a wedged lock fails the test instead of hanging it
    {
        HeadLock h(s);
        EXPECT_EQ(h->axis[0].physical, before);
        EXPECT_EQ(h->now_ns, t0);
        EXPECT_EQ(h->regs[slot_address(0, MCPT_SLOT_VMAX)], 20000u);
        advance(h.get(), t0 + 300000000);
    }
    alarm(0);

    simtest::SimHead reference;  // the same history, without the crash
    Session ref_session{reference.state, -1};
    reference.state->now_ns = t0;
    reference.state->vclock_us = s->state->vclock_us;
    start_move(&ref_session);
    advance(reference.state, t0 + 300000000);
    EXPECT_EQ(s->state->axis[0].physical, reference.state->axis[0].physical);
    EXPECT_EQ(s->state->axis[0].xactual, reference.state->axis[0].xactual);
    session_close(s);
}

TEST_F(SharedHead, AStateFileOfAnotherSizeOrVersionIsRefusedAndKept)
{
    std::string error;
    {
        std::ofstream(path()) << "a head of an older layout";
        EXPECT_EQ(attach(&error), nullptr);
        EXPECT_NE(error.find("another version of the head"), std::string::npos) << error;
        struct stat st {};
        ASSERT_EQ(stat(path().c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 25) << "left as it was";
        std::remove(path().c_str());
    }
    Session *s = attach(&error);
    ASSERT_NE(s, nullptr) << error;
    s->state->axis[1].physical = 4321;
    s->state->version = kStateVersion + 1;  // written by another version of the same size
    session_close(s);

    EXPECT_EQ(attach(&error), nullptr);
    EXPECT_NE(error.find("version " + std::to_string(kStateVersion + 1)), std::string::npos) << error;
    s = session_open_file(path().c_str(), nullptr, true, &error);
    EXPECT_EQ(s, nullptr);

    // Put back, it is the same head: nothing was wiped.
    std::FILE *f = std::fopen(path().c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    const uint32_t v = kStateVersion;
    std::fseek(f, offsetof(State, version), SEEK_SET);
    std::fwrite(&v, sizeof v, 1, f);
    std::fclose(f);
    s = attach(&error);
    ASSERT_NE(s, nullptr) << error;
    EXPECT_EQ(s->state->axis[1].physical, 4321);
    session_close(s);
}

// Two processes that sleep side by side share the time that passes: twenty rounds of 10 ms each
// take 200 ms of the head's clock, not the 400 ms of both processes' sleeps added up.
TEST_F(SharedHead, ProcessesSleepingSideBySideShareOneClock)
{
    std::string error;
    Session *s = attach(&error);
    ASSERT_NE(s, nullptr) << error;
    const int64_t t0 = s->state->vclock_us;
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    pid_t children[2];
    for (pid_t &child : children) {
        child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            Session *mine = attach(&error);
            if (mine == nullptr)
                _exit(2);
            clock_sleep(mine, 0);  // takes part in the clock from now on
            char c = 'r';
            if (write(ready[1], &c, 1) != 1 || read(go[0], &c, 1) != 1)
                _exit(3);
            for (int i = 0; i < 20; ++i)
                clock_sleep(mine, 10000);
            clock_leave(mine);
            _exit(0);
        }
    }
    char c = 0;
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(write(go[1], "gg", 2), 2);
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const int64_t elapsed = s->state->vclock_us - t0;
    EXPECT_GE(elapsed, 200000);
    // A child held up for more than 50 ms of real time lets the other's clock run on alone, so a
    // loaded machine may add a round or two; the sum of both would be 400 ms.
    EXPECT_LT(elapsed, 300000);
    for (int fd : {ready[0], ready[1], go[0], go[1]})
        close(fd);
    session_close(s);
}
