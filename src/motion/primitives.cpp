// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Motion primitives: the fixed register sequences that moves and homing are made of. The order of
// the accesses matters, because the controller acts on each write as it arrives.
#include "motion/primitives.h"

#include "device/slots.h"
#include "device/transport.h"
#include "log/log.h"
#include "motion/position.h"
#include "motion/turn_math.h"

namespace {
// speed_comp has 11 fractional bits: 2048 stands for 1.0.
constexpr unsigned SPEED_COMP_SHIFT = 11;

// Reading RAMP_STAT clears the latch flags raised before the coming move; the value is not needed.
void clear_latch_flags(mcpt_dev *dev)
{
    int32_t discarded = 0;
    (void)mcpt_slot_read(dev, MCPT_SLOT_RAMP_STAT, &discarded);
}

// True when the pan axis is moving within two half-widths of the sensor, measured around the turn in
// host coordinates: a latch taken there would be a spurious edge of the sensor it is leaving.
bool pan_near_sensor(mcpt_dev *dev)
{
    const int64_t p = mcpt_axis_position(dev);
    const int64_t r = dev->rotation_steps;
    if (r <= 0)
        return false;  // no turn, no sensor place to be near
    const int64_t sensor = dev->flip_coord ? r - dev->sensor_pos : dev->sensor_pos;
    const int64_t band = 2 * static_cast<int64_t>(dev->watch.sensor_half_width);
    return mcpt_turn_distance(p, sensor, r) < band;
}
}  // namespace

int mcpt_set_vmax(mcpt_dev *dev, int32_t vmax)
{
    // Recorded first, so power management restores the intended limit even if the write fails.
    dev->shared->vmax = vmax;
    return mcpt_slot_write(dev, MCPT_SLOT_VMAX, vmax);
}

int mcpt_set_speed(mcpt_dev *dev, uint32_t speed)
{
    // 32-bit product, wrapping as the controller's own unsigned arithmetic would.
    const uint32_t vmax = (speed * dev->speed_comp) >> SPEED_COMP_SHIFT;
    return mcpt_set_vmax(dev, static_cast<int32_t>(vmax));
}

int mcpt_run(mcpt_dev *dev, int direction, uint32_t speed)
{
    (void)mcpt_set_speed(dev, speed);
    const int32_t mode = (direction & 1) ? MCPT_RAMPMODE_VELOCITY_POS : MCPT_RAMPMODE_VELOCITY_NEG;
    return mcpt_slot_write(dev, MCPT_SLOT_RAMPMODE, mode);
}

int mcpt_move_rel(mcpt_dev *dev, int32_t distance, uint32_t speed, int compensated)
{
    int32_t x = 0;
    const int rc = mcpt_slot_read(dev, MCPT_SLOT_XACTUAL, &x);
    if (rc != 0)
        return rc;  // no known start: positioning mode with a stale target would move the motor
    (void)mcpt_slot_write(dev, MCPT_SLOT_RAMPMODE, MCPT_RAMPMODE_POSITION);
    if (compensated)
        (void)mcpt_set_speed(dev, speed);
    else
        (void)mcpt_set_vmax(dev, static_cast<int32_t>(speed));
    const uint32_t target = static_cast<uint32_t>(x) + static_cast<uint32_t>(distance);  // wraps
    return mcpt_slot_write(dev, MCPT_SLOT_XTARGET, static_cast<int32_t>(target));
}

void mcpt_set_position(mcpt_dev *dev, int32_t position)
{
    (void)mcpt_set_vmax(dev, 0);
    (void)mcpt_slot_write(dev, MCPT_SLOT_XACTUAL, position);
    (void)mcpt_slot_write(dev, MCPT_SLOT_XTARGET, position);  // no positioning move left pending
    clear_latch_flags(dev);
}

int mcpt_set_switch_mode(mcpt_dev *dev, int direction)
{
    if (dev->axis == MCPT_AXIS_PAN) {
        int32_t drv_status = 0;
        bool standstill = false;
        if (mcpt_slot_read(dev, MCPT_SLOT_DRV_STATUS, &drv_status) != 0)
            mcpt_log(LOG_INFO, "Failed to get DRV_STATUS");  // then chosen as for a moving axis
        else
            standstill = (static_cast<uint32_t>(drv_status) & MCPT_DRV_STATUS_STANDSTILL) != 0;
        if (!standstill && pan_near_sensor(dev)) {
            // Latching off: the move starts on or beside the sensor, so it cannot be supervised.
            const int rc = mcpt_slot_write(dev, MCPT_SLOT_SW_MODE, MCPT_SW_MODE_OFF);
            clear_latch_flags(dev);
            dev->watch.crossing_expected = 0;
            return rc;
        }
    }
    int32_t mode = 0;
    if (direction == 1)
        mode = MCPT_SW_MODE_LATCH_POS;
    else if (direction == -1)
        mode = MCPT_SW_MODE_LATCH_NEG;
    else
        return 0;
    const int rc = mcpt_slot_write(dev, MCPT_SLOT_SW_MODE, mode);
    clear_latch_flags(dev);
    return rc;
}
