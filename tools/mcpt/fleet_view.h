// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The fleet as the tool shows it: every head the broker knows (from the retained status and
// states that the bridges publish), and the fleet-wide stop.
#pragma once

#include <map>
#include <string>

namespace mcpt_fleet {

struct FleetHead {
    bool online = false;
    std::map<std::string, std::string> states;  // axis -> its retained state JSON
};

// Adds one retained message of <prefix>/<head>/status or <prefix>/<head>/<axis>/state to the view;
// other topics are ignored.
void add_to_fleet(std::map<std::string, FleetHead> &fleet, const std::string &prefix, const std::string &topic,
                  const std::string &payload);
// The table the tool prints: one row per head, sorted by id.
std::string fleet_table(const std::map<std::string, FleetHead> &fleet);

// The same for scripts, one JSON object: {"heads": {"ID": {"online": true, "pan": STATE, "tilt":
// STATE}}}, each STATE the axis's retained state object as its bridge published it (null when none
// or when it is no JSON object).
std::string fleet_json(const std::map<std::string, FleetHead> &fleet);

// `mcpt fleet status [--json]|stop-all [--broker URL] [--prefix P] [--username U --password-file F] [--ca-file F]
// [--timeout S]`; argv[0] is "fleet". The exit code: 0 done, 1 the broker could not be reached or a
// head online did not confirm the stop, 2 a usage error.
int fleet_command(int argc, char **argv);

}  // namespace mcpt_fleet
