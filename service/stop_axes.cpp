// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// mcptd-stop-axes: stops both axes of the head through the library and does nothing else. The
// service's unit runs it after the service has ended, so that an axis that a crashed service left
// running stands still. It needs no key file: a stop is one VMAX write, valid on any head that the
// library can open, set up or not. Exit status 0 when both stops were written, 1 otherwise; the
// library's own messages go to the system log.
//
// A head that another process holds meanwhile (a service that took it, direct hosts) is left alone:
// its axes are that process's. While it stops the axes it holds the head itself.
//
// Its transfers are the first after the service: when they find that the controller was reset
// meanwhile, their recovery read clears that news for everyone after them, so the homing results
// that the service keeps in its state directory ($STATE_DIRECTORY) are removed here: the next
// service must not hand a reference back to a head that lost it.
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "head_lock.h"
#include "mcpt.h"
#include "mcpt_ext.h"
#include "sim_launch.h"

namespace {
bool reset_seen = false;

void on_log(int priority, const char *message, void *)
{
    static const char RESET[] = "Motion controller was reset";
    reset_seen = reset_seen || std::strncmp(message, RESET, sizeof RESET - 1) == 0;
    syslog(priority, "%s", message);
}

void forget_reference()
{
    const char *dirs = std::getenv("STATE_DIRECTORY");
    if (dirs == nullptr || *dirs == '\0')
        return;
    std::string dir(dirs);
    const std::string store = dir.substr(0, dir.find(':')) + "/homing";
    if (unlink(store.c_str()) == 0)
        syslog(LOG_NOTICE, "The controller was reset: the kept homing results (%s) are void", store.c_str());
}
}  // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("mcptd-stop-axes %s (library %s)\n", MCPT_VERSION_STRING, mcpt_version());
        return 0;
    }
    if (argc > 1) {
        std::fprintf(stderr, "usage: mcptd-stop-axes [--version]\n");
        return 2;
    }
    openlog("mcptd-stop-axes", LOG_PID, LOG_DAEMON);
    mcpt_head_lock lock;
    const mcpt_lock_state held = lock.take(true);
    if (held == mcpt_lock_state::held || held == mcpt_lock_state::held_shared) {
        const char *state = std::getenv("MCPT_SIM_STATE");
        mcpt_owner owner;
        const bool named =
            mcpt_find_owner(mcpt_owner_file(mcpt_sim_loaded() && state != nullptr ? state : ""), 0, &owner);
        std::string who = named ? "pid " + std::to_string(owner.pid) : "another process";
        syslog(LOG_NOTICE, "The head is held by %s: its axes are left to it", who.c_str());
        std::fprintf(stderr, "mcptd-stop-axes: the head is held by %s: its axes are left to it\n", who.c_str());
        return 0;
    }
    mcpt_set_log_handler(on_log, nullptr);
    mcpt_dev **devs = nullptr;
    const int opened = mcpt_init(&devs);
    if (opened < 0) {
        std::fprintf(stderr, "mcptd-stop-axes: cannot open the head (library result %d)\n", opened);
        return 1;
    }
    int failed = 0;
    for (int axis = 0; axis < MCPT_NUM_AXES; ++axis) {
        const int result = mcpt_move_stop(devs[axis]);
        if (result < 0) {
            std::fprintf(stderr, "mcptd-stop-axes: stop of axis %d failed (library result %d)\n", axis, result);
            failed = 1;
        }
    }
    if (reset_seen)
        forget_reference();
    return failed;
}
