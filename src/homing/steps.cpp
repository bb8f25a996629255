// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The building blocks of the homing sequence.
#include "homing/steps.h"

#include <glib.h>

#include <cstdint>

#include "device/slots.h"
#include "device/transport.h"
#include "homing/compensation.h"
#include "motion/primitives.h"

namespace {
constexpr double SEARCH_MARGIN = 1.1;          // a search goes 10 % beyond the expected distance
constexpr double SEARCH_LIMIT = 2147483648.0;  // 2^31: the first product a distance cannot hold

int32_t wrapping_sub(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
}  // namespace

bool mcpt_home_ramp_stat(mcpt_dev *dev, uint32_t *value)
{
    int32_t v = 0;
    if (mcpt_slot_read(dev, MCPT_SLOT_RAMP_STAT, &v) != 0)
        return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

int32_t mcpt_home_search_distance(int32_t from, int32_t to)
{
    const uint32_t difference = static_cast<uint32_t>(to) - static_cast<uint32_t>(from);
    const double distance = static_cast<double>(difference) * SEARCH_MARGIN;
    if (distance >= SEARCH_LIMIT)
        return INT32_MAX;
    return static_cast<int32_t>(distance);
}

int32_t mcpt_home_backoff(const mcpt_dev *dev, uint32_t divisor)
{
    return static_cast<int32_t>(static_cast<uint32_t>(dev->rotation_steps) / divisor);
}

void mcpt_home_stop(mcpt_dev *dev)
{
    mcpt_set_position(dev, 0);
    mcpt_set_vmax(dev, 0);
}

void mcpt_home_leave_sensor(mcpt_dev *dev)
{
    mcpt_slot_write(dev, MCPT_SLOT_SW_MODE, MCPT_HOME_SW_LEAVE_POSITIVE);
    mcpt_run(dev, MCPT_HOME_RUN_POSITIVE, mcpt_home_homing_speed(dev));
}

void mcpt_home_approach(mcpt_dev *dev)
{
    mcpt_slot_write(dev, MCPT_SLOT_SW_MODE, MCPT_HOME_SW_REACH_NEGATIVE);
    mcpt_run(dev, MCPT_HOME_RUN_NEGATIVE, mcpt_home_homing_speed(dev));
}

bool mcpt_home_entry_found(mcpt_dev *dev)
{
    int32_t actual = 0;  // a failed read counts as XACTUAL 0
    (void)mcpt_slot_read(dev, MCPT_SLOT_XACTUAL, &actual);
    int32_t latch = 0;
    if (mcpt_slot_read(dev, MCPT_SLOT_XLATCH, &latch) != 0)
        return false;
    mcpt_set_position(dev, wrapping_sub(actual, latch));
    mcpt_slot_write(dev, MCPT_SLOT_SW_MODE, MCPT_HOME_SW_LEAVE_NEGATIVE);
    mcpt_run(dev, MCPT_HOME_RUN_NEGATIVE, mcpt_home_homing_speed(dev));
    return true;
}

bool mcpt_home_exit_found(mcpt_dev *dev, mcpt_home_ctx *ctx)
{
    int32_t latch = 0;
    if (mcpt_slot_read(dev, MCPT_SLOT_XLATCH, &latch) != 0)
        return false;
    // latch is the exit point, about minus the sensor's width: the standstill just beyond the exit
    // is placed half a width below the entry, so that 0 ends up at the sensor's centre.
    const int32_t half = latch / 2;
    mcpt_set_position(dev, half);
    dev->watch.sensor_half_width = half < 0 ? -half : half;
    const uint32_t width = static_cast<uint32_t>(latch);
    ctx->sensor_width = latch < 0 ? 0u - width : width;
    mcpt_slot_write(dev, MCPT_SLOT_SW_MODE, MCPT_HOME_SW_MEASURE);
    mcpt_move_rel(dev, MCPT_HOME_MEASURE_DISTANCE, mcpt_home_homing_speed(dev), 0);
    return true;
}

bool mcpt_home_measuring_ended(mcpt_dev *dev, mcpt_home_ctx *ctx, int32_t *state)
{
    mcpt_home_count_down(ctx, state);
    // The samples come before the standstill test, so a move that ends on the tick of the second
    // sample still updates the factor. The tick on which the countdown runs out samples nothing.
    if (ctx->countdown == MCPT_HOME_FIRST_SAMPLE_AT) {
        mcpt_slot_read(dev, MCPT_SLOT_XACTUAL, &ctx->first_pos);
        ctx->first_time = g_get_monotonic_time();
    } else if (ctx->countdown == MCPT_HOME_SECOND_SAMPLE_AT) {
        mcpt_slot_read(dev, MCPT_SLOT_XACTUAL, &ctx->second_pos);
        ctx->second_time = g_get_monotonic_time();
        mcpt_update_compensation(dev, ctx->first_time, ctx->second_time, ctx->first_pos, ctx->second_pos);
    }
    return mcpt_home_at_standstill(dev, ctx);
}

bool mcpt_home_return(mcpt_dev *dev)
{
    int32_t actual = 0;
    if (mcpt_slot_read(dev, MCPT_SLOT_XACTUAL, &actual) != 0)
        return false;
    mcpt_slot_write(dev, MCPT_SLOT_SW_MODE, MCPT_HOME_SW_RETURN);
    mcpt_move_rel(dev, wrapping_sub(0, actual), mcpt_home_fast_speed(dev), 1);
    return true;
}
