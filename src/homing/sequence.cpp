// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The homing sequence of one axis, one tick per call, the same machine for both kinds of axis. An
// axis whose ends are joined turns without end stops, so one search in the negative direction meets
// the sensor within a turn. An axis between end stops (bounded) first searches upwards with a move of
// bounded length and, when that misses the sensor, downwards. From the sensor on, both kinds do the
// same: back off, creep onto the sensor and through it latching both edges, measure the speed, and
// return to the reference point. The kinds differ only in the start, the upward search and their
// countdowns.
#include <cstdint>

#include "device/slots.h"
#include "device/transport.h"
#include "homing/sequences.h"
#include "homing/steps.h"
#include "motion/primitives.h"

namespace {

// Countdowns, in ticks, of the waiting states, by kind of axis.
struct countdowns {
    int32_t searching_up;
    int32_t searching;
    int32_t backing_off;
    int32_t approaching;
    int32_t crossing;
    int32_t measuring;
    int32_t returning;
};
constexpr countdowns JOINED_TICKS{0, 750, 150, 450, 450, MCPT_HOME_MEASURE_TICKS, 200};
constexpr countdowns BOUNDED_TICKS{750, 750, 250, 550, 450, MCPT_HOME_MEASURE_TICKS, 200};

// A reference switch stopped the axis and is still active.
bool stopped_by_switch(uint32_t ramp_stat)
{
    return (ramp_stat & MCPT_RAMP_STAT_STOPPED_LEFT) == MCPT_RAMP_STAT_STOPPED_LEFT ||
           (ramp_stat & MCPT_RAMP_STAT_STOPPED_RIGHT) == MCPT_RAMP_STAT_STOPPED_RIGHT;
}

// Back off from the sensor's positive-side edge after a stop at it: position 0 at the stop, then a
// move of rotation_steps / divisor at the fast speed.
void back_off(mcpt_dev *dev, uint32_t divisor)
{
    mcpt_set_position(dev, 0);
    mcpt_slot_write(dev, MCPT_SLOT_SW_MODE, MCPT_HOME_SW_PROBE);
    mcpt_move_rel(dev, mcpt_home_backoff(dev, divisor), mcpt_home_fast_speed(dev), 0);
}

// The search that ends at the sensor's stop: a bounded axis searches downwards by 1.1 times the
// distance from the sensor to max_pos.
void search_down(mcpt_dev *dev)
{
    mcpt_slot_write(dev, MCPT_SLOT_SW_MODE, MCPT_HOME_SW_REACH_NEGATIVE);
    const int32_t distance = mcpt_home_search_distance(dev->sensor_pos, dev->max_pos);
    mcpt_move_rel(dev, -distance, mcpt_home_fast_speed(dev), 0);
}

// The first tick. Leaves the sensor in the positive direction when the axis stands on it; else a
// joined axis runs negative until the sensor stops it, and a bounded axis (its position first set to
// 0) searches upwards by 1.1 times the distance from min_pos to the sensor.
int32_t start(mcpt_dev *dev, const countdowns &ticks, mcpt_home_ctx *ctx)
{
    const bool joined = dev->ends_joined != 0;
    mcpt_slot_write(dev, MCPT_SLOT_SW_MODE, MCPT_HOME_SW_PROBE);
    if (!joined)
        mcpt_set_position(dev, 0);
    uint32_t ramp_stat = 0;  // unreadable: taken as not on the sensor
    (void)mcpt_home_ramp_stat(dev, &ramp_stat);
    if (ramp_stat & MCPT_RAMP_STAT_ON_SENSOR) {
        mcpt_home_leave_sensor(dev);
    } else if (joined) {
        mcpt_slot_write(dev, MCPT_SLOT_SW_MODE, MCPT_HOME_SW_REACH_NEGATIVE);
        mcpt_run(dev, MCPT_HOME_RUN_NEGATIVE, mcpt_home_fast_speed(dev));
    } else {
        mcpt_slot_write(dev, MCPT_SLOT_SW_MODE, MCPT_HOME_SW_REACH_POSITIVE);
        const int32_t distance = mcpt_home_search_distance(dev->min_pos, dev->sensor_pos);
        mcpt_move_rel(dev, distance, mcpt_home_fast_speed(dev), 0);
    }
    if (joined)
        mcpt_home_enter(ctx, &ctx->state, MCPT_HOMING_SEARCHING, ticks.searching);
    else
        mcpt_home_enter(ctx, &ctx->state, MCPT_HOMING_SEARCHING_UP, ticks.searching_up);
    return MCPT_HOME_RUNNING;
}

// The bounded axis's upward search. Ends once the motor stands, or when the countdown runs out
// (this state never fails): backing off when a switch stopped the axis, else searching downwards. At
// expiry an unreadable RAMP_STAT counts as no switch flag; before it, the tick retries.
int32_t search_up(mcpt_dev *dev, const countdowns &ticks, mcpt_home_ctx *ctx)
{
    int32_t *state = &ctx->state;
    uint32_t ramp_stat = 0;
    (void)mcpt_home_ramp_stat(dev, &ramp_stat);  // read as the controller expects, not looked at
    if (!mcpt_home_wait_or_expire(dev, ctx, state))
        return MCPT_HOME_RUNNING;
    if (!mcpt_home_ramp_stat(dev, &ramp_stat)) {
        if (ctx->countdown != 0)
            return MCPT_HOME_RUNNING;
        ramp_stat = 0;
    }
    if (stopped_by_switch(ramp_stat)) {
        back_off(dev, MCPT_HOME_BACKOFF_LONG);
        mcpt_home_enter(ctx, state, MCPT_HOMING_BACKING_OFF, ticks.backing_off);
    } else {
        search_down(dev);
        mcpt_home_enter(ctx, state, MCPT_HOMING_SEARCHING, ticks.searching);
    }
    return MCPT_HOME_RUNNING;
}

}  // namespace

