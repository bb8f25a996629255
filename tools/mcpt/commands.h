// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The subcommands of mcpt: a table of names, synopses, help texts and handlers.
#pragma once

#include <string>
#include <vector>

#include "context.h"

using mcpt_words = std::vector<std::string>;

struct mcpt_command {
    const char *name;
    const char *synopsis;  // arguments, as in the usage line
    const char *summary;   // one line for the overview
    const char *help;      // the rest of `mcpt help NAME`
    int (*run)(mcpt_context &ctx, const mcpt_words &args);
};

// The subcommand of that name, or nullptr.
const mcpt_command *mcpt_find_command(const std::string &name);

// Runs one subcommand with its arguments (args[0] is the subcommand's name). Returns an exit code.
int mcpt_run_command(mcpt_context &ctx, const mcpt_words &args);

// Help texts.
void mcpt_print_overview(FILE *out);
int mcpt_print_command_help(const std::string &name, FILE *out);

// Subcommands defined in their own files.
int mcpt_cmd_session(mcpt_context &ctx, const mcpt_words &args);
int mcpt_cmd_sim(mcpt_context &ctx, const mcpt_words &args);
int mcpt_cmd_fleet(mcpt_context &ctx, const mcpt_words &args);
int mcpt_cmd_summary(mcpt_context &ctx, const mcpt_words &args);
extern const char mcpt_sim_help[];
extern const char mcpt_fleet_help[];
