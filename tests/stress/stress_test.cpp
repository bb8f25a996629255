// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Load and crashes: N processes (8 by default) of the real library drive one simulated head in real
// time for a bounded time (20 s by default) with random exported calls on both axes, homing and
// limited-mode pauses included, while random processes are killed with SIGKILL at random moments and
// replaced. Everything is checked from the head's own records and the workers' call logs:
//   - never two holders of one axis lock, and no transfer of another process inside a held lock
//     except the takeover of a killed holder;
//   - every call returns one of its documented results, within the bound its lock rules give it;
//   - the first call of a survivor on an axis that a killed process held succeeds;
//   - both semaphores end at 1;
//   - a homing run that nobody killed leaves the reference where a lone homing leaves it.
// MCPT_STRESS_SECONDS and MCPT_STRESS_PROCESSES run it longer or wider by hand.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>

#include "child.h"
#include "mcpt_sim/control.h"
#include "records.h"

using namespace stress;

namespace {
constexpr int64_t SECOND_US = 1000000;
constexpr int64_t DRAIN_EVERY_US = 50000;
constexpr int64_t FIRST_KILL_US = 2 * SECOND_US;  // after the load has settled
constexpr int64_t QUIET_END_US = 4 * SECOND_US;   // no kills in the last seconds: survivors take locks over
constexpr int64_t HOMING_EVERY_US = 8 * SECOND_US;
constexpr int64_t FINISH_LIMIT_US = 120 * SECOND_US;  // after the deadline: a homing may still run
constexpr int64_t SLACK_US = 3 * SECOND_US;           // a loaded two-core machine, the sanitizer build
constexpr int64_t HOMED_TOLERANCE = 20;               // the soft-stop distance of the example speeds
constexpr int32_t PAN_ROTATION = 51200;

int64_t now_us()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * SECOND_US + ts.tv_nsec / 1000;
}

