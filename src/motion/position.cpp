// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Turning the controller's unbounded step counter into a position within one revolution.
#include "motion/position.h"

#include "device/lock.h"
#include "device/slots.h"
#include "device/transport.h"
#include "log/log.h"
#include "motion/turn_math.h"

int mcpt_read_turns(mcpt_dev *dev, int32_t *turns, int32_t *steps)
{
    *turns = 0;
    *steps = 0;
    const int64_t r = dev->rotation_steps;
    if (r <= 0)
        return MCPT_ERR_IO;  // no revolution to split into
    int32_t value = 0;
    const int rc = mcpt_slot_read(dev, MCPT_SLOT_XACTUAL, &value);
    if (rc != 0)
        return rc;
    const int64_t x = value;
    if (x < 0) {
        // As many revolutions as it takes to reach 0 or above: the result lies in 0..R-1.
        const int64_t k = (-x + r - 1) / r;
        *turns = static_cast<int32_t>(-k);
        *steps = static_cast<int32_t>(x + k * r);
    } else if (x > r) {
        *turns = static_cast<int32_t>(x / r);
        *steps = static_cast<int32_t>(x % r);
    } else {
        // x == R stays turn 0, step R: the host position maps it to 0.
        *steps = static_cast<int32_t>(x);
    }
    return 0;
}

int32_t mcpt_axis_position(mcpt_dev *dev, int *read_status)
{
    const int32_t r = dev->rotation_steps;
    int32_t turns = 0;
    int32_t steps = 0;
    const int rc = mcpt_read_turns(dev, &turns, &steps);  // a failed read leaves steps 0
    if (read_status != nullptr)
        *read_status = r > 0 ? rc : 0;  // without a revolution no read was made
    int32_t p = 0;
    if (r > 0) {
        p = dev->flip_coord ? r - steps : steps;
        if (p == r)
            p = 0;
    }
    mcpt_check_latch(dev);
    return p;
}

extern "C" int mcpt_get_pos(mcpt_dev *dev, int *position)
{
    if (!mcpt_handle_valid(dev) || position == nullptr)
        return MCPT_ERR_INVALID;
    if (!dev->ready) {
        *position = 0;
        return MCPT_OK;
    }
    mcpt_axis_lock lock(dev);
    int read_status = 0;
    *position = mcpt_axis_position(dev, &read_status);  // stored also when the read failed, as 0
    if (read_status != 0) {
        mcpt_log(LOG_ERR, "Failed to get motor position");
        return MCPT_ERR_IO;
    }
    return MCPT_OK;
}
