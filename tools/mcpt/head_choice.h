// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Which back end drives the head, chosen once per invocation:
//  - direct: the library in this process;
//  - service: the head service, or exit code 1 when none can be reached;
//  - auto (the default): the service when one serves this head, else the library.
// A service that serves this head holds its owner lock (host/head_lock.h): the tool then
// uses that service, on the bus its owner file names, and refuses to drive the head directly unless
// forced (--force-direct, MCPT_FORCE_DIRECT=1); it never starts a second service for a held head.
// For the simulated head, both of the last two start a service when none serves it: on a bus of its
// own beside the head's state file, exiting after ten idle minutes. A service found there whose head
// is no longer the one the state file holds (the file was deleted to power a new head on) is ended
// and a new one started. The bus: $MCPT_SERVICE_ADDRESS when set; for the simulated head the bus
// beside the state file, then the session bus; for the real head the system bus, then the session
// bus. A service counts only when it drives the same head (its SimulatedHead property).
#pragma once

#include <glib.h>

#include <memory>
#include <string>

#include "head.h"

enum class mcpt_service_mode { automatic, direct, service };

// Parses "auto", "direct", "service"; false for anything else.
bool mcpt_service_parse_mode(const std::string &word, mcpt_service_mode &mode);

struct mcpt_head_wish {
    mcpt_service_mode mode = mcpt_service_mode::automatic;
    bool force_direct = false;  // --force-direct: direct even on a head that a service holds
    bool sim = false;
    bool key_named = false;    // --config or $MCPT_CONFIG named the key file
    std::string key_path;      // the key file this invocation loaded
    GKeyFile *keys = nullptr;  // its contents
};

struct mcpt_head_choice {
    std::unique_ptr<mcpt_head> head;
    // The key file in use: the service's own when the head service drives the head (its contents
    // replace the ones loaded, which were only the default); else the one loaded.
    std::string key_path;
    GKeyFile *service_keys = nullptr;  // owned by the caller; null when the loaded keys stay
};

// Chooses and opens the back end. An exit code; messages on stderr.
int mcpt_choose_head(const mcpt_head_wish &wish, mcpt_head_choice &choice);

// `mcpt service`: which service serves this head (status), or end the one the tool started for the
// simulated head (stop). An exit code.
int mcpt_service_command(const mcpt_head_wish &wish, bool stop);
