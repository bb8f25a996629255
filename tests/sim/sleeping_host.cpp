// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// A C++ host of the library that waits the way hosts of its own do, with the C++ and C library's
// sleeps rather than GLib's: it moves the pan axis and polls it until the move has ended, sleeping
// 50 ms between polls by the means its argument names.
//
//   sleeping_host KEYFILE sleep_for|nanosleep|clock_nanosleep|usleep
//
// It prints "polls N" (how many polls the move took) and exits 0 when the move ended within 400
// polls, 1 otherwise. On the virtual clock each sleep moves the clock on by 50 ms, so the move of
// 1.28 s ends after about 26 polls; a sleep that the clock did not see would leave the axis where it
// was, poll after poll.
#include <glib.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "mcpt.h"

namespace {
void pause_50ms(const char *how)
{
    if (std::strcmp(how, "sleep_for") == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } else if (std::strcmp(how, "nanosleep") == 0) {
        struct timespec ts {
            0, 50000000
        };
        nanosleep(&ts, nullptr);
    } else if (std::strcmp(how, "clock_nanosleep") == 0) {
        struct timespec ts {
            0, 50000000
        };
        clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, nullptr);
    } else {
        usleep(50000);
    }
}
}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    openlog("sleeping_host", LOG_PERROR, LOG_USER);
    GKeyFile *kf = g_key_file_new();
    mcpt_dev **devs = nullptr;
    if (!g_key_file_load_from_file(kf, argv[1], G_KEY_FILE_NONE, nullptr) || mcpt_init(&devs) != MCPT_NUM_AXES ||
        mcpt_setup(devs[0], kf) != 0)
        return 1;
    if (mcpt_move_dist(devs[0], 12800, 10000) != 0)
        return 1;
    for (int polls = 1; polls <= 400; ++polls) {
        pause_50ms(argv[2]);
        int status = 0, motion = 0;
        mcpt_get_stat(devs[0], &status, &motion);
        if (motion == MCPT_MOTION_STOPPED) {
            int position = 0;
            mcpt_get_pos(devs[0], &position);
            std::printf("polls %d position %d\n", polls, position);
            return 0;
        }
    }
    std::printf("the move did not end within 400 polls\n");
    return 1;
}
