// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The step-loss check against the home sensor's latched position, and the decision whether a move
// must pass the sensor.
#include <climits>
#include <cstdlib>

#include "device/slots.h"
#include "device/transport.h"
#include "log/log.h"
#include "motion/position.h"
#include "motion/primitives.h"
#include "motion/turn_math.h"

namespace {
// A deviation of at most this fraction of a turn is reported only when the check before it also
// found the position out of tolerance.
constexpr int64_t SMALL_DEVIATION_DIVISOR = 180;
// Deviations beyond this many tolerances are errors; smaller ones are warnings.
constexpr int64_t ERROR_DEVIATION_FACTOR = 4;

// A failed read shows no latch event.
uint32_t read_ramp_stat(mcpt_dev *dev)
{
    int32_t value = 0;
    return mcpt_slot_read(dev, MCPT_SLOT_RAMP_STAT, &value) == 0 ? static_cast<uint32_t>(value) : 0;
}

int32_t clamp_to_int32(int64_t v)
{
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

// Distance of a latched position (0..R-1) from where the sensor edge ought to be.
int64_t sensor_distance(const mcpt_dev *dev, int64_t latched, int64_t r)
{
    if (dev->ends_joined)
        return mcpt_turn_distance(latched, dev->sensor_pos, r);  // around the turn from the sensor
    return std::llabs(static_cast<int64_t>(dev->sensor_pos) - latched);
}
}  // namespace

void mcpt_check_latch(mcpt_dev *dev)
{
    const int64_t r = dev->rotation_steps;
    if (r <= 0)
        return;  // no turn to measure the latch against
    const uint32_t ramp_stat = read_ramp_stat(dev);
    if (dev->watch.crossing_expected) {
        if ((ramp_stat & MCPT_RAMP_STAT_LATCH_EVENT) == 0)
            return;
        // The sensor was passed as expected.
        dev->watch.crossing_expected = 0;
        dev->watch.missed_triggers = 0;
    }
    if ((ramp_stat & MCPT_RAMP_STAT_LATCH_NEW) == 0)
        return;

    int32_t latch = 0;
    if (mcpt_slot_read(dev, MCPT_SLOT_XLATCH, &latch) != 0)
        return;  // no position to compare; the crossing shown by RAMP_STAT still counts
    const int64_t e = sensor_distance(dev, mcpt_wrap(latch, r), r);
    if (e == 0)
        return;

    const int64_t d = e - dev->watch.sensor_half_width;
    const int64_t m = std::llabs(d);
    const int64_t tolerance = dev->max_deviation;
    if (m <= tolerance) {
        mcpt_controller.deviation_repeat = 0;
        return;
    }
    ++mcpt_controller.deviation_repeat;
    if (mcpt_controller.deviation_repeat == 1 && m <= r / SMALL_DEVIATION_DIVISOR)
        return;

    const int priority = m > ERROR_DEVIATION_FACTOR * tolerance ? LOG_ERR : LOG_WARNING;
    mcpt_log(priority, "%s position error: %d usteps off", dev->name, clamp_to_int32(d));
    dev->failed = 1;
    mcpt_controller.deviation_repeat = 0;
}

void mcpt_arm_crossing(mcpt_dev *dev, int32_t start, int32_t target)
{
    const int64_t r = dev->rotation_steps;
    if (r <= 0)
        return;
    const int64_t s = dev->sensor_pos;
    const int64_t h2 = 2 * static_cast<int64_t>(dev->watch.sensor_half_width);

    // The start seen in the turn that begins at the sensor.
    int64_t p = start;
    if (p < s) {
        p += r * ((s - p + r - 1) / r);  // the fewest revolutions that reach s or above
    } else if (p > s + r) {
        p %= r;  // remainder with the sign of p
        if (p < s)
            p += r;
    }
    // The target seen from the same turn.
    const int64_t q = p + (static_cast<int64_t>(target) - start);

    const bool start_clear = s + h2 < p && p < s + r - h2;
    const bool target_beyond = q < s - h2 || q > s + r + h2;
    if (start_clear && target_beyond)
        dev->watch.crossing_expected = 1;
}
