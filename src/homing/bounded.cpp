// Homing of an axis that moves only between min_pos and max_pos: it searches the sensor with moves
// of bounded length, first in the positive direction, then if needed in the negative one. One tick
// per call.
#include <cstdint>

#include "device/slots.h"
#include "device/transport.h"
#include "homing/sequences.h"
#include "homing/steps.h"
#include "motion/primitives.h"

namespace {

// What the axis is doing; the numbers are the values of bounded_state.
enum bounded_state : int32_t {
    START = 0,               // not yet moved: deciding where the sensor is
    FAILED = MCPT_HOME_STATE_FAILED,
    SEARCHING_POSITIVE = 2,  // searching the sensor upwards, or leaving it when it started on it
    SEARCHING_NEGATIVE = 3,  // searching the sensor downwards after the upward search missed it
    BACKING_OFF = 4,         // moving clear of the sensor's positive-side edge
    APPROACHING = 5,         // creeping back onto the sensor to latch its entry
    CROSSING = 6,            // creeping through the sensor to latch its exit
    MEASURING = 7,           // the measuring move, sampled for the speed compensation
    RETURNING = 8,           // back to the reference point at the compensated fast speed
    DONE = 9,                // at the reference point
};

// Countdowns, in ticks, of the waiting states.
constexpr int32_t SEARCHING_POSITIVE_TICKS = 750;  // runs out into the negative search, never fails
constexpr int32_t SEARCHING_NEGATIVE_TICKS = 750;
constexpr int32_t BACKING_OFF_TICKS = 250;
constexpr int32_t APPROACHING_TICKS = 550;
constexpr int32_t CROSSING_TICKS = 450;
constexpr int32_t MEASURING_TICKS = MCPT_HOME_MEASURE_TICKS;
constexpr int32_t RETURNING_TICKS = 200;

// A reference switch stopped the axis and is still active.
bool stopped_by_switch(uint32_t ramp_stat)
{
    return (ramp_stat & MCPT_RAMP_STAT_STOPPED_LEFT) == MCPT_RAMP_STAT_STOPPED_LEFT ||
           (ramp_stat & MCPT_RAMP_STAT_STOPPED_RIGHT) == MCPT_RAMP_STAT_STOPPED_RIGHT;
}

// Back off from the sensor's positive-side edge after a stop in the positive direction: position 0
// at the stop, then a move of distance at the fast speed.
void back_off(mcpt_dev *dev, uint32_t divisor)
{
    mcpt_set_position(dev, 0);
    mcpt_slot_write(dev, MCPT_SLOT_SW_MODE, MCPT_HOME_SW_PROBE);
    mcpt_move_rel(dev, mcpt_home_backoff(dev, divisor), mcpt_home_fast_speed(dev), 0);
}

}  // namespace

