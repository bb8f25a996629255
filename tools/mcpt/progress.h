// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Following the axes until they stand still, with a live progress line, and reporting their state.
#pragma once

#include <vector>

#include "context.h"

// Polls the axes (which also drives the library's step-loss supervision when it runs in this
// process) every 20 ms until all of them stand still, showing axis, position, speed and elapsed
// time on stderr when progress is set. A move that never shows motion counts as ended after a short
// grace. Returns MCPT_EXIT_OK, or MCPT_EXIT_TIMEOUT after timeout_s seconds of the clock. SIGINT or
// SIGTERM ends the wait with MCPT_EXIT_INTERRUPTED, after stopping the axes when this invocation
// moved them (moved), with a line on stderr either way.
int mcpt_wait_standstill(mcpt_context &ctx, const std::vector<int> &axes, double timeout_s, bool progress, bool moved);

// Prints "pan: position 25600, status ok, stopped" to stdout and returns MCPT_EXIT_AXIS_FAILED when
// the axis reports the failed status, else MCPT_EXIT_OK.
int mcpt_report_axis(mcpt_context &ctx, int axis);

// Homes both axes; with progress a live line shows each axis's position and homing phase while it
// runs. SIGINT or SIGTERM cancels the homing (both axes stop and stay not homed) and returns
// MCPT_ERR_CANCELLED, with a line on stderr. Otherwise the head's result.
int mcpt_home_with_progress(mcpt_context &ctx, bool progress);
