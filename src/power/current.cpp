// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The maximum and the default current: one value, recorded in the shared record before it is written.

#include "device/slots.h"
#include "device/transport.h"
#include "log/log.h"
#include "power/cases.h"
#include "power/power.h"

int mcpt_set_motor_current(mcpt_dev *dev, const char *failure_message)
{
    if (dev->shared->current == MCPT_MOTOR_CURRENT)
        return 0;
    // Recorded first: a failed write is reported once, and a repeated call does not retry it.
    dev->shared->current = MCPT_MOTOR_CURRENT;
    if (mcpt_slot_write(dev, MCPT_SLOT_IHOLD_IRUN, MCPT_MOTOR_CURRENT) != 0) {
        mcpt_log(LOG_ERR, "%s", failure_message);
        return MCPT_ERR_REGISTER;
    }
    return 0;
}
