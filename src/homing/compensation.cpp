// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Speed compensation factor: the ratio of the unscaled VMAX of the measuring move to the speed the
// axis really made between two timed position samples.
#include "homing/compensation.h"
#include "log/log.h"

namespace {
constexpr uint64_t US_PER_S = 1000000;
constexpr uint32_t SPEED_COMP_ONE = 2048;  // 1.0 in the factor's 11-bit fixed point

void use_default(mcpt_dev *dev)
{
    dev->speed_comp = MCPT_SPEED_COMP_DEFAULT;
    mcpt_log(LOG_WARNING, "Using default speed compensation");
}
}  // namespace

void mcpt_update_compensation(mcpt_dev *dev, int64_t first_time, int64_t second_time, int32_t first_pos,
                              int32_t second_pos)
{
    const int64_t dt = second_time - first_time;
    if (dt == 0) {
        use_default(dev);
        return;
    }
    // The direction of travel does not matter; the wrapping 32-bit difference keeps a travel across
    // the counter's end small, and its magnitude is taken without overflow.
    const uint32_t d = static_cast<uint32_t>(second_pos) - static_cast<uint32_t>(first_pos);
    const uint32_t travel = static_cast<int32_t>(d) < 0 ? 0u - d : d;
    const auto speed = static_cast<uint32_t>(uint64_t{travel} * US_PER_S / static_cast<uint64_t>(dt));
    if (speed == 0) {
        use_default(dev);
        return;
    }
    const uint32_t factor = static_cast<uint32_t>(dev->reset_speed_homing) * SPEED_COMP_ONE / speed;
    if (factor < MCPT_SPEED_COMP_MIN || factor > MCPT_SPEED_COMP_MAX) {
        use_default(dev);
        return;
    }
    dev->speed_comp = factor;
}
