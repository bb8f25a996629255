// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The commands on a simulated head's state file, one set for mcpt-sim and `mcpt sim`:
//
//   state [pan|tilt|all]                 physical state of the axes, the clock and the records' prefix
//   fault slip AXIS N | stall AXIS on|off | sensor AXIS dead|ok
//   fault transfers EVERY [ADDR] [acted] | status BITS | reset | clear
//   trace on|off|clear | trace save FILE
//   new [--clock real|virtual]           power a new head on in the state file
//
// The words of earlier releases (mcpt-sim's show, slip, ..., fail-every, fail-addr, trace write)
// still work, with a notice on stderr naming the word to use.
#pragma once

#include <string>
#include <vector>

namespace mcpt_sim {

enum CommandExit : int {
    kCommandDone = 0,
    kCommandFailed = 1,
    kCommandUsage = 2,
    kCommandNoHead = 3,  // the state file names no head (it does not exist)
};

struct CommandTool {
    const char *name;       // prefix of messages: "mcpt-sim" or "mcpt: sim"
    std::string make_head;  // the command that makes a head, for the hint ("mcpt sim new")
};

// The help text of the commands (indented two spaces, one command a line).
#define MCPT_SIM_COMMAND_HELP                                                                             \
    "  state [pan|tilt|all]              physical state: position, speed, sensor, faults; the clock\n"    \
    "  fault slip AXIS N                 the axis loses N microsteps (moves by N unseen)\n"               \
    "  fault stall AXIS on|off           the motor stops following the steps\n"                           \
    "  fault sensor AXIS dead|ok         the home sensor stops (or resumes) reporting\n"                  \
    "  fault transfers EVERY [ADDR] [acted]\n"                                                            \
    "                                    every EVERY-th transfer fails (0 off); ADDR: every one to it;\n" \
    "                                    acted: the bus fails after the controller acted\n"               \
    "  fault status BITS                 raise GSTAT flags (1 reset, 2/4 driver errors)\n"                \
    "  fault reset                       reset the controller (registers cleared)\n"                      \
    "  fault clear                       remove every fault\n"                                            \
    "  trace on|off|clear                record, stop recording, forget the trace\n"                      \
    "  trace save FILE.csv               write the trace as CSV\n"                                        \
    "  new [--clock real|virtual]        power a new head on in the state file (the old one and its\n"    \
    "                                    records are gone; default clock: MCPT_SIM_CLOCK, else real)\n"
extern const char kCommandHelp[];

// True when `word` starts a head command (its own words and the old ones).
bool is_head_command(const std::string &word);

// Runs one command (words[0] is the verb) on the head in state_path; a new head is configured from
// config_path (null: the built-in head). Output to stdout, messages to stderr.
int run_head_command(const CommandTool &tool, std::vector<std::string> words, const std::string &state_path,
                     const char *config_path);

}  // namespace mcpt_sim
