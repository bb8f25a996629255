// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// mcpt summary: one screen on both axes: where the library says they are, the speed compensation
// that homing measured, and (on the simulated head) how far each axis physically is from there.
#include <cstdio>

#include "commands.h"
#include "exit_codes.h"
#include "parse.h"
#include "sim_access.h"

namespace {
// Physical error: the axis's offset from the sensor centre, against the library's offset from
// SensorPos, around the circle on an axis with joined ends.
int64_t physical_error(const mcpt_sim_reading &s, int32_t sensor_pos)
{
    int64_t err = (s.physical - s.sensor_centre) - (static_cast<int64_t>(s.xactual) - sensor_pos);
    int64_t r = s.rotation_steps;
    if (s.ends_joined && r > 0) {
        err %= r;
        if (err > r / 2)
            err -= r;
        if (err < -r / 2)
            err += r;
    }
    return err;
}
}  // namespace

int mcpt_cmd_summary(mcpt_context &ctx, const mcpt_words &args)
{
    if (args.size() > 1) {
        std::fprintf(stderr, "mcpt: summary: takes no arguments\n");
        return MCPT_EXIT_USAGE;
    }
    for (int axis = 0; axis < 2; ++axis) {
        int rc = mcpt_ctx_attach(ctx, axis);
        if (rc != MCPT_EXIT_OK)
            return rc;
    }
    bool sim = mcpt_sim_open(false) == MCPT_EXIT_OK;
    double true_factor = sim ? mcpt_sim_true_factor() : 0;
    std::printf("+------+----------+--------+------------------------------+------------------+\n");
    std::printf("| axis | position | status | speed compensation           | physical error   |\n");
    std::printf("+------+----------+--------+------------------------------+------------------+\n");
    int worst = MCPT_EXIT_OK;
    for (int axis = 0; axis < 2; ++axis) {
        mcpt_axis_reading r;
        ctx.head->read(axis, r);
        if (r.failed)
            worst = MCPT_EXIT_AXIS_FAILED;
        // What homing measured, where it was measured: in this process, or in the head service.
        const mcpt_homing_result h = mcpt_ctx_homing(ctx, axis);
        const uint32_t f = h.speed_comp;
        char factor[64] = "not homed";
        if (h.homed && f != 0 && true_factor > 0)
            std::snprintf(factor, sizeof factor, "%u = %.4f (head %.1f)", f, f / 2048.0, true_factor);
        else if (h.homed && f != 0)
            std::snprintf(factor, sizeof factor, "%u = %.4f", f, f / 2048.0);
        char error[64] = "n/a (real head)";
        mcpt_sim_reading s;
        if (sim && mcpt_sim_physical(axis, s))
            std::snprintf(error, sizeof error, "%lld usteps",
                          static_cast<long long>(physical_error(s, mcpt_ctx_key_int(ctx, axis, true, "SensorPos", 0))));
        std::printf("| %-4s | %8d | %-6s | %-28s | %-16s |\n", mcpt_axis_word(axis), r.position,
                    r.failed ? "FAILED" : "ok", factor, error);
    }
    std::printf("+------+----------+--------+------------------------------+------------------+\n");
    return worst;
}