int mcpt_home_step(mcpt_dev *dev, mcpt_home_ctx *ctx)
{
    const countdowns &ticks = dev->ends_joined ? JOINED_TICKS : BOUNDED_TICKS;
    int32_t *state = &ctx->state;
    switch (*state) {
    case MCPT_HOMING_STARTING:
        // Entered by the coordinator.
        return start(dev, ticks, ctx);
    case MCPT_HOMING_SEARCHING_UP:
        return search_up(dev, ticks, ctx);
    case MCPT_HOMING_SEARCHING: {
        // The switch stops the search at a sensor edge. Ends by backing off once the motor stands
        // (or the countdown runs out) with a reference input active; without one, fails when the
        // countdown runs out.
        if (!mcpt_home_wait_or_expire(dev, ctx, state))
            return MCPT_HOME_RUNNING;
        uint32_t ramp_stat = 0;
        if (!mcpt_home_ramp_stat(dev, &ramp_stat) || (ramp_stat & MCPT_RAMP_STAT_ANY_INPUT) == 0)
            return MCPT_HOME_RUNNING;
        back_off(dev, MCPT_HOME_BACKOFF_SHORT);
        mcpt_home_enter(ctx, state, MCPT_HOMING_BACKING_OFF, ticks.backing_off);
        return MCPT_HOME_RUNNING;
    }
    case MCPT_HOMING_BACKING_OFF:
        // Entered with the back-off move under way. Ends with the approach at the homing speed
        // once the motor stands; fails when the countdown runs out.
        if (!mcpt_home_wait(dev, ctx, state))
            return MCPT_HOME_RUNNING;
        mcpt_home_approach(dev);
        mcpt_home_enter(ctx, state, MCPT_HOMING_APPROACHING, ticks.approaching);
        return MCPT_HOME_RUNNING;
    case MCPT_HOMING_APPROACHING:
        // Entered with the approach under way; the switch stops it on reaching the sensor. Ends by
        // crossing the sensor once the motor stands; fails when the countdown runs out.
        if (!mcpt_home_wait(dev, ctx, state) || !mcpt_home_entry_found(dev))
            return MCPT_HOME_RUNNING;
        mcpt_home_enter(ctx, state, MCPT_HOMING_CROSSING, ticks.crossing);
        return MCPT_HOME_RUNNING;
    case MCPT_HOMING_CROSSING:
        // Entered with the run through the sensor under way; the switch stops it on leaving. Ends
        // with the measuring move once the motor stands; fails when the countdown runs out.
        if (!mcpt_home_wait(dev, ctx, state) || !mcpt_home_exit_found(dev, ctx))
            return MCPT_HOME_RUNNING;
        mcpt_home_enter(ctx, state, MCPT_HOMING_MEASURING, ticks.measuring);
        return MCPT_HOME_RUNNING;
    case MCPT_HOMING_MEASURING:
        // Entered with the measuring move under way. Ends with the return to 0 once the motor
        // stands; fails when the countdown runs out.
        if (!mcpt_home_measuring_ended(dev, ctx, state) || !mcpt_home_return(dev))
            return MCPT_HOME_RUNNING;
        mcpt_home_enter(ctx, state, MCPT_HOMING_RETURNING, ticks.returning);
        return MCPT_HOME_RUNNING;
    case MCPT_HOMING_RETURNING:
        // Entered with the return move under way. Ends in DONE once the motor stands; fails when
        // the countdown runs out.
        if (!mcpt_home_wait(dev, ctx, state))
            return MCPT_HOME_RUNNING;
        *state = MCPT_HOMING_DONE;
        return MCPT_HOME_RUNNING;
    case MCPT_HOMING_DONE:
        // Final. Every tick gives the reference point the sensor's position again.
        mcpt_set_position(dev, dev->sensor_pos);
        return MCPT_HOME_DONE;
    case MCPT_HOMING_FAILED:
    default:
        // Final, entered when a countdown ran out. Every tick stops the motor again, so that a run
        // under way when homing gave up does not go on turning.
        mcpt_home_stop(dev);
        *state = MCPT_HOMING_FAILED;
        return MCPT_HOME_FAILED;
    }
}
