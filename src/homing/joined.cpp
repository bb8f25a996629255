// Homing of an axis whose ends are joined: it turns without end stops, so a search in one direction
// meets the sensor within one turn. One tick per call.
#include <cstdint>

#include "device/slots.h"
#include "device/transport.h"
#include "homing/sequences.h"
#include "homing/steps.h"
#include "motion/primitives.h"

namespace {

// What the axis is doing; the numbers are the values of joined_state.
enum joined_state : int32_t {
    START = 0,               // not yet moved: deciding where the sensor is
    FAILED = MCPT_HOME_STATE_FAILED,
    BACKING_OFF = 2,         // moving clear of the sensor's positive-side edge
    SEEKING = 3,             // searching the sensor, or leaving it when it started on it
    APPROACHING = 4,         // creeping back onto the sensor to latch its entry
    CROSSING = 5,            // creeping through the sensor to latch its exit
    MEASURING = 6,           // the measuring move, sampled for the speed compensation
    RETURNING = 7,           // back to the reference point at the compensated fast speed
    DONE = 8,                // at the reference point
};

// Countdowns, in ticks, of the waiting states.
constexpr int32_t SEEKING_TICKS = 750;
constexpr int32_t BACKING_OFF_TICKS = 150;
constexpr int32_t APPROACHING_TICKS = 450;
constexpr int32_t CROSSING_TICKS = 450;
constexpr int32_t MEASURING_TICKS = MCPT_HOME_MEASURE_TICKS;
constexpr int32_t RETURNING_TICKS = 200;

}  // namespace

int mcpt_home_step_joined(mcpt_dev *dev, mcpt_home_ctx *ctx)
{
    int32_t *state = &ctx->joined_state;
    switch (*state) {
    case START: {
        // Entered by the coordinator. Leaves the sensor in the positive direction when the axis
        // stands on it, else searches for it in the negative direction; then SEEKING.
        mcpt_slot_write(dev, MCPT_SLOT_SW_MODE, MCPT_HOME_SW_PROBE);
        uint32_t ramp_stat = 0;  // unreadable: taken as not on the sensor
        (void)mcpt_home_ramp_stat(dev, &ramp_stat);
        if (ramp_stat & MCPT_RAMP_STAT_ON_SENSOR) {
            mcpt_home_leave_sensor(dev);
        } else {
            mcpt_slot_write(dev, MCPT_SLOT_SW_MODE, MCPT_HOME_SW_REACH_NEGATIVE);
            mcpt_run(dev, MCPT_HOME_RUN_NEGATIVE, mcpt_home_fast_speed(dev));
        }
        mcpt_home_enter(ctx, state, SEEKING, SEEKING_TICKS);
        return MCPT_HOME_RUNNING;
    }
    case SEEKING: {
        // The switch stops the run at a sensor edge. Ends by backing off once the motor stands (or
        // the countdown runs out) with a reference input active; without one, fails when the
        // countdown runs out.
        if (!mcpt_home_wait_or_expire(dev, ctx, state))
            return MCPT_HOME_RUNNING;
        uint32_t ramp_stat = 0;
        if (!mcpt_home_ramp_stat(dev, &ramp_stat) || (ramp_stat & MCPT_RAMP_STAT_ANY_INPUT) == 0)
            return MCPT_HOME_RUNNING;
        mcpt_set_position(dev, 0);
        mcpt_slot_write(dev, MCPT_SLOT_SW_MODE, MCPT_HOME_SW_PROBE);
        mcpt_move_rel(dev, mcpt_home_backoff(dev, MCPT_HOME_BACKOFF_SHORT), mcpt_home_fast_speed(dev), 0);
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
        // Final, entered when a countdown ran out. Every tick stops the motor again, so that a
        // run under way when homing gave up does not go on turning.
        mcpt_home_stop(dev);
        *state = FAILED;
        return MCPT_HOME_FAILED;
    }
}
