// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The library alone against its floor: every hot call next to the bare transfers it must make.
//
// The null driver (null_driver.h) answers each register transfer in a few nanoseconds. For each
// call the benchmark first runs it a few times untimed to count what it does (transfers, heap
// allocations, log lines) and to capture the requests it sends; the floor is then the same requests
// as bare ioctls into the same driver, plus the lock's semaphore operations (and the clock reads
// and sleeps that the call's algorithm itself prescribes). Call and floor alternate in short chunks
// in one run; ns_call / ns_floor is the ratio. "/kernel" runs both with one real system call per
// transfer. Run with --benchmark_repetitions and take the medians (scripts/performance does).
#include <benchmark/benchmark.h>
#include <glib.h>
#include <semaphore.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "ipc_isolation.h"
#include "mcpt.h"
#include "null_driver.h"

namespace {
using nulldrv::Answer;
using nulldrv::counts;
using nulldrv::driver;
using nulldrv::timing;

mcpt_dev **devs = nullptr;
GKeyFile *keys = nullptr;
std::vector<std::string> failures;  // sanity checks that failed; the program then exits 1

void check(bool ok, const std::string &what)
{
    if (!ok)
        failures.push_back(what);
}

// Controller addresses of the pan axis (the null driver's register file is addressed by them).
constexpr uint8_t PAN_XACTUAL = 0x21;
constexpr uint8_t PAN_VSTART = 0x23;
constexpr uint8_t PAN_DRV_STATUS = 0x6F;
constexpr uint8_t TILT_DRV_STATUS = 0x7F;
constexpr uint32_t STANDSTILL = 0x80000000u;
constexpr int32_t TYPICAL_XACTUAL = 12345;

// --- The two ways of answering -------------------------------------------------------------------
// Homing is recorded from the simulated head's model (two homings; the second is the script) and
// replayed; every other call runs against the register file, set up once.
int64_t replay_start_us = 0;
int replay_result = -99;

bool record_homing()
{
    if (!nulldrv::attach_model(nullptr, 40))
        return false;
    driver.answer = Answer::Model;
    bool ok = mcpt_setup(devs[0], keys) == 0 && mcpt_setup(devs[1], keys) == 0 && mcpt_home_position(devs) == 0;
    replay_start_us = nulldrv::model_now_us();
    driver.recording = true;
    ok = ok && mcpt_home_position(devs) == 0;
    driver.recording = false;
    return ok;
}

void use_replay()
{
    driver.answer = Answer::Replay;
    timing.virtual_time = true;
    nulldrv::restart_replay(replay_start_us);
}

bool register_file_ready = false;
void use_register_file()
{
    driver.answer = Answer::RegisterFile;
    timing.virtual_time = false;
    if (register_file_ready)
        return;
    register_file_ready = true;
    check(mcpt_setup(devs[0], keys) == 0 && mcpt_setup(devs[1], keys) == 0, "set-up on the register file");
    driver.regs[PAN_XACTUAL] = TYPICAL_XACTUAL;
    driver.regs[PAN_DRV_STATUS] = STANDSTILL;
    driver.regs[TILT_DRV_STATUS] = STANDSTILL;
}

// --- The floor -----------------------------------------------------------------------------------
sem_t floor_sems[2];

struct Floor {
    std::vector<mcpt_reg_msg> requests;  // the call's requests, as it sent them
    int try_locks = 1;                   // sem_trywait, sem_getvalue, sem_post (one per axis locked)
    int timed_locks = 0;                 // the limited mode's wait: sem_timedwait, sem_getvalue, sem_post
    uint64_t clock_reads = 0;            // g_get_monotonic_time calls that the call's algorithm prescribes
    uint64_t sleeps = 0;                 // g_usleep calls of the same (skipped: the clock is virtual then)

