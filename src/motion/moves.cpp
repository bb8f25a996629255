// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The move commands: by a distance, to a place within the turn, continuously, and the stop.
// Each clears its supervision flags, then holds the axis lock for all of its register accesses.

#include "device/lock.h"
#include "device/slots.h"
#include "device/transport.h"
#include "log/log.h"
#include "motion/position.h"
#include "motion/primitives.h"

namespace {
// Slower moves are not supervised for a sensor crossing: the latch is not reliable at a crawl.
constexpr uint32_t MIN_SUPERVISED_SPEED = 21;
constexpr char LETTER_POSITIVE = 'p';
constexpr char LETTER_NEGATIVE = 'n';

int fail(const char *step)
{
    mcpt_log(LOG_ERR, "%s", step);
    return MCPT_ERR_REGISTER;
}

void clear_move_flags(mcpt_dev *dev)
{
    dev->watch.crossing_expected = 0;
    dev->watch.move_started = 0;
    dev->watch.motion_seen = 0;
}

// A target of a bounded axis lies within its travel limits; an axis with joined ends takes any
// target, counted as the controller counts (modulo 2^32).
int32_t limit_target(const mcpt_dev *dev, int64_t target)
{
    if (!dev->ends_joined) {
        if (target > dev->max_pos)
            return dev->max_pos;
        if (target < dev->min_pos)
            return dev->min_pos;
    }
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(target)));
}

// The common start of both positioning commands: positioning mode, the speed, and where the motor is.
int begin_positioning(mcpt_dev *dev, uint32_t speed, int32_t *x)
{
    if (mcpt_slot_write(dev, MCPT_SLOT_RAMPMODE, MCPT_RAMPMODE_POSITION) != 0)
        return fail("Failed to set rampmode");
    if (mcpt_set_speed(dev, speed) != 0)
        return fail("Failed to set move speed");
    if (mcpt_slot_read(dev, MCPT_SLOT_XACTUAL, x) != 0)
        return fail("Failed to get motor position");
    return MCPT_OK;
}

// The common end of both positioning commands, from the switch mode on.
int start_positioning(mcpt_dev *dev, int32_t x, int32_t target, int direction, uint32_t speed)
{
    if (mcpt_set_switch_mode(dev, direction) != 0)
        return fail("Failed to start motor movement");
    if (speed >= MIN_SUPERVISED_SPEED && target != x)
        mcpt_arm_crossing(dev, x, target);
    if (mcpt_slot_write(dev, MCPT_SLOT_XTARGET, target) != 0)
        return fail("Failed to set motor target destination");
    dev->watch.move_started = 1;
    return MCPT_OK;
}

// Where the destination d (0..R-1 in raw coordinates) lies relative to step s of the current turn:
// in the next or the previous turn when a direction letter asks for it or the way across the end of
// the turn is shorter. Compared unsigned; the result may be below 0 or at R and above.
int64_t place_in_turn(const mcpt_dev *dev, uint32_t d, uint32_t s, char letter)
{
    const int64_t r = dev->rotation_steps;
    const uint32_t half = static_cast<uint32_t>(r) >> 1;
    const int64_t dest = d;
    if (letter == LETTER_POSITIVE)
        return d < s ? dest + r : dest;
    if (letter == LETTER_NEGATIVE)
        return d > s ? dest - r : dest;
    if (!dev->ends_joined)
        return dest;
    if (d > s && d - s > half)
        return dest - r;
    if (d <= s && s - d > half)
        return dest + r;
    return dest;  // exactly half a turn away: reached without passing the end of the turn
}
}  // namespace