int mcpt_home_step_bounded(mcpt_dev *dev, mcpt_home_ctx *ctx)
{
    int32_t *state = &ctx->bounded_state;
    switch (*state) {
    case START: {
        // Entered by the coordinator. Leaves the sensor in the positive direction when the axis
        // stands on it, else searches upwards by 1.1 times the distance from min_pos to the
        // sensor; then SEARCHING_POSITIVE.
        mcpt_slot_write(dev, MCPT_SLOT_SW_MODE, MCPT_HOME_SW_PROBE);
        mcpt_set_position(dev, 0);
        uint32_t ramp_stat = 0;  // unreadable: taken as not on the sensor
        (void)mcpt_home_ramp_stat(dev, &ramp_stat);
        if (ramp_stat & MCPT_RAMP_STAT_ON_SENSOR) {
            mcpt_home_leave_sensor(dev);
        } else {
            mcpt_slot_write(dev, MCPT_SLOT_SW_MODE, MCPT_HOME_SW_REACH_POSITIVE);
            const int32_t distance = mcpt_home_search_distance(dev->min_pos, dev->sensor_pos);
            mcpt_move_rel(dev, distance, mcpt_home_fast_speed(dev), 0);
        }
        mcpt_home_enter(ctx, state, SEARCHING_POSITIVE, SEARCHING_POSITIVE_TICKS);
        return MCPT_HOME_RUNNING;
    }
    case SEARCHING_POSITIVE: {
        // Ends once the motor stands, or when the countdown runs out (this state never fails):
        // backing off when a switch stopped the axis, else searching downwards by 1.1 times the
        // distance from the sensor to max_pos. At expiry an unreadable RAMP_STAT counts as no
        // switch flag; before it, the tick retries.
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
            mcpt_home_enter(ctx, state, BACKING_OFF, BACKING_OFF_TICKS);
        } else {
            mcpt_slot_write(dev, MCPT_SLOT_SW_MODE, MCPT_HOME_SW_REACH_NEGATIVE);
            const int32_t distance = mcpt_home_search_distance(dev->sensor_pos, dev->max_pos);
            mcpt_move_rel(dev, -distance, mcpt_home_fast_speed(dev), 0);
            mcpt_home_enter(ctx, state, SEARCHING_NEGATIVE, SEARCHING_NEGATIVE_TICKS);
        }
        return MCPT_HOME_RUNNING;
    }
    case SEARCHING_NEGATIVE: {
        // The switch stops the search on reaching the sensor. Ends by backing off once the motor
        // stands (or the countdown runs out) with a reference input active; without one, fails
        // when the countdown runs out.
        if (!mcpt_home_wait_or_expire(dev, ctx, state))
            return MCPT_HOME_RUNNING;
        uint32_t ramp_stat = 0;
        if (!mcpt_home_ramp_stat(dev, &ramp_stat) || (ramp_stat & MCPT_RAMP_STAT_ANY_INPUT) == 0)
            return MCPT_HOME_RUNNING;
        back_off(dev, MCPT_HOME_BACKOFF_SHORT);
        mcpt_home_enter(ctx, state, BACKING_OFF, BACKING_OFF_TICKS);
        return MCPT_HOME_RUNNING;
    }
    case BACKING_OFF:
        // Entered with the back-off move under way. Ends with the approach at the homing speed
        // once the motor stands; fails when the countdown runs out.
        if (!mcpt_home_wait(dev, ctx, state))
            return MCPT_HOME_RUNNING;
        mcpt_home_approach(dev);
        mcpt_home_enter(ctx, state, APPROACHING, APPROACHING_TICKS);
        return MCPT_HOME_RUNNING;
    case APPROACHING:
        // Entered with the approach under way; the switch stops it on reaching the sensor. Ends by
        // crossing the sensor once the motor stands; fails when the countdown runs out.
        if (!mcpt_home_wait(dev, ctx, state) || !mcpt_home_entry_found(dev))
            return MCPT_HOME_RUNNING;
        mcpt_home_enter(ctx, state, CROSSING, CROSSING_TICKS);
        return MCPT_HOME_RUNNING;
    case CROSSING:
        // Entered with the run through the sensor under way; the switch stops it on leaving. Ends
        // with the measuring move once the motor stands; fails when the countdown runs out.
        if (!mcpt_home_wait(dev, ctx, state) || !mcpt_home_exit_found(dev, ctx))
            return MCPT_HOME_RUNNING;
        mcpt_home_enter(ctx, state, MEASURING, MEASURING_TICKS);
        return MCPT_HOME_RUNNING;
    case MEASURING:
        // Entered with the measuring move under way. Ends with the return to 0 once the motor
        // stands; fails when the countdown runs out.
        if (!mcpt_home_measuring_ended(dev, ctx, state) || !mcpt_home_return(dev))
            return MCPT_HOME_RUNNING;
        mcpt_home_enter(ctx, state, RETURNING, RETURNING_TICKS);
        return MCPT_HOME_RUNNING;
    case RETURNING:
        // Entered with the return move under way. Ends in DONE once the motor stands; fails when
        // the countdown runs out.
        if (!mcpt_home_wait(dev, ctx, state))
            return MCPT_HOME_RUNNING;
        *state = DONE;
        return MCPT_HOME_RUNNING;
    case DONE:
        // Final. Every tick gives the reference point the sensor's position again.
        mcpt_set_position(dev, dev->sensor_pos);
        return MCPT_HOME_DONE;
    case FAILED:
    default:
        // Final, entered when a countdown ran out. Every tick stops the motor again.
        mcpt_home_stop(dev);
        *state = FAILED;
        return MCPT_HOME_FAILED;
    }
}