    void run_once() const
    {
        int locks = 0;
        for (int i = 0; i < timed_locks; ++i, ++locks) {
            const timespec past{};  // a free lock is taken by a wait whose deadline has passed
            sem_timedwait(&floor_sems[locks], &past);
        }
        for (int i = 0; i < try_locks; ++i, ++locks)
            sem_trywait(&floor_sems[locks]);
        for (const mcpt_reg_msg &r : requests) {
            mcpt_reg_msg msg = r;
            ioctl(driver.fd, MCPT_IOC_REG, &msg);
        }
        for (uint64_t i = 0; i < clock_reads; ++i)
            benchmark::DoNotOptimize(g_get_monotonic_time());
        for (uint64_t i = 0; i < sleeps; ++i)
            g_usleep(10000);
        while (locks-- > 0) {
            int value = 0;
            sem_getvalue(&floor_sems[locks], &value);
            sem_post(&floor_sems[locks]);
        }
    }
};

// What one call does, counted over a few untimed calls; `requests` are the first call's.
struct Profile {
    double transfers = 0;
    double allocations = 0;
    double logs = 0;
    double clock_reads = 0;
    double sleeps = 0;
    std::vector<mcpt_reg_msg> requests;
};

template <typename Call>
Profile profile(const std::function<void()> &prepare, Call &&call)
{
    constexpr int N = 4;
    Profile p;
    prepare();
    driver.capture = &p.requests;  // the warm-up call's requests (capturing allocates: not counted)
    call();
    driver.capture = nullptr;
    for (int i = 0; i < N; ++i) {
        prepare();
        const uint64_t t0 = driver.transfers, a0 = counts.allocations, l0 = counts.logs;
        const uint64_t c0 = timing.reads, s0 = timing.sleeps;
        call();
        p.transfers += double(driver.transfers - t0) / N;
        p.allocations += double(counts.allocations - a0) / N;
        p.logs += double(counts.logs - l0) / N;
        p.clock_reads += double(timing.reads - c0) / N;
        p.sleeps += double(timing.sleeps - s0) / N;
    }
    return p;
}

using Clock = std::chrono::steady_clock;
double elapsed_ns(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::nano>(b - a).count();
}

// Alternates chunks of `a` and `b` (the order flips every chunk); returns the ns per call of each.
template <typename A, typename B>
std::pair<double, double> alternate(benchmark::State &state, int chunk, const std::function<void()> &prep_a, A &&a,
                                    const std::function<void()> &prep_b, B &&b)
{
    double ns_a = 0, ns_b = 0;
    uint64_t calls = 0;
    bool a_first = true;
    for (auto _ : state) {
        for (int side = 0; side < 2; ++side) {
            const bool run_a = (side == 0) == a_first;
            if (run_a) {
                prep_a();
                const auto t0 = Clock::now();
                for (int i = 0; i < chunk; ++i)
                    a();
                const double ns = elapsed_ns(t0, Clock::now());
                ns_a += ns;
                state.SetIterationTime(ns / 1e9);
            } else {
                prep_b();
                const auto t0 = Clock::now();
                for (int i = 0; i < chunk; ++i)
                    b();
                ns_b += elapsed_ns(t0, Clock::now());
            }
        }
        a_first = !a_first;
        calls += static_cast<uint64_t>(chunk);
    }
    return {ns_a / double(calls), ns_b / double(calls)};
}

void report(benchmark::State &state, const Profile &p, std::pair<double, double> ns)
{
    state.counters["transfers"] = p.transfers;
    state.counters["allocs"] = p.allocations;
    state.counters["logs"] = p.logs;
    state.counters["sleeps"] = p.sleeps;
    state.counters["ns_call"] = ns.first;
    state.counters["ns_floor"] = ns.second;
    state.counters["ratio"] = ns.first / ns.second;
}

// --- One hot call against its floor --------------------------------------------------------------
struct Spec {
    int chunk = 64;
    int try_locks = 1;
    int timed_locks = 0;
    uint64_t clock_reads = 0;
    bool homing = false;
};

template <typename Call>
void against_floor(benchmark::State &state, const std::string &name, bool kernel, Spec spec, Call call)
{
    const std::function<void()> prepare = spec.homing ? std::function<void()>(use_replay) : use_register_file;
    prepare();
    driver.kernel = kernel;
    const uint64_t mismatches = driver.mismatches;
    Profile p = profile(prepare, call);
    Floor floor;
    floor.requests = p.requests;
    floor.try_locks = spec.try_locks;
    floor.timed_locks = spec.timed_locks;
    floor.clock_reads = spec.homing ? static_cast<uint64_t>(p.clock_reads) : spec.clock_reads;
    floor.sleeps = static_cast<uint64_t>(p.sleeps);

    const uint64_t before = driver.transfers;
    prepare();
    floor.run_once();
    check(double(driver.transfers - before) == p.transfers, name + ": the floor makes as many transfers as the call");
    check(p.transfers > 0, name + ": the call makes transfers");
    check(p.allocations == 0, name + ": no heap allocation");
    check(p.logs == 0, name + ": nothing logged");

    auto ns = alternate(state, spec.chunk, prepare, call, prepare, [&floor] { floor.run_once(); });
    driver.kernel = false;
    if (spec.homing) {
        check(driver.mismatches == mismatches, name + ": the replay saw the recorded requests");
        check(replay_result == 0, name + ": homing succeeded");
    }
    report(state, p, ns);
}

void register_hot_calls()
{
    static int32_t distance = 64;
    static int position = 0, status = 0, motion = 0;
    static uint32_t value = 0;
    auto add = [](const char *name, Spec spec, auto call) {
        for (bool kernel : {false, true}) {
            const std::string full = std::string(name) + (kernel ? "/kernel" : "/null");
            benchmark::RegisterBenchmark(full.c_str(), [=](benchmark::State &st) {
                against_floor(st, full, kernel, spec, call);
            })->UseManualTime();
        }
    };
    Spec homing;
    homing.chunk = 1;
    homing.try_locks = 2;
    homing.homing = true;
    // One homing per chunk: the replay restarts before each (use_replay).
    add("home_position", homing, [] { replay_result = mcpt_home_position(devs); });
    add("get_pos", Spec{}, [] {
        mcpt_get_pos(devs[0], &position);
        benchmark::DoNotOptimize(position);
    });
    add("get_stat", Spec{}, [] {
        mcpt_get_stat(devs[0], &status, &motion);
        benchmark::DoNotOptimize(motion);
    });
    add("read_reg", Spec{}, [] {
        mcpt_read_reg(devs[0], PAN_XACTUAL, &value);
        benchmark::DoNotOptimize(value);
    });
    add("write_reg", Spec{}, [] { mcpt_write_reg(devs[0], PAN_VSTART, 0); });
    add("move_dist", Spec{}, [] {
        mcpt_move_dist(devs[0], distance, 20000);
        distance = -distance;
    });
    add("move_dest", Spec{}, [] { mcpt_move_dest(devs[0], 25600, 20000, 'p'); });
    add("move_cont", Spec{}, [] { mcpt_move_cont(devs[0], 5000); });
    add("move_stop", Spec{}, [] { mcpt_move_stop(devs[0]); });
    Spec limited;
    limited.try_locks = 1;
    limited.timed_locks = 1;
    limited.clock_reads = 2;  // the standstill wait: its start and one reading
    add("limited_enter_leave", limited, [] {
        mcpt_set_power_modes(devs[0], MCPT_POWER_LIMITED);
        mcpt_set_power_modes(devs[0], MCPT_POWER_DEFAULT);
    });
}

// --- Position arithmetic at the extremes, against a typical call -------------------------------
GKeyFile *keys_with_rotation(int32_t rotation_steps)
{
    GKeyFile *k = g_key_file_new();
    gsize size = 0;
    gchar *text = g_key_file_to_data(keys, &size, nullptr);
    g_key_file_load_from_data(k, text, size, G_KEY_FILE_NONE, nullptr);
    g_free(text);
    g_key_file_set_integer(k, "Pan", "RotationSteps", rotation_steps);
    return k;
}

void set_pan(GKeyFile *k, int32_t xactual)
{
    use_register_file();
    if (mcpt_setup(devs[0], k) != 0)
        check(false, "set-up of the pan axis for a case of the position arithmetic");
    driver.regs[PAN_XACTUAL] = static_cast<uint32_t>(xactual);
}

void register_extremes()
{
    struct Case {
        const char *name;
        int32_t xactual;
        int32_t rotation_steps;
    };
    static const Case cases[] = {
        {"x_min_r_51200", INT_MIN, 51200}, {"x_max_r_51200", INT_MAX, 51200}, {"x_min_r_1", INT_MIN, 1},
        {"x_max_r_1", INT_MAX, 1},         {"x_min_r_max", INT_MIN, INT_MAX}, {"x_max_r_max", INT_MAX, INT_MAX},
    };
    static int position = 0;
    for (const char *call_name : {"get_pos", "move_dest"}) {
        const bool get_pos = std::string(call_name) == "get_pos";
        for (const Case &c : cases) {
            const std::string name = std::string("extreme/") + call_name + "/" + c.name;
            benchmark::RegisterBenchmark(name.c_str(), [c, get_pos, name](benchmark::State &st) {
                GKeyFile *typical_keys = keys_with_rotation(51200);
                GKeyFile *extreme_keys = keys_with_rotation(c.rotation_steps);
                const int32_t dest = c.rotation_steps > 25600 ? 25600 : 0;
                auto extreme = [=] { set_pan(extreme_keys, c.xactual); };
                auto typical = [=] { set_pan(typical_keys, TYPICAL_XACTUAL); };
                auto call = [get_pos](int32_t destination) {
                    if (get_pos) {
                        mcpt_get_pos(devs[0], &position);
                        benchmark::DoNotOptimize(position);
                    } else {
                        mcpt_move_dest(devs[0], destination, 20000, 'p');
                    }
                };
                auto run = [=] { call(dest); };
                const Profile p = profile(extreme, run);
                check(p.transfers > 0 && p.allocations == 0 && p.logs == 0,
                      name + ": transfers made, no allocation, nothing logged");
                auto ns = alternate(st, 64, extreme, run, typical, [=] { call(25600); });
                report(st, p, ns);
                g_key_file_free(typical_keys);
                g_key_file_free(extreme_keys);
                set_pan(keys, TYPICAL_XACTUAL);
            })->UseManualTime();
        }
    }
}

// --- Heap allocations of every exported call, counted once --------------------------------------
// mcpt_init ran before the benchmarks (its count is passed in); the rest run here once each.
void register_allocations(uint64_t init_total, uint64_t init_library)
{
    benchmark::RegisterBenchmark("allocations", [=](benchmark::State &st) {
        use_register_file();
        struct Count {
            const char *name;
            std::function<void()> call;
        };
        static int i = 0, s = 0, m = 0;
        static uint32_t v = 0;
        const std::vector<Count> calls = {
            {"setup", [] { mcpt_setup(devs[0], keys); }},
            {"get_pos", [] { mcpt_get_pos(devs[0], &i); }},
            {"get_stat", [] { mcpt_get_stat(devs[0], &s, &m); }},
            {"read_reg", [] { mcpt_read_reg(devs[0], PAN_XACTUAL, &v); }},
            {"write_reg", [] { mcpt_write_reg(devs[0], PAN_VSTART, 0); }},
            {"move_dist", [] { mcpt_move_dist(devs[1], 64, 20000); }},
            {"move_dest", [] { mcpt_move_dest(devs[1], 100, 20000, 'n'); }},
            {"move_cont", [] { mcpt_move_cont(devs[0], -5000); }},
            {"move_stop", [] { mcpt_move_stop(devs[0]); }},
            {"set_power_modes",
             [] {
                 mcpt_set_power_modes(devs[0], MCPT_POWER_MAX);
                 mcpt_set_power_modes(devs[0], MCPT_POWER_LIMITED);
                 mcpt_set_power_modes(devs[0], MCPT_POWER_DEFAULT);
             }},
            {"get_power_modes", [] { mcpt_get_power_modes(devs[0], &i); }},
        };
        for (auto _ : st) {
            st.counters["init"] = double(init_total);
            st.counters["init_by_library"] = double(init_library);
            for (const Count &c : calls) {
                const uint64_t a0 = counts.allocations, l0 = counts.library_allocations;
                nulldrv::set_attribution(true);
                c.call();
                nulldrv::set_attribution(false);
                const uint64_t all = counts.allocations - a0, by_library = counts.library_allocations - l0;
                st.counters[c.name] = double(all);
                st.counters[std::string(c.name) + "_by_library"] = double(by_library);
                if (std::string(c.name) != "setup")
                    check(all == 0, std::string(c.name) + ": no heap allocation");
            }
        }
        check(init_library == 0, "init: no heap allocation by the library");
    })->Iterations(1);
}
}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    // The library's semaphores and records under a name of this run's (ipc_isolation.h), never the
    // system-wide ones; naming a call of it here links its interposers in.
    std::atexit(mcpt_test::ipc_unlink_all);
    const char *key_file = std::getenv("MCPT_CONFIG");
    keys = g_key_file_new();
    if (!g_key_file_load_from_file(keys, key_file != nullptr ? key_file : MCPT_BENCH_KEY_FILE, G_KEY_FILE_NONE,
                                   nullptr)) {
        std::fprintf(stderr, "mcpt_floor_bench: cannot read the key file\n");
        return 1;
    }
    sem_init(&floor_sems[0], 1, 1);
    sem_init(&floor_sems[1], 1, 1);
    const uint64_t a0 = counts.allocations, l0 = counts.library_allocations;
    nulldrv::set_attribution(true);
    const bool init_ok = mcpt_init(&devs) == MCPT_NUM_AXES;
    nulldrv::set_attribution(false);
    const uint64_t init_total = counts.allocations - a0, init_library = counts.library_allocations - l0;
    if (!init_ok || !record_homing()) {
        std::fprintf(stderr, "mcpt_floor_bench: the homing could not be recorded from the simulated head\n");
        return 1;
    }
    register_hot_calls();
    register_extremes();
    register_allocations(init_total, init_library);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const std::string &f : failures)
        std::fprintf(stderr, "mcpt_floor_bench: check failed: %s\n", f.c_str());
    return failures.empty() ? 0 : 1;
}
