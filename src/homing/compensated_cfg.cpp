// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The acceleration rows of a register table, scaled by the square of the speed compensation.
#include <cstdint>

#include "device/slots.h"
#include "device/transport.h"
#include "homing/coordinator.h"

namespace {
constexpr unsigned FIXED_POINT_SHIFT = 11;  // speed_comp: 2048 stands for 1.0

bool is_acceleration(uint8_t slot)
{
    return slot == MCPT_SLOT_A1 || slot == MCPT_SLOT_AMAX || slot == MCPT_SLOT_DMAX || slot == MCPT_SLOT_D1;
}

// value x speed_comp in unsigned 32-bit arithmetic, shifted back to integer microsteps.
uint32_t scale(uint32_t value, uint32_t speed_comp)
{
    return (speed_comp * value) >> FIXED_POINT_SHIFT;
}
}  // namespace

int mcpt_apply_cfg_compensated(mcpt_dev *dev, const mcpt_cfg_entry *table)
{
    // Accelerations act on speeds in VMAX units, which are the host's speeds times the factor; the
    // acceleration per second therefore takes the factor twice.
    for (int row = 0; row < MCPT_CFG_ROWS && table[row].slot != MCPT_CFG_END; ++row) {
        if (!is_acceleration(table[row].slot))
            continue;
        const uint32_t once = scale(table[row].value, dev->speed_comp);
        const uint32_t twice = scale(once, dev->speed_comp);
        const int status = mcpt_slot_write(dev, table[row].slot, static_cast<int32_t>(twice));
        if (status != 0)
            return status;
    }
    return 0;
}
