// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The command line every front-end shares: --config FILE, the bus of the head service (--system,
// the default, --session or --bus-address ADDR, at most one), --debug (the program's g_debug
// messages on stderr: what it decided and why) and --version; a program adds options of its own.
#pragma once

#include <glib.h>

#include <string>

#include "bus_connection.h"

namespace mcpt_client {

struct ProgramInfo {
    const char *name;           // "mcpt-web"
    const char *summary;        // after the usage line: "- the pan/tilt head's control page"
    const char *exit_statuses;  // the --help text that lists them
    bool config_required = true;
};

struct CommonOptions {
    std::string config;
    McptBusKind bus = McptBusKind::system;
    std::string bus_address;
    bool debug = false;
};

// Parses the command line into *out and the program's own entries (null-terminated, may be null),
// and a group of a library's options (GStreamer's; taken, may be null). Returns -1 to go on, or
// the status to end with: 0 after --version (printed), 2 after a usage error (said on stderr).
int parse_options(int &argc, char **&argv, const ProgramInfo &info, const GOptionEntry *extra, CommonOptions *out,
                  GOptionGroup *group = nullptr);

// "NAME VERSION", what --version prints.
std::string version_line(const char *name);

// Runs the thread-default main loop until SIGTERM or SIGINT (or quit_main_loop()).
void run_until_signal();
// Ends run_until_signal() as a signal would.
void quit_main_loop();

}  // namespace mcpt_client
