// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "exit_codes.h"

#include "mcpt.h"

// Translates library results into an exit code for the shell and a phrase for error messages, and
// holds the printed table of those codes. The functions keep no state and depend only on their
// argument. Zero and positive results both count as success.
int mcpt_exit_for_result(int result)
{
    if (result >= 0)
        return MCPT_EXIT_OK;
    int n = -result;
    // Caps the exit code at 19: result -4 exits with 14, while -12 becomes 9 here and exits with
    // 19.
    if (n > 9)
        n = 9;
    return MCPT_EXIT_LIBRARY + n;
}

// The phrases are string literals, so the caller must not free them.
const char *mcpt_result_text(int result)
{
    switch (result) {
    case MCPT_ERR_IO:
        return "a driver call or the device node failed, or a required key is missing";
    case MCPT_ERR_HOMING:
        return "a homing sequence failed";
    case MCPT_ERR_REGISTER:
        return "a register step of the command failed";
    case MCPT_ERR_INVALID:
        return "the request names nothing to act on";
    default:
        return "unknown library result";
    }
}

// The rows are plain text, to be kept in step with enum mcpt_exit by hand. A const array has
// internal linkage in C++ by default; the extern declaration in the included header makes this one
// visible to other sources.
const char mcpt_exit_code_help[] =
    "Exit codes:\n"
    "   0  success\n"
    "   1  the tool itself failed (simulator or plot could not be started)\n"
    "   2  usage error: unknown subcommand, option or axis, bad or missing number\n"
    "   3  the key file is missing or unreadable, or not the one the head service uses (a key\n"
    "      missing from it or a bad value is the library's result -1 at set-up: 11)\n"
    "   4  an axis reports the failed status after --wait, homing or status\n"
    "   5  --wait timed out before standstill\n"
    "   6  a sim subcommand without the simulated head\n"
    "   7  another client superseded or stopped the move that --wait followed\n"
    "   8  the head service refused: homing runs, or the axis is not set up or not homed; or --direct\n"
    "      on a head that the head service serves\n"
    "  11  library result -1: a driver call or the device failed, or a key is missing or bad\n"
    "  12  library result -2: a homing sequence failed\n"
    "  14  library result -4: a register step of the command failed\n"
    "  15  library result -5: the request names nothing to act on\n"
    " 130  interrupted (Ctrl-C, SIGTERM) during a wait; the axes it moved are stopped\n";
