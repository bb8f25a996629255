// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Fuzz target: key-file text into mcpt_setup of both axes, then the calls whose arithmetic the keys
// feed (position split, destination placement, clamping, the step-loss check). Whatever the keys
// say, nothing may crash, divide by zero, loop without end, leak, or leave a lock held, and every
// result is a documented one.
#include <climits>

#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const fuzz::Axes axes = fuzz::fresh();
    GKeyFile *kf = g_key_file_new();
    if (g_key_file_load_from_data(kf, reinterpret_cast<const char *>(data), size, G_KEY_FILE_NONE, nullptr)) {
        for (mcpt_dev *d : {axes.pan, axes.tilt}) {
            fuzz::require_result(mcpt_setup(d, kf), {0, -1, -4}, "mcpt_setup");
            fuzz::require_locks_free(axes);
            int position = 0, status = 0, motion = 0;
            fuzz::require_result(mcpt_get_pos(d, &position), {0, -1}, "mcpt_get_pos");
            fuzz::require_result(mcpt_get_stat(d, &status, &motion), {0}, "mcpt_get_stat");
            for (int32_t dest : {0, 1, INT_MAX, INT_MIN, -1})
                for (char letter : {'p', 'n', '\0'})
                    fuzz::require_result(mcpt_move_dest(d, dest, 20000, letter), {0, -4, -5}, "mcpt_move_dest");
            for (int32_t dist : {INT_MAX, INT_MIN, 0, -1})
                fuzz::require_result(mcpt_move_dist(d, dist, 20000), {0, -4}, "mcpt_move_dist");
            fuzz::require_result(mcpt_move_cont(d, INT_MIN), {0, -4}, "mcpt_move_cont");
            fuzz::require_result(mcpt_get_stat(d, &status, &motion), {0}, "mcpt_get_stat");
            fuzz::require_locks_free(axes);
        }
    }
    g_key_file_free(kf);
    fuzz::finish();
    return 0;
}
