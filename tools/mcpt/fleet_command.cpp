// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// `mcpt fleet`: the heads that a broker knows, and the fleet-wide stop (see docs/mqtt.md). It talks
// to the broker only, never to a head of this machine.
#include <cstdio>
#include <vector>

#include "commands.h"
#include "exit_codes.h"

#if MCPT_WITH_FLEET
#include "fleet_view.h"
#endif

const char mcpt_fleet_help[] =
    "status lists every head that has published on the broker (from the retained messages of the\n"
    "bridges, mcpt-mqtt): its id, whether it is online, and each axis's angle and status; with\n"
    "--json one JSON object for scripts: {\"heads\": {\"ID\": {\"online\", \"pan\", \"tilt\"}}}, each axis\n"
    "its state as the bridge published it (position, degrees, moving, status, homed, power_modes).\n"
    "stop-all publishes the fleet-wide stop: every head's bridge stops both axes of its head; it\n"
    "waits (--timeout SECONDS, 5) until every head online has confirmed it.\n"
    "Options: --broker mqtt://host:port or mqtts://host:port (default mqtt://localhost:1883),\n"
    "--prefix PREFIX (mcpt), --username USER --password-file FILE, --ca-file FILE.\n"
    "Exit code 1 when the broker cannot be reached, or when a head online did not confirm the stop\n"
    "(each such head is named).\n";

int mcpt_cmd_fleet(mcpt_context &, const mcpt_words &args)
{
#if MCPT_WITH_FLEET
    std::vector<char *> argv;
    for (const std::string &w : args)
        argv.push_back(const_cast<char *>(w.c_str()));
    return mcpt_fleet::fleet_command(static_cast<int>(argv.size()), argv.data());
#else
    (void)args;
    std::fprintf(stderr,
                 "mcpt fleet: this build has no MQTT client (build with libmosquitto-dev and libjson-glib-dev)\n");
    return MCPT_EXIT_TOOL;
#endif
}
