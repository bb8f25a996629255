// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Exit codes of mcpt: one per failure kind of the tool, and one per result code of the library.
#pragma once

enum mcpt_exit : int {
    MCPT_EXIT_OK = 0,
    MCPT_EXIT_TOOL = 1,           // the tool itself failed (cannot start the simulator, plot, ...)
    MCPT_EXIT_USAGE = 2,          // unknown subcommand, option or axis; bad or missing number
    MCPT_EXIT_KEY_FILE = 3,       // the key file is missing or not a valid key file
    MCPT_EXIT_AXIS_FAILED = 4,    // an axis reports the failed status after a wait, a homing or status
    MCPT_EXIT_TIMEOUT = 5,        // --wait gave up before the axis came to a standstill
    MCPT_EXIT_NO_SIM = 6,         // a sim subcommand ran without the simulated head
    MCPT_EXIT_SUPERSEDED = 7,     // another client commanded the axis before the awaited move ended
    MCPT_EXIT_REFUSED = 8,        // the head service refused: homing runs, or the axis is not set up or not homed
    MCPT_EXIT_LIBRARY = 10,       // library result -N exits with 10 + N (11, 12, 14, 15)
    MCPT_EXIT_INTERRUPTED = 130,  // SIGINT or SIGTERM ended a wait (as a shell reports Ctrl-C)
};

// The exit code for a negative library result (10 + N for result -N, at most 19).
int mcpt_exit_for_result(int result);

// Short English meaning of a library result, for error messages ("a register step failed").
const char *mcpt_result_text(int result);

// The table of exit codes as printed by `mcpt help exit-codes`.
extern const char mcpt_exit_code_help[];
