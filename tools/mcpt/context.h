// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// What one mcpt process knows: the key file, the back end that drives the head, and which axes it
// has set up.
//
// Driving the head directly, the library keeps no state across processes except the shared record
// (power modes, speed limit) and the controller itself. Each process therefore sets each axis up
// before using it, in one of two ways:
//  - full set-up (the `setup` and `home` subcommands): mcpt_setup with the key file as written,
//    which programs the register tables and so sets the position counter to 0;
//  - attaching (every other subcommand): mcpt_setup with NoInitialize forced on, which reads the
//    keys and leaves the controller and the position where earlier processes left them.
// A session (`mcpt session`) runs many subcommands in one process, so homing's measured sensor
// width and speed compensation serve the moves that follow it. Through the head service, the
// service holds the set-up and the homing for every invocation.
#pragma once

#include <glib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "head.h"
#include "head_choice.h"

struct mcpt_context {
    std::string key_option;           // --config, if given
    std::string key_path;             // the key file in use
    bool key_named = false;           // --config or $MCPT_CONFIG named it
    GKeyFile *keys = nullptr;         // as written by the user (or as the head service has it)
    GKeyFile *attach_keys = nullptr;  // the same with NoInitialize=true in both axis groups
    mcpt_service_mode mode = mcpt_service_mode::automatic;
    bool force_direct = false;        // --force-direct: direct even on a head that a service holds
    bool sim = false;                 // the simulated head
    std::unique_ptr<mcpt_head> head;  // after mcpt_ctx_open
    bool set_up[2] = {false, false};  // set up in this process (either way)
    bool full[2] = {false, false};    // ... as a full set-up
    bool echo = false;                // session: print each command before running it
    bool in_session = false;          // the subcommands run in `mcpt session`, one process for all
    std::string command_line;         // the subcommand as typed, with its arguments (for hints)
};

// The command line that runs `words` as this invocation ran: mcpt with the options it was given
// (--sim, also when MCPT_SIM chose it, --config FILE, --direct, --service, --force-direct), so that
// a hint the tool prints runs as printed.
std::string mcpt_hint(const std::string &words);
// Records those options (main, once).
void mcpt_hint_options(const std::vector<std::string> &options);

// Loads the key file once (--config, $MCPT_CONFIG, the installed example, the source example).
// Returns an exit code; messages go to stderr.
int mcpt_ctx_keys(mcpt_context &ctx);

// Chooses the back end and opens the head, once per process. Returns an exit code.
int mcpt_ctx_open(mcpt_context &ctx);

// Makes the axis usable: attaches it unless this process has set it up already. Exit code.
int mcpt_ctx_attach(mcpt_context &ctx, int axis);

// Full set-up of the axis from the key file as written. Exit code.
int mcpt_ctx_setup(mcpt_context &ctx, int axis);

// RotationSteps of the axis from the key file (0 when unreadable).
int32_t mcpt_ctx_rotation(const mcpt_context &ctx, int axis);

// An integer key of the axis's group or backend group, or fallback.
int32_t mcpt_ctx_key_int(const mcpt_context &ctx, int axis, bool backend, const char *key, int32_t fallback);

// EndsJoined of the axis from the key file.
bool mcpt_ctx_ends_joined(const mcpt_context &ctx, int axis);

// The head's what-homing-measured for the axis; homed 0 when it cannot be told.
mcpt_homing_result mcpt_ctx_homing(mcpt_context &ctx, int axis);
