// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Homing of both axes on the simulated head, in real time, against the time during which either
// axis moves. The head's trace gives the motion: its samples mark every start and stop of an axis
// (and every SampleUs in between), so the union of the spans in which an axis has a speed is the
// time the mechanics need; the wall time of mcpt_home_position beyond it is the library's and the
// transfers' own. MCPT_SIM_CLOCK=virtual runs the same on the virtual clock (for a quick check).
#include <benchmark/benchmark.h>
#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mcpt.h"
#include "mcpt_sim/control.h"
#include "sim_ipc.h"

namespace {
mcpt_dev **devs = nullptr;
std::unique_ptr<mcpt_sim::Control> head;
std::string dir;
bool sane = true;

// Microseconds during which at least one axis moved, from the trace's samples.
double moving_us(const std::string &csv)
{
    std::ifstream in(csv);
    std::string line;
    std::getline(in, line);  // header: time_us,pid,event,axis,register,addr,value,status,ok,xactual,physical,speed,...
    bool moving[2] = {false, false};
    double total = 0, last = 0;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string cell; std::getline(ss, cell, ',');)
            f.push_back(cell);
        if (f.size() < 12 || f[2] != "sample")
            continue;
        const double t = std::stod(f[0]);
        if (moving[0] || moving[1])
            total += t - last;
        last = t;
        moving[f[3] == "tilt" ? 1 : 0] = std::stod(f[11]) != 0;
    }
    return total;
}

bool start_head(const char *key_file)
{
    char tmpl[] = "/tmp/mcpt_homing_bench_XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        return false;
    dir = tmpl;
    const std::string state = dir + "/head.state";
    setenv("MCPT_SIM_STATE", state.c_str(), 1);
    setenv("MCPT_SIM_CLOCK", std::getenv("MCPT_SIM_CLOCK") != nullptr ? std::getenv("MCPT_SIM_CLOCK") : "real", 1);
    setenv("MCPT_SIM_IPC_PREFIX", ("mcpt_homing_bench_" + std::to_string(getpid()) + "_").c_str(), 1);
    GKeyFile *keys = g_key_file_new();
    bool ok = g_key_file_load_from_file(keys, key_file, G_KEY_FILE_NONE, nullptr) &&
              mcpt_init(&devs) == MCPT_NUM_AXES && mcpt_setup(devs[0], keys) == 0 && mcpt_setup(devs[1], keys) == 0;
    g_key_file_free(keys);
    std::string error;
    head = ok ? mcpt_sim::Control::open(state, nullptr, &error) : nullptr;
    return head != nullptr;
}

void stop_head()
{
    head.reset();
    remove_sim_ipc();
    std::remove((dir + "/head.state").c_str());
    std::remove((dir + "/trace.csv").c_str());
    rmdir(dir.c_str());
}

void BM_HomeBothAxes(benchmark::State &state)
{
    double wall = 0, moving = 0;
    int homings = 0;
    for (auto _ : state) {
        head->clear_trace();
        head->set_tracing(true);
        const gint64 t0 = g_get_monotonic_time();
        const int rc = mcpt_home_position(devs);
        const gint64 t1 = g_get_monotonic_time();
        head->set_tracing(false);
        std::string error;
        const std::string csv = dir + "/trace.csv";
        const double m = head->write_trace(csv, &error) ? moving_us(csv) : 0;
        if (rc != 0 || m <= 0) {
            sane = false;
            state.SkipWithError("homing failed or no motion in the trace");
            break;
        }
        state.SetIterationTime(double(t1 - t0) / 1e6);
        wall += double(t1 - t0);
        moving += m;
        ++homings;
    }
    if (homings == 0)
        return;
    state.counters["wall_ms"] = wall / homings / 1000;
    state.counters["moving_ms"] = moving / homings / 1000;
    state.counters["ratio"] = wall / moving;
}
BENCHMARK(BM_HomeBothAxes)->UseManualTime()->Unit(benchmark::kMillisecond);
}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    const char *key_file = std::getenv("MCPT_CONFIG");
    if (!start_head(key_file != nullptr ? key_file : MCPT_BENCH_KEY_FILE)) {
        std::fprintf(stderr, "mcpt_homing_bench: the simulated head could not be set up\n");
        stop_head();
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    stop_head();
    return sane ? 0 : 1;
}
