// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// One process of the load: a host of the real library (under the preloaded device shim) that makes
// random exported calls on both axes of the shared simulated head until a deadline, and logs every
// call it completes. It may be killed at any moment; the log then ends with its last completed call.
//
//   stress_worker KEYFILE LOGFILE SEED DEADLINE_US [MODE]
//     MODE "load" (default): attach to the axes as an earlier process left them, then call at random
//     until the monotonic clock passes DEADLINE_US; SIGUSR1 asks for one homing run at the next call.
//     Before exiting it calls once on each axis, so that a lock left by a killed holder is taken over.
//     MODE "home": set both axes up, home them once and exit (the lone homing the load compares with).
//
// Log lines: "START_US END_US CALL AXIS RESULT", times of the monotonic clock in microseconds; AXIS
// is pan, tilt or both. Exit status 0 when the deadline came, 1 when a call could not be made.
#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>

#include "mcpt.h"

namespace {
volatile sig_atomic_t home_requested = 0;
int log_fd = -1;
mcpt_dev **devs = nullptr;
constexpr int32_t ROTATION = 51200;
constexpr int VSTOP_ADDR[2] = {0x2B, 0x4B};  // rewritten with the table's own value: harmless
constexpr uint32_t VSTOP_VALUE = 10;
constexpr int XACTUAL_ADDR[2] = {0x21, 0x41};

int64_t now_us()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// One line per completed call, written whole so that a kill never leaves half a line.
void record(int64_t start, const char *call, const char *axis, int result)
{
    char line[128];
    const int n = std::snprintf(line, sizeof line, "%lld %lld %s %s %d\n", static_cast<long long>(start),
                                static_cast<long long>(now_us()), call, axis, result);
    if (write(log_fd, line, static_cast<size_t>(n)) != n)
        std::perror("stress_worker: log");
}

const char *axis_word(int axis)
{
    return axis == 0 ? "pan" : "tilt";
}

class Calls {
public:
    Calls(unsigned seed, GKeyFile *keys) : rng_(seed), keys_(keys) {}

    int home()
    {
        const int64_t t = now_us();
        const int rc = mcpt_home_position(devs);
        record(t, "home", "both", rc);
        return rc;
    }

    // A full set-up, or (attach) the keys only, with NoInitialize: no lock, no register.
    void setup(int axis, bool attach = false)
    {
        g_key_file_set_boolean(keys_, axis == 0 ? "Pan" : "Tilt", "NoInitialize", attach);
        const int64_t t = now_us();
        record(t, attach ? "attach" : "setup", axis_word(axis), mcpt_setup(devs[axis], keys_));
    }

    void stat(int axis)
    {
        int status = 0, motion = 0;
        const int64_t t = now_us();
        record(t, "get_stat", axis_word(axis), mcpt_get_stat(devs[axis], &status, &motion));
    }

    // One random call on a random axis.
    void random_call(bool allow_setup)
    {
        const int axis = pick(0, 1);
        mcpt_dev *dev = devs[axis];
        const char *a = axis_word(axis);
        const uint32_t speed = static_cast<uint32_t>(pick(2000, 40000));
        int out = 0;
        uint32_t value = 0;
        const int64_t t = now_us();
        switch (pick(0, 19)) {
        case 0:
        case 1:
        case 2:
        case 3:
            stat(axis);
            return;
        case 4:
        case 5:
        case 6:
            record(t, "get_pos", a, mcpt_get_pos(dev, &out));
            return;
        case 7:
        case 8:
            record(t, "move_dest", a, mcpt_move_dest(dev, pick(0, ROTATION - 1), speed, "pn?"[pick(0, 2)]));
            return;
        case 9:
        case 10:
            record(t, "move_dist", a, mcpt_move_dist(dev, pick(-60000, 60000), speed));
            return;
        case 11:
            record(t, "move_cont", a, mcpt_move_cont(dev, pick(0, 1) ? pick(1000, 20000) : -pick(1000, 20000)));
            return;
        case 12:
            record(t, "move_stop", a, mcpt_move_stop(dev));
            return;
        case 13:
        case 14: {
            // A pause in the limited mode: the motor halts, and takes its move up again afterwards.
            record(t, "limited", a, mcpt_set_power_modes(dev, MCPT_POWER_LIMITED));
            g_usleep(static_cast<gulong>(pick(20000, 200000)));
            const int64_t t2 = now_us();
            record(t2, "unlimited", a, mcpt_set_power_modes(dev, MCPT_POWER_DEFAULT));
            return;
        }
        case 15:
            record(t, "read_reg", a, mcpt_read_reg(dev, XACTUAL_ADDR[axis], &value));
            return;
        case 16:
            record(t, "write_reg", a, mcpt_write_reg(dev, VSTOP_ADDR[axis], VSTOP_VALUE));
            return;
        case 17:
            record(t, "get_power", a, mcpt_get_power_modes(dev, &out));
            return;
        case 18:
            record(t, "max_current", a, mcpt_set_power_modes(dev, MCPT_POWER_MAX | MCPT_POWER_DEFAULT));
            return;
        default:
            // A full set-up rewrites the axis's registers and stops it; rare, as in a real host.
            if (allow_setup && pick(0, 9) == 0)
                setup(axis);
            else
                stat(axis);
            return;
        }
    }

    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

private:
    std::mt19937 rng_;
    GKeyFile *keys_;
};
}  // namespace

int main(int argc, char **argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: stress_worker KEYFILE LOGFILE SEED DEADLINE_US [load|home]\n");
        return 2;
    }
    const std::string mode = argc > 5 ? argv[5] : "load";
    openlog("stress_worker", LOG_PERROR, LOG_USER);
    GKeyFile *keys = g_key_file_new();
    if (!g_key_file_load_from_file(keys, argv[1], G_KEY_FILE_NONE, nullptr)) {
        std::fprintf(stderr, "stress_worker: cannot read %s\n", argv[1]);
        return 2;
    }
    log_fd = open(argv[2], O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int64_t deadline = std::atoll(argv[4]);
    Calls calls(static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)), keys);
    signal(SIGUSR1, [](int) { home_requested = 1; });
    if (log_fd < 0 || mcpt_init(&devs) != MCPT_NUM_AXES)
        return 1;

    if (mode == "home") {
        calls.setup(0);
        calls.setup(1);
        return calls.home() == 0 ? 0 : 1;
    }
    // Attach to the axes as the earlier processes left them.
    calls.setup(0, true);
    calls.setup(1, true);

    while (now_us() < deadline) {
        if (home_requested) {
            home_requested = 0;
            calls.home();
            continue;
        }
        calls.random_call(true);
        g_usleep(static_cast<gulong>(calls.pick(0, 10000)));
    }
    calls.stat(0);
    calls.stat(1);
    return 0;
}
