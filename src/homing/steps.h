// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The building blocks of the homing sequence: the switch modes it programs, the RAMP_STAT flags it
// tests, how a waiting state counts its ticks, and the actions of its states.
#pragma once

#include <cstdint>

#include "device/slots.h"
#include "device/transport.h"
#include "homing/sequences.h"
#include "mcpt_registers.h"

// SW_MODE values of the homing moves. With both polarity bits set the sensor input reads active while
// the axis is on the sensor, with both clear while it is off; swapping the inputs makes the sensor
// guard the positive direction; a soft stop decelerates instead of stopping dead.
constexpr uint32_t MCPT_HOME_SW_POLARITY = MCPT_SW_MODE_POL_STOP_L | MCPT_SW_MODE_POL_STOP_R;
// No stop, no latch; RAMP_STAT's left input flag: on the sensor.
constexpr int32_t MCPT_HOME_SW_PROBE = MCPT_HOME_SW_POLARITY;
// Moving positive: stop at once on leaving, latch.
constexpr int32_t MCPT_HOME_SW_LEAVE_POSITIVE =
    MCPT_SW_MODE_STOP_R_ENABLE | MCPT_SW_MODE_SWAP_LR | MCPT_SW_MODE_LATCH_R_ACTIVE;
// Moving positive: soft stop on reaching, latch.
constexpr int32_t MCPT_HOME_SW_REACH_POSITIVE = MCPT_SW_MODE_STOP_R_ENABLE | MCPT_HOME_SW_POLARITY |
                                                MCPT_SW_MODE_SWAP_LR | MCPT_SW_MODE_LATCH_R_ACTIVE |
                                                MCPT_SW_MODE_EN_SOFTSTOP;
// Moving negative: soft stop on reaching, latch.
constexpr int32_t MCPT_HOME_SW_REACH_NEGATIVE =
    MCPT_SW_MODE_STOP_L_ENABLE | MCPT_HOME_SW_POLARITY | MCPT_SW_MODE_LATCH_L_ACTIVE | MCPT_SW_MODE_EN_SOFTSTOP;
// Moving negative: soft stop on leaving, latch.
constexpr int32_t MCPT_HOME_SW_LEAVE_NEGATIVE =
    MCPT_SW_MODE_STOP_L_ENABLE | MCPT_SW_MODE_LATCH_L_ACTIVE | MCPT_SW_MODE_EN_SOFTSTOP;
// No stop; latch on reaching the sensor.
constexpr int32_t MCPT_HOME_SW_MEASURE = MCPT_HOME_SW_POLARITY | MCPT_SW_MODE_LATCH_L_ACTIVE;
// No stop; latch on reaching it, inputs swapped.
constexpr int32_t MCPT_HOME_SW_RETURN = MCPT_HOME_SW_POLARITY | MCPT_SW_MODE_SWAP_LR | MCPT_SW_MODE_LATCH_R_ACTIVE;

// RAMP_STAT flags.
constexpr uint32_t MCPT_RAMP_STAT_ON_SENSOR = MCPT_RAMP_STAT_STATUS_STOP_L;  // the sensor (left) input is active
// Either reference input is active.
constexpr uint32_t MCPT_RAMP_STAT_ANY_INPUT = MCPT_RAMP_STAT_STATUS_STOP_L | MCPT_RAMP_STAT_STATUS_STOP_R;
// Stopped by the left input, still active.
constexpr uint32_t MCPT_RAMP_STAT_STOPPED_LEFT = MCPT_RAMP_STAT_EVENT_STOP_L | MCPT_RAMP_STAT_STATUS_STOP_L;
// Stopped by the right input, still active.
constexpr uint32_t MCPT_RAMP_STAT_STOPPED_RIGHT = MCPT_RAMP_STAT_EVENT_STOP_R | MCPT_RAMP_STAT_STATUS_STOP_R;

// The measuring move and its two speed samples, 50 ticks apart.
constexpr int32_t MCPT_HOME_MEASURE_DISTANCE = 12500;
constexpr int32_t MCPT_HOME_MEASURE_TICKS = 250;
constexpr int32_t MCPT_HOME_FIRST_SAMPLE_AT = 247;   // countdown at the first sample (3rd tick)
constexpr int32_t MCPT_HOME_SECOND_SAMPLE_AT = 197;  // countdown at the second sample (53rd tick)

// Back-off distances as fractions of a revolution.
constexpr uint32_t MCPT_HOME_BACKOFF_SHORT = 40;  // rotation_steps / 40
constexpr uint32_t MCPT_HOME_BACKOFF_LONG = 15;   // rotation_steps / 15

// Directions of mcpt_run.
constexpr int MCPT_HOME_RUN_POSITIVE = 1;
constexpr int MCPT_HOME_RUN_NEGATIVE = 0;