extern "C" int mcpt_move_dist(mcpt_dev *dev, int32_t distance, uint32_t speed)
{
    if (!mcpt_handle_valid(dev))
        return MCPT_ERR_INVALID;
    clear_move_flags(dev);
    mcpt_axis_lock lock(dev);

    int32_t x = 0;
    if (const int rc = begin_positioning(dev, speed, &x); rc != MCPT_OK)
        return rc;

    const int64_t raw_distance = dev->flip_coord ? -static_cast<int64_t>(distance) : distance;
    const int32_t target = limit_target(dev, x + raw_distance);
    const int direction = raw_distance < 0 ? -1 : 1;
    return start_positioning(dev, x, target, direction, speed);
}

extern "C" int mcpt_move_dest(mcpt_dev *dev, int32_t destination, uint32_t speed, char letter)
{
    if (!mcpt_handle_valid(dev))
        return MCPT_ERR_INVALID;
    // A place outside the turn (negative ones included, compared unsigned) would send the motor up
    // to 2^31 microsteps away: refused before anything is touched.
    if (dev->rotation_steps > 0 && static_cast<uint32_t>(destination) >= static_cast<uint32_t>(dev->rotation_steps))
        return MCPT_ERR_INVALID;
    clear_move_flags(dev);
    // Host coordinates run the other way on a flipped axis: mirror the place and the direction.
    uint32_t d = static_cast<uint32_t>(destination);
    if (dev->flip_coord) {
        d = static_cast<uint32_t>(dev->rotation_steps) - d;
        if (letter == LETTER_POSITIVE)
            letter = LETTER_NEGATIVE;
        else if (letter == LETTER_NEGATIVE)
            letter = LETTER_POSITIVE;
    }
    mcpt_axis_lock lock(dev);

    int32_t x = 0;
    if (const int rc = begin_positioning(dev, speed, &x); rc != MCPT_OK)
        return rc;
    int32_t turns = 0;
    int32_t steps = 0;
    if (mcpt_read_turns(dev, &turns, &steps) != 0)
        return fail("Failed to get position");

    const int64_t placed = place_in_turn(dev, d, static_cast<uint32_t>(steps), letter);
    const int64_t wanted = static_cast<int64_t>(turns) * dev->rotation_steps + placed;
    // Taken before clamping; staying put counts as negative.
    const int direction = wanted - x <= 0 ? -1 : 1;
    return start_positioning(dev, x, limit_target(dev, wanted), direction, speed);
}

extern "C" int mcpt_move_cont(mcpt_dev *dev, int32_t speed)
{
    if (!mcpt_handle_valid(dev))
        return MCPT_ERR_INVALID;
    clear_move_flags(dev);
    if (speed == 0) {
        mcpt_log(LOG_ERR, "MOVE_CONT undefined @ 0 ustep/s");
        return MCPT_OK;
    }
    const int64_t raw_speed = dev->flip_coord ? -static_cast<int64_t>(speed) : speed;
    const bool positive = raw_speed > 0;
    const int32_t mode = positive ? MCPT_RAMPMODE_VELOCITY_POS : MCPT_RAMPMODE_VELOCITY_NEG;
    const int direction = positive ? 1 : -1;
    const uint32_t magnitude = static_cast<uint32_t>(positive ? raw_speed : -raw_speed);
    mcpt_axis_lock lock(dev);

    if (mcpt_set_speed(dev, magnitude) != 0)
        return fail("Failed to set move speed");
    if (mcpt_set_switch_mode(dev, direction) != 0)
        return fail("Failed to start motor movement");
    if (mcpt_slot_write(dev, MCPT_SLOT_RAMPMODE, mode) != 0)
        return fail("Failed to set rampmode");
    return MCPT_OK;
}

extern "C" int mcpt_move_stop(mcpt_dev *dev)
{
    if (!mcpt_handle_valid(dev))
        return MCPT_ERR_INVALID;
    dev->watch.crossing_expected = 0;
    mcpt_axis_lock lock(dev);
    // VMAX 0 halts the motor in either ramp mode; RAMPMODE and XTARGET stay as they are.
    if (mcpt_set_vmax(dev, 0) != 0)
        return fail("Failed to stop motor movement");
    return MCPT_OK;
}