int env_int(const char *name, int fallback)
{
    const char *v = std::getenv(name);
    return v != nullptr && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

double seconds(int64_t us)
{
    return static_cast<double>(us) / SECOND_US;
}

class Stress : public simtest::ChildTest {
protected:
    Stress() : ChildTest("stress") {}

    void SetUp() override
    {
        ChildTest::SetUp();
        state = dir + "/state";
        const std::string conf = dir + "/head.conf";
        std::FILE *f = std::fopen(conf.c_str(), "w");
        std::fputs("[Controller]\nSampleUs=20000\n", f);  // few motion samples: the trace holds transfers
        std::fclose(f);
        unsetenv("MCPT_SIM_CLOCK");  // real time
        std::string error;
        head = mcpt_sim::Control::open(state, conf.c_str(), &error);
        ASSERT_TRUE(head) << error;
        head->set_tracing(true);
        trace = TraceDrain::open(state, &error);
        ASSERT_TRUE(trace) << error;
        env = {{"LD_PRELOAD", MCPT_SIM_PRELOAD}, {"MCPT_SIM_STATE", state}, {"MCPT_SIM_CONFIG", conf},
               {"MCPT_SIM_CLOCK", ""},           {"MCPT_SIM_TRACE", ""},    {"MCPT_SIM_IPC_PREFIX", prefix}};
    }

    // Starts a worker; its calls go to a log of its own.
    pid_t start(int64_t deadline, const char *mode = "load")
    {
        const int n = static_cast<int>(logs.size());
        const std::string log = dir + "/calls-" + std::to_string(n) + ".log";
        const simtest::Child c = simtest::spawn(
            MCPT_STRESS_WORKER, {MCPT_EXAMPLE_CONF, log, std::to_string(rng()), std::to_string(deadline), mode}, env,
            dir, "worker-" + std::to_string(n));
        logs.push_back({c.pid, log});
        return c.pid;
    }

    // Drains the trace; a gap (records overwritten before they were read) fails the test.
    void drain()
    {
        if (!trace->drain())
            ADD_FAILURE() << "the trace ring overflowed between two drains";
    }

    // The process that holds an axis lock now, as far as the drained trace shows (0: none).
    pid_t current_holder(int axis) const
    {
        const auto &ev = trace->events();
        for (auto it = ev.rbegin(); it != ev.rend(); ++it)
            if (it->axis == axis && (it->kind == simtest::LockEvent::Taken || it->kind == simtest::LockEvent::Release))
                return it->kind == simtest::LockEvent::Taken ? it->pid : 0;
        return 0;
    }

    bool has_logged(pid_t pid) const
    {
        for (const auto &[p, log] : logs)
            if (p == pid) {
                struct stat st {};
                return stat(log.c_str(), &st) == 0 && st.st_size > 0;
            }
        return false;
    }

    bool has_homed(pid_t pid) const
    {
        for (const auto &[p, log] : logs)
            if (p == pid)
                for (const Call &c : read_calls(log, pid))
                    if (c.name == "home")
                        return true;
        return false;
    }

    // Reaps the workers that have ended; their exit status must be 0.
    void reap(std::vector<pid_t> &live)
    {
        for (auto it = live.begin(); it != live.end();) {
            int status = 0;
            if (waitpid(*it, &status, WNOHANG) == *it) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                    << "worker " << *it << " ended badly: "
                    << (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                            : "exit status " + std::to_string(WEXITSTATUS(status)));
                it = live.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::vector<Call> all_calls() const
    {
        std::vector<Call> out;
        for (const auto &[pid, log] : logs) {
            const std::vector<Call> c = read_calls(log, pid);
            out.insert(out.end(), c.begin(), c.end());
        }
        return out;
    }

    int semaphore_value(const char *name) const
    {
        sem_t *sem = sem_open(("/" + prefix + name).c_str(), 0);
        if (sem == SEM_FAILED)
            return -1;
        int v = -1;
        sem_getvalue(sem, &v);
        sem_close(sem);
        return v;
    }

    std::string state;
    std::unique_ptr<mcpt_sim::Control> head;
    std::unique_ptr<TraceDrain> trace;
    std::map<std::string, std::string> env;
    std::vector<std::pair<pid_t, std::string>> logs;
    std::mt19937 rng{std::random_device{}()};
};

int64_t wrapped(int64_t d, int64_t r)
{
    d %= r;
    if (d > r / 2)
        d -= r;
    if (d < -r / 2)
        d += r;
    return d;
}
}  // namespace

TEST_F(Stress, ProcessesKillsAndChecksFromTheHeadsOwnRecords)
{
    const int processes = env_int("MCPT_STRESS_PROCESSES", 8);
    const int64_t duration = env_int("MCPT_STRESS_SECONDS", 20) * SECOND_US;

    // A lone homing first: the reference that every homing under load must reach as well.
    std::vector<pid_t> live = {start(0, "home")};
    while (!live.empty()) {
        drain();
        reap(live);
        usleep(DRAIN_EVERY_US);
    }
    std::vector<Call> lone_calls = all_calls();
    ASSERT_FALSE(lone_calls.empty());
    ASSERT_EQ(lone_calls.back().name, "home");
    ASSERT_EQ(lone_calls.back().result, 0) << "the lone homing succeeds";
    drain();
    const HomedAt lone = homed_at(lone_calls.back(), trace->position_writes());
    ASSERT_TRUE(lone.found[0] && lone.found[1]);

    // The load.
    const int64_t t0 = now_us(), deadline = t0 + duration;
    for (int i = 0; i < processes; ++i)
        live.push_back(start(deadline));
    std::vector<Kill> kills;
    std::uniform_int_distribution<int64_t> kill_gap(300000, 1500000);
    int64_t next_kill = t0 + FIRST_KILL_US + kill_gap(rng), next_homing = t0 + SECOND_US;
    int started = processes;
    // The first homing runs to its end unkilled (the reference check needs one); later ones may be
    // killed like anything else. Every other kill aims at the process that holds a lock, if any.
    pid_t spared = 0;
    bool aim = false;
    while (!live.empty()) {
        drain();
        const int64_t now = now_us();
        if (spared != 0 && has_homed(spared))
            spared = 0;
        if (now >= next_kill && now < deadline - QUIET_END_US && live.size() > 1) {
            size_t victim = std::uniform_int_distribution<size_t>(0, live.size() - 1)(rng);
            const pid_t holder = current_holder(std::uniform_int_distribution<int>(0, 1)(rng));
            if ((aim = !aim) && holder != 0 && std::count(live.begin(), live.end(), holder) != 0)
                victim = static_cast<size_t>(std::find(live.begin(), live.end(), holder) - live.begin());
            if (live[victim] == spared)
                victim = (victim + 1) % live.size();
            const pid_t pid = live[victim];
            const int64_t sent = now_us();
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            kills.push_back({pid, sent, now_us()});
            live.erase(live.begin() + static_cast<long>(victim));
            live.push_back(start(deadline));
            ++started;
            next_kill = now + kill_gap(rng);
        }
        // Asked of a worker that has logged a call: before that, it may not yet have set up its
        // handler, and the signal would end it.
        const pid_t homer = live.empty() ? 0 : live[std::uniform_int_distribution<size_t>(0, live.size() - 1)(rng)];
        if (now >= next_homing && now < deadline - QUIET_END_US && homer != 0 && has_logged(homer)) {
            kill(homer, SIGUSR1);
            if (next_homing == t0 + SECOND_US)
                spared = homer;
            next_homing = now + HOMING_EVERY_US;
        }
        reap(live);
        if (now > deadline + FINISH_LIMIT_US) {
            for (pid_t pid : live)
                kill(pid, SIGKILL);
            FAIL() << live.size() << " workers still running long after the deadline";
        }
        usleep(DRAIN_EVERY_US);
    }
    drain();

    // Locks: from the head's own records of every transfer and lock operation, with the kills.
    std::vector<simtest::LockEvent> events = trace->events();
    // A kill goes into the lock records once the victim was reaped: a victim still running after
    // the signal went out may release the lock and take it again, and that release must not seem
    // to follow the kill.
    for (const Kill &k : kills)
        events.push_back({simtest::LockEvent::Killed, k.reaped_us, k.pid, -1});
    std::stable_sort(events.begin(), events.end(),
                     [](const simtest::LockEvent &x, const simtest::LockEvent &y) { return x.t_us < y.t_us; });
    const simtest::LockReport locks = simtest::check_locks(events);
    for (size_t i = 0; i < std::min<size_t>(locks.violations.size(), 20); ++i)
        ADD_FAILURE() << locks.violations[i];
    EXPECT_TRUE(locks.violations.empty()) << locks.violations.size() << " lock violations";
    if (!locks.violations.empty())
        for (const simtest::Takeover &t : locks.takeovers)
            std::printf("takeover of the %s lock by %d from %d at %lld after %lld us of trying, %lld us idle\n",
                        t.axis ? "tilt" : "pan", t.taker, t.holder, static_cast<long long>(t.t_us),
                        static_cast<long long>(t.waited_us), static_cast<long long>(t.idle_us));
    for (const simtest::Takeover &t : locks.takeovers) {
        // Holder 0: a process killed before its take (or its release) reached the trace.
        const bool killed = std::any_of(kills.begin(), kills.end(), [&](const Kill &k) {
            return (k.pid == t.holder || t.holder == 0) && k.t_us <= t.t_us;
        });
        const auto holder_kill =
            std::find_if(kills.begin(), kills.end(), [&](const Kill &k) { return k.pid == t.holder; });
        EXPECT_TRUE(killed) << "pid " << t.taker << " took over the " << (t.axis ? "tilt" : "pan")
                            << " lock of live pid " << t.holder << " at " << t.t_us << " after " << t.waited_us
                            << " us of trying, " << t.idle_us << " us idle ("
                            << (holder_kill == kills.end() ? std::string("never killed")
                                                           : "killed at " + std::to_string(holder_kill->t_us))
                            << ")";
    }
    EXPECT_EQ(semaphore_value("wrenfall_pan_lock"), 1);
    EXPECT_EQ(semaphore_value("wrenfall_tilt_lock"), 1);

    // Calls: documented results, within their bounds.
    const std::vector<Call> calls = all_calls();
    const Call *longest = nullptr;
    int homings = 0;
    for (const Call &c : calls) {
        if (c.start_us < t0)
            continue;  // the lone homing
        EXPECT_TRUE(documented(c)) << c.name << " returned " << c.result << " (pid " << c.pid << ")";
        const int64_t took = c.end_us - c.start_us, allowed = allowed_duration_us(c, calls, kills, SLACK_US);
        EXPECT_LE(took, allowed) << c.name << " of pid " << c.pid << " took " << seconds(took) << " s, beyond the "
                                 << seconds(allowed) << " s its lock rules allow";
        if (longest == nullptr || took > longest->end_us - longest->start_us)
            longest = &c;
        if (c.name != "home" || c.result != 0)
            continue;
        ++homings;
        const HomedAt at = homed_at(c, trace->position_writes());
        ASSERT_TRUE(at.found[0] && at.found[1]);
        EXPECT_LE(std::abs(wrapped(at.physical[0] - lone.physical[0], PAN_ROTATION)), HOMED_TOLERANCE)
            << "pan homed at physical " << at.physical[0] << ", alone at " << lone.physical[0];
        EXPECT_LE(std::abs(at.physical[1] - lone.physical[1]), HOMED_TOLERANCE)
            << "tilt homed at physical " << at.physical[1] << ", alone at " << lone.physical[1];
    }
    ASSERT_NE(longest, nullptr);

    // Kills of lock holders: the first survivor call on the axis succeeds.
    std::vector<int64_t> recovery;
    for (const Recovery &r : recoveries(trace->events(), kills, calls)) {
        ASSERT_NE(r.first_call, nullptr) << "no survivor called on the axis after the kill of " << r.kill.pid;
        EXPECT_EQ(r.first_call->result, 0) << r.first_call->name << " after the kill of lock holder " << r.kill.pid;
        recovery.push_back(r.recovery_us);
    }
    std::sort(recovery.begin(), recovery.end());
    char recovered[96] = "no kill met a lock holder";
    if (!recovery.empty())
        std::snprintf(recovered, sizeof recovered, "recovery after %zu kills of a lock holder %.2f / %.2f / %.2f s",
                      recovery.size(), seconds(recovery.front()), seconds(recovery[recovery.size() / 2]),
                      seconds(recovery.back()));
    std::printf("stress: %d processes (%d started), %zu calls (%d homings), %zu kills, %llu transfers, "
                "longest call %.2f s (%s), %s (min / median / max)\n",
                processes, started, calls.size(), homings, kills.size(),
                static_cast<unsigned long long>(trace->transfers()), seconds(longest->end_us - longest->start_us),
                longest->name.c_str(), recovered);
}
