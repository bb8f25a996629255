// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Entering and leaving the limited power mode.
#include <glib.h>

#include "device/lock.h"
#include "device/slots.h"
#include "device/transport.h"
#include "log/log.h"
#include "power/cases.h"
#include "power/power.h"

namespace {
// Polls DRV_STATUS back to back until it shows standstill; the time limit is the only bound. Each
// clock reading also refreshes the lock's liveness stamp, so that no waiter overtakes the wait.
int wait_for_standstill(mcpt_dev *dev)
{
    const gint64 t0 = g_get_monotonic_time();
    mcpt_lock_alive(dev, t0);
    for (;;) {
        int32_t status = 0;
        bool failed = mcpt_slot_read(dev, MCPT_SLOT_DRV_STATUS, &status) != 0;
        if (!failed) {
            const gint64 now = g_get_monotonic_time();
            mcpt_lock_alive(dev, now);
            // The clock is tested before the flag, so a standstill first seen after the limit fails.
            failed = now > t0 + MCPT_STOP_WAIT_US;
        }
        if (failed) {
            mcpt_log(LOG_ERR, "Failed to wait for motor to stop");
            return MCPT_ERR_REGISTER;
        }
        if (static_cast<uint32_t>(status) & MCPT_DRV_STATUS_STANDSTILL)
            return 0;
    }
}
}  // namespace

int mcpt_enter_limited(mcpt_dev *dev)
{
    int result = 0;
    // Written directly rather than through the speed primitive, so that the shared vmax keeps the
    // speed limit of the halted move for leaving the mode.
    if (mcpt_slot_write(dev, MCPT_SLOT_VMAX, 0) != 0) {
        mcpt_log(LOG_ERR, "Failed to set vmax to 0");
        result = MCPT_ERR_REGISTER;
    }
    if (wait_for_standstill(dev) != 0)
        result = MCPT_ERR_REGISTER;
    // The recorded current is left as it is: leaving the mode restores it.
    if (dev->shared->current != MCPT_MOTOR_CURRENT &&
        mcpt_slot_write(dev, MCPT_SLOT_IHOLD_IRUN, MCPT_MOTOR_CURRENT) != 0) {
        mcpt_log(LOG_ERR, "Failed to set limited current");
        result = MCPT_ERR_REGISTER;
    }
    return result;
}

int mcpt_leave_limited(mcpt_dev *dev)
{
    int result = 0;
    // The controller takes the halted move up again at the restored speed limit.
    if (mcpt_slot_write(dev, MCPT_SLOT_VMAX, dev->shared->vmax) != 0) {
        mcpt_log(LOG_ERR, "Failed to reset vmax");
        result = MCPT_ERR_REGISTER;
    }
    const int32_t recorded = dev->shared->current;
    // No recorded current (a new shared record, or an axis set up without initialising): writing 0
    // would leave the motor without current and the resumed move would lose steps, so the current
    // that entering the mode set stays.
    if (recorded != MCPT_MOTOR_CURRENT && recorded != 0 && mcpt_slot_write(dev, MCPT_SLOT_IHOLD_IRUN, recorded) != 0) {
        mcpt_log(LOG_ERR, "Failed to restore motor current");
        result = MCPT_ERR_REGISTER;
    }
    return result;
}
