// The tool as a client of the head service (mcptd, io.wrenfall.PanTilt1).
//
// The tool's calls of the library go through service_client.cpp: the tool is linked with
// --wrap for each of them, so every mcpt_* call of the tool's own code lands in a __wrap_ function
// that either calls the library (__real_) or asks the service, with the same results. Which of the
// two is chosen once, at the first call:
//  - direct: the library, as before;
//  - service: the service, or exit code 1 when it cannot be reached;
//  - auto (the default): the service when it runs, else the library.
// On the simulated head's default state file (MCPT_SIM_STATE unset) both of the last two start the
// service when none runs: on a bus of its own beside the state file, exiting after ten idle minutes.
// The bus: $MCPT_SERVICE_ADDRESS when set; for the simulated head the service's own bus beside the
// state file, then the session bus; for the real head the system bus, then the session bus. A
// service counts only when it drives the same head (its SimulatedHead property).
#pragma once

#include <string>

enum class mcpt_service_mode { automatic, direct, service };

// From the command line (--direct, --service) or $MCPT_SERVICE (auto, direct, service).
// key_option is the tool's --config, passed on to a service the tool starts.
void mcpt_service_choose(mcpt_service_mode mode, bool sim, const std::string &key_option);

// Parses "auto", "direct", "service"; false for anything else.
bool mcpt_service_parse_mode(const std::string &word, mcpt_service_mode &mode);
