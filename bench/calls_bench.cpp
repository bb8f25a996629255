// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// How long the host's everyday calls take: the status and position queries that a host polls, a
// raw register read, and a short move polled to its end, against the simulated head.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "mcpt.h"
#include "sim_ipc.h"

namespace {
mcpt_dev **devs = nullptr;

// One simulated head for the whole program, homed once, with IPC names of its own.
bool open_head(const char *key_file)
{
    std::string prefix = "mcpt_bench_" + std::to_string(getpid()) + "_";
    setenv("MCPT_SIM_CLOCK", "virtual", 1);
    setenv("MCPT_SIM_IPC_PREFIX", prefix.c_str(), 1);
    unsetenv("MCPT_SIM_STATE");
    GKeyFile *keys = g_key_file_new();
    if (!g_key_file_load_from_file(keys, key_file, G_KEY_FILE_NONE, nullptr))
        return false;
    bool ok = mcpt_init(&devs) == MCPT_NUM_AXES && mcpt_setup(devs[0], keys) == 0 && mcpt_setup(devs[1], keys) == 0 &&
              mcpt_home_position(devs) == 0;
    g_key_file_free(keys);
    return ok;
}

void BM_GetStat(benchmark::State &state)
{
    int status = 0, motion = 0;
    for (auto _ : state) {
        mcpt_get_stat(devs[0], &status, &motion);
        benchmark::DoNotOptimize(motion);
    }
}
BENCHMARK(BM_GetStat);

void BM_GetPos(benchmark::State &state)
{
    int position = 0;
    for (auto _ : state) {
        mcpt_get_pos(devs[1], &position);
        benchmark::DoNotOptimize(position);
    }
}
BENCHMARK(BM_GetPos);

void BM_ReadReg(benchmark::State &state)
{
    uint32_t value = 0;
    for (auto _ : state) {
        mcpt_read_reg(devs[0], 0x21, &value);
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_ReadReg);

// A move of 64 microsteps there and back, polled every simulated millisecond until standstill.
void BM_ShortMovePolled(benchmark::State &state)
{
    int status = 0, motion = 0, polls = 0;
    int32_t distance = 64;
    for (auto _ : state) {
        mcpt_move_dist(devs[0], distance, 20000);
        distance = -distance;
        bool seen = false;
        for (int i = 0; i < 2000; ++i) {
            g_usleep(1000);
            mcpt_get_stat(devs[0], &status, &motion);
            ++polls;
            if (motion == MCPT_MOTION_MOVING)
                seen = true;
            else if (seen)
                break;
        }
    }
    state.counters["polls_per_move"] = benchmark::Counter(polls, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ShortMovePolled);
}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    const char *key_file = std::getenv("MCPT_CONFIG");
    if (!open_head(key_file != nullptr ? key_file : MCPT_BENCH_KEY_FILE)) {
        std::fprintf(stderr, "mcpt_calls_bench: the simulated head could not be set up and homed\n");
        remove_sim_ipc();
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    remove_sim_ipc();
    return 0;
}