// The fast speed (ResetSpeed) and the homing speed (ResetSpeedHoming), as the primitives take them.
inline uint32_t mcpt_home_fast_speed(const mcpt_dev *dev)
{
    return static_cast<uint32_t>(dev->reset_speed);
}
inline uint32_t mcpt_home_homing_speed(const mcpt_dev *dev)
{
    return static_cast<uint32_t>(dev->reset_speed_homing);
}

// The waiting states' steps are inline: every tick of every waiting state runs them, and a call
// each (with its saved registers) is a good part of what a tick costs beside its transfer.

// Moves the sequence to the state next and, for a waiting state, starts its countdown.
inline void mcpt_home_enter(mcpt_home_ctx *ctx, int32_t *state, int32_t next, int32_t countdown)
{
    *state = next;
    ctx->countdown = countdown;
}

// Counts one tick off the state's countdown. When it runs out the state becomes failed; the rest of
// the tick still runs and may enter another state instead. A countdown that is already spent
// counts as running out again, so no state can wait without end.
inline void mcpt_home_count_down(mcpt_home_ctx *ctx, int32_t *state)
{
    ctx->countdown -= 1;
    if (ctx->countdown <= 0) {
        ctx->countdown = 0;
        *state = MCPT_HOMING_FAILED;
    }
}

// DRV_STATUS bit 31, the standstill flag, also kept for the observer. An unreadable DRV_STATUS shows
// no standstill and leaves the kept flag as it was.
inline bool mcpt_home_at_standstill(mcpt_dev *dev, mcpt_home_ctx *ctx)
{
    int32_t status = 0;
    if (mcpt_slot_read(dev, MCPT_SLOT_DRV_STATUS, &status) != 0)
        return false;
    ctx->moving = status < 0 ? 0 : 1;
    return status < 0;
}

// "wait": counts down (running out marks the state failed; a state entered later in the tick
// replaces that) and reads DRV_STATUS. True when the motor is at standstill and the state may act;
// a failed read counts as no standstill, so the countdown bounds the retries.
inline bool mcpt_home_wait(mcpt_dev *dev, mcpt_home_ctx *ctx, int32_t *state)
{
    mcpt_home_count_down(ctx, state);
    return mcpt_home_at_standstill(dev, ctx);
}

// "wait or expire": as mcpt_home_wait, but also true on the tick on which the countdown runs out,
// whatever DRV_STATUS says.
inline bool mcpt_home_wait_or_expire(mcpt_dev *dev, mcpt_home_ctx *ctx, int32_t *state)
{
    mcpt_home_count_down(ctx, state);
    const bool standstill = mcpt_home_at_standstill(dev, ctx);
    return standstill || ctx->countdown == 0;
}

// Reads RAMP_STAT; false when the read failed and value is undefined.
bool mcpt_home_ramp_stat(mcpt_dev *dev, uint32_t *value);

// 1.1 times (to - from), the difference read as unsigned 32-bit, through double arithmetic,
// truncated; 2147483647 when the product reaches 2^31.
int32_t mcpt_home_search_distance(int32_t from, int32_t to);
// rotation_steps / divisor, unsigned and truncating.
int32_t mcpt_home_backoff(const mcpt_dev *dev, uint32_t divisor);

// The tick of a failed sequence: position 0, VMAX 0, so that no run or move goes on.
void mcpt_home_stop(mcpt_dev *dev);
// The axis stands on the sensor: leave it in the positive direction at the homing speed, stopping
// at once on its positive-side edge.
void mcpt_home_leave_sensor(mcpt_dev *dev);
// Approach at the homing speed toward the sensor, negative direction, stopping when it is reached.
void mcpt_home_approach(mcpt_dev *dev);
// The approach has stopped on the sensor: the latched entry point becomes position 0, then the axis
// goes on through the sensor at the homing speed. False, with nothing written, when XLATCH is
// unreadable; an unreadable XACTUAL counts as 0.
bool mcpt_home_entry_found(mcpt_dev *dev);
// The axis has left the sensor: the standstill point becomes XLATCH/2, |XLATCH/2| the sensor's
// half width and |XLATCH| its measured width, then the measuring move starts. False, with nothing
// written, when XLATCH is unreadable.
bool mcpt_home_exit_found(mcpt_dev *dev, mcpt_home_ctx *ctx);
// The measuring state's tick up to its action: counts down, takes the speed samples, reads
// DRV_STATUS. True when the measuring move has ended (standstill read).
bool mcpt_home_measuring_ended(mcpt_dev *dev, mcpt_home_ctx *ctx, int32_t *state);
// Returns to position 0 at the fast speed, scaled by the new factor. False, with nothing written,
// when XACTUAL is unreadable (the return distance would be undefined).
bool mcpt_home_return(mcpt_dev *dev);
