// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Running the tool against the simulated head: the simulator's shim is preloaded into a fresh image
// of this program, which then sees the simulated "/dev/pantilt" instead of the real one.
#pragma once

#include <string>

// The state file of the simulated head when MCPT_SIM_STATE names none: one head per user,
// $XDG_RUNTIME_DIR/mcpt-sim-UID.state, else in ${TMPDIR:-/tmp}/mcpt-UID/, a folder of the user's
// alone (made with mode 0700). Empty when that folder is another's or open to others.
std::string mcpt_sim_default_state();

// True when the simulator's shim is loaded into this process.
bool mcpt_sim_loaded();

// The shim to preload: $MCPT_SIM_SHIM, the installed one beside the tool, or the one of the build
// tree. Empty when none is found.
std::string mcpt_sim_shim_path();

// Re-executes this program with the shim preloaded (keeping the arguments). Returns only on
// failure, with an exit code.
int mcpt_sim_reexec(char **argv);
