// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// A small host of the real library for tests that run it as a separate process under the device
// shim (LD_PRELOAD). It runs the steps named on its command line, in order, and prints what it sees:
//
//   sim_host KEYFILE STEP...
//     init | setup | home | pos
//     move AXIS DEST SPEED      move to a host position and wait until the axis stands
//     reads AXIS MS             raw XACTUAL reads of the axis every 10 ms for MS milliseconds
//     polls AXIS MS PAUSE_US    status and position queries for MS milliseconds, PAUSE_US apart
//                               (AXIS both: of the pan and then the tilt axis each time)
//     touch PATH | wait PATH    create a file / wait until it exists (at most 60 s)
//
// Exit status 0 when every step succeeded, 1 otherwise. The library's messages go to stderr.
#include <glib.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "mcpt.h"

namespace {
mcpt_dev **devs = nullptr;

mcpt_dev *axis_handle(const char *name)
{
    return std::strcmp(name, "tilt") == 0 ? devs[1] : devs[0];
}

bool wait_standstill(mcpt_dev *dev)
{
    for (int i = 0; i < 6000; ++i) {
        int status = 0, motion = 0;
        mcpt_get_stat(dev, &status, &motion);
        if (motion == MCPT_MOTION_STOPPED && i > 0)
            return status == MCPT_STATUS_OK;
        g_usleep(10000);
    }
    return false;
}

bool file_exists(const char *path)
{
    struct stat st {};
    return stat(path, &st) == 0;
}
}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: sim_host KEYFILE STEP...\n");
        return 2;
    }
    openlog("sim_host", LOG_PERROR, LOG_USER);
    GKeyFile *kf = g_key_file_new();
    if (!g_key_file_load_from_file(kf, argv[1], G_KEY_FILE_NONE, nullptr)) {
        std::fprintf(stderr, "sim_host: cannot read %s\n", argv[1]);
        return 2;
    }
    bool ok = true;
    for (int i = 2; i < argc && ok; ++i) {
        const char *step = argv[i];
        auto arg = [&](int k) { return i + k < argc ? argv[i + k] : ""; };
        if (std::strcmp(step, "init") == 0) {
            ok = mcpt_init(&devs) == MCPT_NUM_AXES;
        } else if (std::strcmp(step, "setup") == 0) {
            ok = mcpt_setup(devs[0], kf) == 0 && mcpt_setup(devs[1], kf) == 0;
        } else if (std::strcmp(step, "home") == 0) {
            const int rc = mcpt_home_position(devs);
            std::printf("home %d\n", rc);
            ok = rc == 0;
        } else if (std::strcmp(step, "pos") == 0) {
            int p = 0, t = 0;
            mcpt_get_pos(devs[0], &p);
            mcpt_get_pos(devs[1], &t);
            std::printf("pos %d %d\n", p, t);
        } else if (std::strcmp(step, "move") == 0) {
            mcpt_dev *dev = axis_handle(arg(1));
            ok = mcpt_move_dest(dev, std::atoi(arg(2)), static_cast<uint32_t>(std::atoi(arg(3))), 0) == 0 &&
                 wait_standstill(dev);
            i += 3;
        } else if (std::strcmp(step, "reads") == 0 || std::strcmp(step, "polls") == 0) {
            const bool raw = step[0] == 'r';
            const gulong pause = raw ? 10000 : static_cast<gulong>(std::atol(arg(3)));
            mcpt_dev *dev = axis_handle(arg(1));
            const gint64 end = g_get_monotonic_time() + 1000 * std::atoll(arg(2));
            while (ok && g_get_monotonic_time() < end) {
                if (raw) {
                    uint32_t v = 0;
                    ok = mcpt_read_reg(dev, std::strcmp(arg(1), "tilt") == 0 ? 0x41 : 0x21, &v) == 0;
                } else {
                    const bool both = std::strcmp(arg(1), "both") == 0;
                    for (mcpt_dev *d : {dev, both ? devs[1] : nullptr}) {
                        int status = 0, motion = 0, pos = 0;
                        if (d == nullptr)
                            continue;
                        mcpt_get_stat(d, &status, &motion);
                        mcpt_get_pos(d, &pos);
                    }
                }
                g_usleep(pause);
            }
            i += raw ? 2 : 3;
        } else if (std::strcmp(step, "touch") == 0) {
            std::ofstream(arg(1)) << getpid() << "\n";
            i += 1;
        } else if (std::strcmp(step, "wait") == 0) {
            int n = 0;
            while (!file_exists(arg(1)) && n++ < 6000)
                usleep(10000);
            ok = file_exists(arg(1));
            i += 1;
        } else {
            std::fprintf(stderr, "sim_host: unknown step %s\n", step);
            return 2;
        }
        if (!ok)
            std::fprintf(stderr, "sim_host: step %s failed\n", step);
    }
    std::fflush(stdout);
    return ok ? 0 : 1;
}
