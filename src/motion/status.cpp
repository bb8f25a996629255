// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The status query: whether the axis moves and has failed, and the supervision of each positioning
// move from its start to its end.

#include "device/lock.h"
#include "device/slots.h"
#include "device/transport.h"
#include "log/log.h"
#include "motion/position.h"
#include "motion/primitives.h"
#include "motion/watch.h"

namespace {
// A supervised move has ended: count it as a miss when it should have passed the sensor and no latch
// event confirmed the crossing.
void close_move(mcpt_dev *dev)
{
    const uint32_t axis = dev->axis;
    dev->watch.motion_seen = 0;
    dev->watch.move_started = 0;
    mcpt_check_latch(dev);  // the move's own latch event counts as its crossing
    if (dev->watch.crossing_expected) {
        if (++dev->watch.missed_triggers > missed_trigger_limit[axis]) {
            dev->watch.missed_triggers = 0;
            mcpt_log(LOG_WARNING, "Missing %s sensor triggers, possible motor failure!", dev->name);
            dev->failed = 1;
        }
        dev->watch.crossing_expected = 0;
    }
}

// At standstill the raw position is brought back into one turn, without touching the shared vmax.
// Position and target move together or not at all: a write is made only after the one before it
// succeeded, and a position whose target could not follow is put back, so that no single failed
// transfer leaves the halted motor a turn away from its target (a later VMAX would drive it there).
void fold_into_one_turn(mcpt_dev *dev, int32_t turns, int32_t steps)
{
    if (turns == 0)
        return;  // also what a failed split gives: nothing is written
    const int64_t raw = static_cast<int64_t>(turns) * dev->rotation_steps + steps;
    if (mcpt_slot_write(dev, MCPT_SLOT_VMAX, 0) != 0 || mcpt_slot_write(dev, MCPT_SLOT_XACTUAL, steps) != 0)
        return;
    if (mcpt_slot_write(dev, MCPT_SLOT_XTARGET, steps) != 0)
        (void)mcpt_slot_write(dev, MCPT_SLOT_XACTUAL, static_cast<int32_t>(raw));
}

// The standstill bit lags: it stays set until the first step after a halted move was taken up
// again (leaving the limited power mode), while the ramp already runs. Before the query rewrites the
// position or closes the move it asks the ramp itself; a failed read counts as at rest.
bool ramp_running(mcpt_dev *dev)
{
    int32_t vactual = 0;
    return mcpt_slot_read(dev, MCPT_SLOT_VACTUAL, &vactual) == 0 && vactual != 0;
}
}  // namespace

extern "C" int mcpt_get_stat(mcpt_dev *dev, int *status, int *motion)
{
    if (!mcpt_handle_valid(dev) || status == nullptr || motion == nullptr)
        return MCPT_ERR_INVALID;
    if (!dev->ready) {
        *motion = MCPT_MOTION_STOPPED;
        *status = MCPT_STATUS_OK;
        return MCPT_OK;
    }
    mcpt_axis_lock lock(dev);

    // A failed read has no standstill bit to show: the motor counts as moving.
    int32_t drv_status = 0;
    const bool standstill = mcpt_slot_read(dev, MCPT_SLOT_DRV_STATUS, &drv_status) == 0 &&
                            (static_cast<uint32_t>(drv_status) & MCPT_DRV_STATUS_STANDSTILL) != 0;
    // Fixed before this query's own checks: what they find shows in the next query.
    *motion = standstill ? MCPT_MOTION_STOPPED : MCPT_MOTION_MOVING;
    *status = dev->failed ? MCPT_STATUS_FAILED : MCPT_STATUS_OK;

    if (!standstill) {
        if (dev->watch.move_started) {
            dev->watch.move_started = 0;
            dev->watch.motion_seen = 1;
        }
        mcpt_check_latch(dev);
        return MCPT_OK;
    }
    // Halted by the limited power mode: the move is kept and resumes when the mode is left, so its
    // position stays as it is and its supervision stays open (no miss is counted for the pause).
    if (dev->shared->power_modes & MCPT_POWER_LIMITED) {
        mcpt_check_latch(dev);
        return MCPT_OK;
    }
    int32_t turns = 0;
    int32_t steps = 0;
    (void)mcpt_read_turns(dev, &turns, &steps);
    if ((turns != 0 || dev->watch.motion_seen) && ramp_running(dev)) {
        *motion = MCPT_MOTION_MOVING;
        mcpt_check_latch(dev);
        return MCPT_OK;
    }
    fold_into_one_turn(dev, turns, steps);
    if (dev->watch.motion_seen)
        close_move(dev);
    else
        mcpt_check_latch(dev);
    return MCPT_OK;
}
