// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "integration.h"

#include <semaphore.h>
#include <sys/mman.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "mcpt_sim/shim_hooks.h"

namespace simtest {

std::vector<LogLine> &captured_logs()
{
    static std::vector<LogLine> logs;
    return logs;
}

std::vector<std::string> logs_containing(const std::string &part)
{
    std::vector<std::string> out;
    for (const LogLine &l : captured_logs())
        if (l.text.find(part) != std::string::npos)
            out.push_back(l.text);
    return out;
}

namespace {
// TearDown picks these by position: the first two are semaphores, the last two shared memory
// objects.
const char *const kIpcNames[] = {"wrenfall_pan_lock", "wrenfall_tilt_lock", "wrenfall_pan_shmem",
                                 "wrenfall_tilt_shmem"};
}

void HeadTest::SetUp()
{
    char tmpl[] = "/tmp/mcpt_sim_it_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    captured_logs().clear();
}

void HeadTest::TearDown()
{
    // MCPT_SIM_TEST_TRACE=FILE keeps the head's trace of a test run for a look at it.
    const char *keep = std::getenv("MCPT_SIM_TEST_TRACE");
    std::string error;
    if (head && keep != nullptr && !head->write_trace(keep, &error))
        ADD_FAILURE() << error;
    head.reset();
    sem_unlink(kIpcNames[0]);
    sem_unlink(kIpcNames[1]);
    shm_unlink(kIpcNames[2]);
    shm_unlink(kIpcNames[3]);
    if (keys != nullptr)
        g_key_file_free(keys);
    for (const char *f : {"/state", "/head.conf"})
        std::remove((dir + f).c_str());
    rmdir(dir.c_str());
}

void HeadTest::start(const std::string &head_conf, const std::vector<std::string> &library_keys)
{
    const std::string state = dir + "/state", conf = dir + "/head.conf";
    std::ofstream(conf) << head_conf;
    setenv("MCPT_SIM_STATE", state.c_str(), 1);
    setenv("MCPT_SIM_CONFIG", conf.c_str(), 1);
    if (virtual_clock)
        setenv("MCPT_SIM_CLOCK", "virtual", 1);
    else
        unsetenv("MCPT_SIM_CLOCK");
    // The pid keeps test programs that run at the same time from meeting under the same names.
    setenv("MCPT_SIM_IPC_PREFIX", ("mcpt_sim_it_" + std::to_string(getpid()) + "_").c_str(), 1);
    unsetenv("MCPT_SIM_TRACE");
    std::string error;
    head = mcpt_sim::Control::open(state, conf.c_str(), &error);
    ASSERT_TRUE(head) << error;
    mcpt_sim_shim_reattach();
    head->set_tracing(std::getenv("MCPT_SIM_TEST_TRACE") != nullptr);

    keys = g_key_file_new();
    ASSERT_TRUE(g_key_file_load_from_file(keys, MCPT_EXAMPLE_CONF, G_KEY_FILE_NONE, nullptr));
    for (const std::string &k : library_keys) {
        // "TiltMotorBackend.SensorPos=16800" splits at 16 and 26 into group, key and value. Only
        // the first equals sign counts, so a value may contain more.
        const size_t dot = k.find('.'), eq = k.find('=');
        ASSERT_TRUE(dot != std::string::npos && eq != std::string::npos) << k;
        g_key_file_set_value(keys, k.substr(0, dot).c_str(), k.substr(dot + 1, eq - dot - 1).c_str(),
                             k.substr(eq + 1).c_str());
    }
    ASSERT_EQ(mcpt_init(&devs), MCPT_NUM_AXES);
    pan = devs[0];
    tilt = devs[1];
    ASSERT_EQ(mcpt_setup(pan, keys), 0);
    ASSERT_EQ(mcpt_setup(tilt, keys), 0);
}

int HeadTest::wait_stopped(mcpt_dev *dev, int max_ms)
{
    int status = 0, motion = 0;
    for (int t = 0; t < max_ms; t += 10) {
        g_usleep(10000);
        mcpt_get_stat(dev, &status, &motion);
        // Standstill counts only from the eleventh query on, 110 ms into the wait, so a move that
        // has yet to start is not taken for a finished one. A timeout returns the last status too,
        // without telling the caller.
        if (motion == MCPT_MOTION_STOPPED && t >= 100)
            break;
    }
    return status;
}

int HeadTest::host_pos(mcpt_dev *dev)
{
    int p = -1;
    mcpt_get_pos(dev, &p);
    return p;
}

double HeadTest::homing_overshoot(double fclk) const
{
    // At 16 MHz v is about 10491 microsteps/s and a about 3.2 million microsteps/s², so the stop
    // takes some 17 microsteps and the result is about 19.
    const double v = 10000.0 * 2253 / 2048 * fclk / 16777216.0;  // fastest homing speed accepted
    const double a = 27488.0 * fclk * fclk / 2199023255552.0;
    return v * v / (2 * a) + 2;
}

int64_t axis_distance(const mcpt_sim::PhysicalState &p, int64_t a, int64_t b)
{
    int64_t d = a - b;
    if (p.ends_joined) {
        // The remainder keeps the sign of d, so both directions need folding: with 51200 steps a
        // turn, 44800 becomes -6400. Exactly half a turn keeps its sign.
        d %= p.rotation_steps;
        if (d > p.rotation_steps / 2)
            d -= p.rotation_steps;
        if (d < -p.rotation_steps / 2)
            d += p.rotation_steps;
    }
    return d;
}

}  // namespace simtest

// The library's system log, captured with %m expanded.
extern "C" void syslog(int priority, const char *format, ...)
{
    // Building the string may change errno, so it is saved first for %m.
    const int saved = errno;
    std::string fmt;
    for (const char *p = format; *p; ++p) {
        if (p[0] == '%' && p[1] == 'm') {
            fmt += std::strerror(saved);
            ++p;
        } else {
            fmt += *p;
        }
    }
    char buf[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, fmt.c_str(), ap);
    va_end(ap);
    simtest::captured_logs().push_back({priority, buf});
}
