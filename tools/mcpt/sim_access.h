// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// What the rest of the tool asks of the simulated head, and the plot of its trace.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "context.h"

struct mcpt_sim_reading {
    int64_t physical = 0;       // where the axis really stands
    int32_t xactual = 0;        // the controller's count
    int64_t sensor_centre = 0;  // physical centre of the sensor occurrence nearest to the axis
    int32_t rotation_steps = 0;
    bool ends_joined = false;
    uint32_t latches = 0;
};

// Opens the head named by $MCPT_SIM_STATE once; an exit code (messages only when verbose).
int mcpt_sim_open(bool verbose);
// The physical state of an axis; false when there is no simulated head.
bool mcpt_sim_physical(int axis, mcpt_sim_reading &out);
// The factor that the head's controller clock calls for (2048 * 2^24 / fCLK), 0 when unknown.
double mcpt_sim_true_factor();

// Runs the plot script on a trace CSV with matplotlib's interpreter. Exit code.
int mcpt_run_plot(const mcpt_context &ctx, const std::string &trace, const std::string &png,
                  const std::vector<std::string> &extra);
