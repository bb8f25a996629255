// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// mcpt_set_power_modes and mcpt_get_power_modes: one case per call, chosen by priority, and the
// whole modes word recorded in the shared record afterwards.
#include "device/lock.h"
#include "power/cases.h"

extern "C" int mcpt_set_power_modes(mcpt_dev *dev, int32_t modes)
{
    if (!mcpt_handle_valid(dev))
        return MCPT_ERR_INVALID;

    int result = 0;
    if (modes & MCPT_POWER_LIMITED) {
        mcpt_lock_blocking(dev);
        result = mcpt_enter_limited(dev);
        // Recorded before the release as well: a status query of any process that finds the
        // halted motor at standstill must already see the mode, or it would end the kept move.
        dev->shared->power_modes = modes;
    } else if (dev->shared->power_modes & MCPT_POWER_LIMITED) {
        // Any word without the limited bit leaves the mode; its other bits are only recorded.
        mcpt_lock(dev);
        result = mcpt_leave_limited(dev);
    } else if (modes & MCPT_POWER_MAX) {
        mcpt_lock(dev);
        result = mcpt_set_motor_current(dev, "Failed to set max motor current");
    } else if (modes & MCPT_POWER_DEFAULT) {
        mcpt_lock(dev);
        result = mcpt_set_motor_current(dev, "Failed to set default motor current");
    } else {
        return MCPT_ERR_INVALID;
    }
    mcpt_unlock(dev);
    // Recorded after the release, also when a register access failed.
    dev->shared->power_modes = modes;
    return result;
}

extern "C" int mcpt_get_power_modes(mcpt_dev *dev, int *modes)
{
    if (!mcpt_handle_valid(dev) || modes == nullptr)
        return MCPT_ERR_INVALID;
    *modes = dev->shared->power_modes;
    return 0;
}
