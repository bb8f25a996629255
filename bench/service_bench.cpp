// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// What a call through the head service costs: Get (a property from the service's last state),
// Poll, MoveTo and Stop through the service, each against a bus round trip to the service (Ping)
// and against the library calls that it makes, made directly on a simulated head in this process;
// and how long a Stop takes to reach the head while other clients flood the service with Poll
// calls. Both heads run on the real clock, so every register transfer costs its modelled
// time. Options of its own (before the benchmark library's):
//   --flood_connections=N --flood_outstanding=N   the flood of connections (default 32 x 128)
//   --burst_polls=N                               the one client's pipelined polls (default 20000)
//   --stops=N                                     timed stops per flood (default 5)
//   --fair_rounds=N --fair_moves=N                the MoveTo timed idle and under a caller's flood:
//                                                 rounds, and moves per round each way (4 x 50)
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bus_names.h"
#include "flood_process.h"
#include "mcpt.h"
#include "mcpt_sim/control.h"
#include "service_process.h"
#include "sim_ipc.h"

namespace {
const char *const PAN = mcpt_bus_axis_path(0);
const char AXIS[] = MCPT_BUS_NAME ".Axis";
constexpr uint32_t RUN_SPEED = 20000;

struct Options {
    int flood_connections = 32, flood_outstanding = 128, burst_polls = 20000, stops = 5;
    int fair_rounds = 4, fair_moves = 50;
} options;

ServiceProcess service;
FloodProcess flood;     // runs as this program's user: a member of the callers' group
FloodProcess outsider;  // runs as `nobody`: outside the callers' group
GDBusConnection *control = nullptr;
std::unique_ptr<mcpt_sim::Control> service_head;
mcpt_dev **devs = nullptr;
bool sane = true;

using Clock = std::chrono::steady_clock;
double ms_since(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// A call to the service that must succeed; false (and the benchmark marked failed) otherwise.
bool call(benchmark::State &state, const char *path, const char *interface, const char *method, GVariant *args)
{
    GError *error = nullptr;
    GVariant *r = g_dbus_connection_call_sync(control, MCPT_BUS_NAME, path, interface, method, args, nullptr,
                                              G_DBUS_CALL_FLAGS_NO_AUTO_START, 600000, nullptr, &error);
    if (r != nullptr) {
        g_variant_unref(r);
        return true;
    }
    const std::string message = std::string(method) + ": " + error->message;
    g_clear_error(&error);
    if (sane)
        state.SkipWithError(message.c_str());
    sane = false;
    return false;
}

// Waits (at most 10 s) until the service no longer counts the pan axis as moving, so that a
// benchmark does not meet the polling that an earlier one's moves started.
void wait_pan_standing()
{
    const auto t0 = Clock::now();
    while (ms_since(t0) < 10000) {
        GVariant *r = g_dbus_connection_call_sync(control, MCPT_BUS_NAME, PAN, "org.freedesktop.DBus.Properties", "Get",
                                                  g_variant_new("(ss)", AXIS, "Moving"), G_VARIANT_TYPE("(v)"),
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, 10000, nullptr, nullptr);
        GVariant *v = nullptr;
        if (r != nullptr)
            g_variant_get(r, "(v)", &v);
        const bool moving = v != nullptr && g_variant_get_boolean(v);
        if (v != nullptr)
            g_variant_unref(v);
        if (r != nullptr)
            g_variant_unref(r);
        if (!moving)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Each iteration times a chunk of the call through the service, a chunk of Pings and a chunk of the
// library calls made directly (none for a call that makes none), in an order that rotates every
// iteration, so that they share the machine's state of the moment. Counters: µs per call of
// each, and (service - Ping) / direct.
constexpr int CHUNK = 8;

template <typename Service, typename Direct>
void compare(benchmark::State &state, Service service_call, Direct direct_calls, bool direct_side = true)
{
    auto ping = [&] { return call(state, "/", "org.freedesktop.DBus.Peer", "Ping", nullptr); };
    double total[3] = {0, 0, 0};  // service, Ping, direct: µs
    const int sides = direct_side ? 3 : 2;
    int turn = 0;
    wait_pan_standing();
    // The service head's transfers while the chunks run: the calls' own, the polls that they make
    // the service do (a started move is followed until it ends) and its idle look once a second.
    const uint64_t transfers = service_head->transfers();
    for (auto _ : state) {
        for (int k = 0; k < sides && sane; ++k) {
            const int side = (turn + k) % sides;
            const auto t0 = Clock::now();
            for (int i = 0; i < CHUNK && sane; ++i) {
                if (side == 0)
                    service_call();
                else if (side == 1)
                    ping();
                else
                    direct_calls();
            }
            total[side] += ms_since(t0) * 1000;
        }
        turn = (turn + 1) % sides;
        if (!sane)
            break;
    }
    const double calls = static_cast<double>(state.iterations()) * CHUNK;
    if (calls == 0)
        return;
    const double through = total[0] / calls, round_trip = total[1] / calls, direct = total[2] / calls;
    state.counters["service_us"] = through;
    state.counters["ping_us"] = round_trip;
    state.counters["service_transfers"] = static_cast<double>(service_head->transfers() - transfers) / calls;
    if (direct_side) {
        state.counters["direct_us"] = direct;
        state.counters["ratio"] = (through - round_trip) / direct;
    }
}

// A property from the service's last state: no library call.
void BM_Get(benchmark::State &state)
{
    compare(
        state,
        [&] {
            return call(state, PAN, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", AXIS, "Position"));
        },
        [] {}, false);
}
BENCHMARK(BM_Get)->UseRealTime();

// What the service's Poll answers: status and motion, and the position.
void BM_Poll(benchmark::State &state)
{
    int status = 0, motion = 0, position = 0;
    compare(
        state, [&] { return call(state, PAN, AXIS, "Poll", nullptr); },
        [&] {
            mcpt_get_stat(devs[0], &status, &motion);
            mcpt_get_pos(devs[0], &position);
        });
}
BENCHMARK(BM_Poll)->UseRealTime();

// A move to where the axis stands: the same transfers every time, and no motion to wait for.
void BM_MoveTo(benchmark::State &state)
{
    compare(
        state, [&] { return call(state, PAN, AXIS, "MoveTo", g_variant_new("(ius)", 0, RUN_SPEED, "short")); },
        [] { mcpt_move_dest(devs[0], 0, RUN_SPEED, 's'); });
}
BENCHMARK(BM_MoveTo)->UseRealTime();

void BM_Stop(benchmark::State &state)
{
    compare(
        state, [&] { return call(state, PAN, AXIS, "Stop", nullptr); }, [] { mcpt_move_stop(devs[0]); });
}
BENCHMARK(BM_Stop)->UseRealTime();

// --- Stop under load ---------------------------------------------------------------------------

struct StopTimes {
    std::vector<double> reply_ms, head_ms;  // until Stop's reply; until the head's VMAX is 0
};

bool pan_running()
{
    return service_head->physical(mcpt_sim::Axis::Pan).vmax != 0;
}

// Starts a run of the pan axis on a quiet service and waits until the head shows it.
bool start_run(benchmark::State &state)
{
    if (!call(state, PAN, AXIS, "Run", g_variant_new("(i)", static_cast<int32_t>(RUN_SPEED))))
        return false;
    const auto t0 = Clock::now();
    while (!pan_running())
        if (ms_since(t0) > 10000) {
            if (sane)
                state.SkipWithError("the run did not reach the head");
            sane = false;
            return false;
        }
    return true;
}

// One Stop while the load runs: the time until its reply and until the head's VMAX reads 0.
bool timed_stop(benchmark::State &state, StopTimes &times)
{
    std::atomic<double> head_ms{-1};
    std::atomic<bool> give_up{false};
    const auto t0 = Clock::now();
    std::thread watch([&] {
        while (!give_up.load()) {
            if (!pan_running()) {
                head_ms = ms_since(t0);
                return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    const bool replied = call(state, PAN, AXIS, "Stop", nullptr);
    const double reply_ms = ms_since(t0);
    for (int i = 0; i < 1000 && head_ms.load() < 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    give_up = true;
    watch.join();
    if (!replied || head_ms.load() < 0) {
        if (sane)
            state.SkipWithError("the Stop did not reach the head");
        sane = false;
        return false;
    }
    times.reply_ms.push_back(reply_ms);
    times.head_ms.push_back(head_ms.load());
    return true;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void report(benchmark::State &state, const StopTimes &t, long failed_polls)
{
    state.counters["stops"] = static_cast<double>(t.reply_ms.size());
    state.counters["reply_median_ms"] = median(t.reply_ms);
    state.counters["reply_max_ms"] = t.reply_ms.empty() ? 0 : *std::max_element(t.reply_ms.begin(), t.reply_ms.end());
    state.counters["head_median_ms"] = median(t.head_ms);
    state.counters["head_max_ms"] = t.head_ms.empty() ? 0 : *std::max_element(t.head_ms.begin(), t.head_ms.end());
    state.counters["failed_polls"] = static_cast<double>(failed_polls);
    if (failed_polls != 0 && sane) {
        state.SkipWithError("polls of the flood failed, or the flood did not drain");
        sane = false;
    }
}

// The flood waits while the axis is started, so that the run itself does not queue behind it; the
// Stop comes once the flood has filled the service's queue: the connections' calls keep it full
// from the first few milliseconds on, while a burst of 20,000 calls takes several hundred
// milliseconds to pass through the bus into the service.
constexpr auto SETTLE_FLOOD = std::chrono::milliseconds(300);
constexpr auto SETTLE_BURST = std::chrono::milliseconds(1500);
constexpr int DRAIN_S = 900;

// Times options.stops stops, each under the load that `start_load` puts on the service once the
// axis runs, `settle` before the Stop; the flood has `connections` connections.
template <typename StartLoad>
void stops_under(benchmark::State &state, int connections, StartLoad start_load, std::chrono::milliseconds settle)
{
    StopTimes times;
    long failed = -1;  // until a drain says otherwise
    if (!flood.connect(service.address(), connections)) {
        state.SkipWithError("the flood cannot connect");
        sane = false;
        return;
    }
    for (auto _ : state) {
        for (int i = 0; i < options.stops && sane; ++i) {
            if (!flood.drain(DRAIN_S, &failed) || !start_run(state) || !start_load())
                break;
            std::this_thread::sleep_for(settle);
            timed_stop(state, times);
        }
        if (!flood.drain(DRAIN_S, &failed))
            failed = -1;
    }
    report(state, times, failed);
}

void BM_StopUnderFlood(benchmark::State &state)
{
    stops_under(
        state, options.flood_connections, [] { return flood.keep(options.flood_outstanding); }, SETTLE_FLOOD);
    state.counters["connections"] = options.flood_connections;
    state.counters["outstanding"] = options.flood_outstanding;
}
BENCHMARK(BM_StopUnderFlood)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_StopBehindPipelinedPolls(benchmark::State &state)
{
    stops_under(
        state, 1, [] { return flood.burst(options.burst_polls); }, SETTLE_BURST);
    state.counters["polls"] = options.burst_polls;
}
BENCHMARK(BM_StopBehindPipelinedPolls)->Iterations(1)->Unit(benchmark::kMillisecond);

// --- A member's MoveTo while another caller floods the service ---------------------------------

// The flood of the issue that this answers: 16 connections with 100 Polls outstanding each.
constexpr int FAIR_CONNECTIONS = 16, FAIR_OUTSTANDING = 100;

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// A member's MoveTo (to where the axis stands, as in BM_MoveTo), one at a time: its round trip.
bool timed_moves(benchmark::State &state, std::vector<double> &ms)
{
    for (int i = 0; i < options.fair_moves && sane; ++i) {
        const auto t0 = Clock::now();
        if (!call(state, PAN, AXIS, "MoveTo", g_variant_new("(ius)", 0, RUN_SPEED, "short")))
            return false;
        ms.push_back(ms_since(t0));
    }
    return sane;
}

// Rounds of moves timed idle, then under the flood of `caller` (started, settled, moves timed,
// drained), so that both share the machine's state of the moment. Counters: median and p99 of
// each, and each under the flood as a ratio to the idle median.
void moves_under(benchmark::State &state, FloodProcess &caller)
{
    std::vector<double> idle, flooded;
    long failed = -1;
    if (!caller.connect(service.address(), FAIR_CONNECTIONS)) {
        state.SkipWithError("the flood cannot connect");
        sane = false;
        return;
    }
    for (auto _ : state) {
        for (int r = 0; r < options.fair_rounds && sane; ++r) {
            wait_pan_standing();
            if (!timed_moves(state, idle) || !caller.keep(FAIR_OUTSTANDING))
                break;
            std::this_thread::sleep_for(SETTLE_FLOOD);
            timed_moves(state, flooded);
            if (!caller.drain(DRAIN_S, &failed))
                failed = -1;
        }
    }
    const double idle_median = median(idle);
    state.counters["connections"] = FAIR_CONNECTIONS;
    state.counters["outstanding"] = FAIR_OUTSTANDING;
    state.counters["outsider"] = caller.outsider() ? 1 : 0;
    state.counters["moves"] = static_cast<double>(flooded.size());
    state.counters["idle_median_ms"] = idle_median;
    state.counters["idle_p99_ms"] = percentile(idle, 0.99);
    state.counters["flood_median_ms"] = median(flooded);
    state.counters["flood_p99_ms"] = percentile(flooded, 0.99);
    state.counters["median_ratio"] = idle_median > 0 ? median(flooded) / idle_median : 0;
    state.counters["p99_ratio"] = idle_median > 0 ? percentile(flooded, 0.99) / idle_median : 0;
    state.counters["failed_polls"] = static_cast<double>(failed);
    if (failed != 0 && sane) {
        state.SkipWithError("polls of the flood failed, or the flood did not drain");
        sane = false;
    }
}

// An outsider's flood: its Polls are answered from the last published state.
void BM_MoveToUnderOutsiderFlood(benchmark::State &state)
{
    moves_under(state, outsider);
}
BENCHMARK(BM_MoveToUnderOutsiderFlood)->Iterations(1)->Unit(benchmark::kMillisecond);

// Another member's backlog: its Polls read the head, on the same queue as the MoveTo.
void BM_MoveToBehindMemberBacklog(benchmark::State &state)
{
    moves_under(state, flood);
}
BENCHMARK(BM_MoveToBehindMemberBacklog)->Iterations(1)->Unit(benchmark::kMillisecond);

// --- Set-up -------------------------------------------------------------------------------------

// Takes this program's own options out of argv.
void parse_options(int &argc, char **argv)
{
    struct Flag {
        const char *name;
        int *value;
    } flags[] = {{"--flood_connections=", &options.flood_connections},
                 {"--flood_outstanding=", &options.flood_outstanding},
                 {"--burst_polls=", &options.burst_polls},
                 {"--stops=", &options.stops},
                 {"--fair_rounds=", &options.fair_rounds},
                 {"--fair_moves=", &options.fair_moves}};
    int out = 1;
    for (int i = 1; i < argc; ++i) {
        bool taken = false;
        for (const Flag &f : flags)
            if (std::strncmp(argv[i], f.name, std::strlen(f.name)) == 0) {
                *f.value = std::atoi(argv[i] + std::strlen(f.name));
                taken = true;
            }
        if (!taken)
            argv[out++] = argv[i];
    }
    argc = out;
}

// The direct head: set up from the same key file as the service's, not homed (as the service's).
bool open_direct_head()
{
    GKeyFile *keys = g_key_file_new();
    bool ok = g_key_file_load_from_file(keys, MCPT_BENCH_KEY_FILE, G_KEY_FILE_NONE, nullptr) &&
              mcpt_init(&devs) == MCPT_NUM_AXES && mcpt_setup(devs[0], keys) == 0 && mcpt_setup(devs[1], keys) == 0;
    g_key_file_free(keys);
    return ok;
}
}  // namespace

int main(int argc, char **argv)
{
    parse_options(argc, argv);
    benchmark::Initialize(&argc, argv);
    std::string error;
    if (!flood.start() || !outsider.start(true)) {
        std::fprintf(stderr, "mcpt_service_bench: the flood's process cannot start\n");
        return 1;
    }
    if (!service.start(&error)) {
        std::fprintf(stderr, "mcpt_service_bench: %s\n", error.c_str());
        return 1;
    }
    // The direct head lies beside the service's, with IPC names of its own.
    const std::string direct_state = service.head_state() + ".direct";
    setenv("MCPT_SIM_STATE", direct_state.c_str(), 1);
    setenv("MCPT_SIM_CLOCK", "real", 1);
    setenv("MCPT_SIM_IPC_PREFIX", ("mcpt_service_bench_direct_" + std::to_string(getpid()) + "_").c_str(), 1);
    control = service.connect(&error);
    service_head = mcpt_sim::Control::open(service.head_state(), nullptr, &error);
    if (control == nullptr || !service_head || !open_direct_head()) {
        std::fprintf(stderr, "mcpt_service_bench: %s\n",
                     error.empty() ? "the direct head cannot be set up" : error.c_str());
        sane = false;
    } else {
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    if (control != nullptr)
        g_object_unref(control);
    service_head.reset();
    remove_sim_ipc();
    service.stop();
    return sane ? 0 : 1;
}
