// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "mcpt_client/axis_geometry.h"

#include <algorithm>
#include <cmath>

#include "mcpt.h"

namespace mcpt_client {

namespace {
int32_t to_int32(double v)
{
    return static_cast<int32_t>(std::llround(std::clamp(v, -2147483647.0, 2147483647.0)));
}

double travel(const AxisGeometry &g)
{
    return static_cast<double>(g.max_position) - g.min_position;
}

// Returns false so that a check can end with it; why may be null when the caller wants no reason.
bool refuse(std::string *why, const std::string &text)
{
    if (why != nullptr)
        *why = text;
    return false;
}
}  // namespace

int64_t degrees_to_steps(double degrees, int32_t rotation_steps)
{
    double steps = std::nearbyint(degrees * rotation_steps / 360.0);
    // Written as a negation so that NaN fails it too and gives INT64_MIN. Within 9.0e15 a double
    // still holds each whole number exactly.
    if (!(steps > -9.0e15 && steps < 9.0e15))
        return steps > 0 ? INT64_MAX : INT64_MIN;
    return static_cast<int64_t>(steps);
}

double steps_to_degrees(int64_t steps, int32_t rotation_steps)
{
    return rotation_steps > 0 ? static_cast<double>(steps) * 360.0 / rotation_steps : 0.0;
}

// On false *position is left as it was. The travel is not tested here; check_position() does that.
bool degrees_to_position(const AxisGeometry &g, double degrees, int32_t *position)
{
    if (g.rotation_steps <= 0 || !std::isfinite(degrees) || std::fabs(degrees) > 1e6)
        return false;
    double p = std::round(degrees * g.rotation_steps / 360.0);
    if (g.ends_joined) {
        // Brings the target into one turn: with 36000 steps, 370 degrees are 37000 and become
        // 1000, and -90 degrees are -9000 and become 27000.
        p = std::fmod(p, g.rotation_steps);
        if (p < 0)
            p += g.rotation_steps;
    }
    if (p < INT32_MIN || p > INT32_MAX)
        return false;
    *position = static_cast<int32_t>(p);
    return true;
}

double position_to_degrees(const AxisGeometry &g, int32_t position)
{
    if (g.rotation_steps <= 0)
        return 0.0;
    const double degrees = position * 360.0 / g.rotation_steps;
    if (!g.ends_joined)
        return degrees;
    // A turn of an axis with joined ends is shown as 0..360, wherever its counter stands.
    const double turn = std::fmod(degrees, 360.0);
    return turn < 0 ? turn + 360.0 : turn;
}

double position_to_space(const AxisGeometry &g, int32_t position)
{
    if (g.ends_joined) {
        if (g.rotation_steps <= 0)
            return 0.0;
        const double half = g.rotation_steps / 2.0;
        const int64_t r = g.rotation_steps;
        // Adding r makes the remainder of a negative position positive. Past half a turn the
        // result then counts backwards: 27000 of 36000 is -9000, hence -0.5.
        const int64_t p = ((static_cast<int64_t>(position) % r) + r) % r;
        const double s = static_cast<double>(p) > half ? static_cast<double>(p - r) : static_cast<double>(p);
        return std::clamp(s / half, -1.0, 1.0);
    }
    if (travel(g) <= 0)
        return 0.0;
    return std::clamp(2.0 * (position - g.min_position) / travel(g) - 1.0, -1.0, 1.0);
}

// The inverse of position_to_space(). With joined ends x wraps, and -1 and 1 both give the half
// turn; otherwise the result stays in the travel and 0 is its middle.
int32_t space_to_position(const AxisGeometry &g, double x)
{
    if (g.ends_joined) {
        if (g.rotation_steps <= 0)
            return 0;
        const int64_t r = g.rotation_steps;
        const int64_t s = std::llround(x * (g.rotation_steps / 2.0));
        return static_cast<int32_t>(((s % r) + r) % r);
    }
    return clamp_to_travel(g, g.min_position + std::llround((x + 1.0) / 2.0 * travel(g)));
}

// A dx of 1 is half the range, because the space from -1 to 1 is two units wide. The travel's ends
// are not applied here.
int32_t translation_steps(const AxisGeometry &g, double dx)
{
    const double span = g.ends_joined ? g.rotation_steps / 2.0 : travel(g) / 2.0;
    return to_int32(dx * span);
}

// A dx of 1 reaches from the middle to the edge of the view: 0.5 with 60 degrees is 15 degrees, or
// 1500 of 36000 steps.
int32_t fov_steps(const AxisGeometry &g, double dx, double fov_degrees)
{
    return to_int32(dx * (fov_degrees / 2.0) / 360.0 * g.rotation_steps);
}

// Takes 64 bits so that a sum beyond 32 bits is limited instead of wrapping. min_position must not
// exceed max_position.
int32_t clamp_to_travel(const AxisGeometry &g, int64_t target)
{
    return static_cast<int32_t>(std::clamp<int64_t>(target, g.min_position, g.max_position));
}

uint32_t speed_steps(const AxisGeometry &g, double speed)
{
    const double v = std::clamp(speed, 0.0, 1.0) * g.max_speed;
    // Never below 1, the slowest speed that check_speed() accepts.
    return std::max<uint32_t>(1, static_cast<uint32_t>(std::llround(v)));
}

int32_t velocity_steps(const AxisGeometry &g, double velocity)
{
    const double v = std::clamp(velocity, -1.0, 1.0) * g.max_speed;
    int32_t s = to_int32(v);
    // A slow velocity must not round to a stop: 0.0001 of 4000 is 0.4 and would be 0, but gives 1.
    if (s == 0 && velocity != 0.0)
        s = velocity > 0 ? 1 : -1;
    return s;
}

int64_t lowest_position(const AxisGeometry &g)
{
    return g.ends_joined ? 0 : g.min_position;
}

int64_t highest_position(const AxisGeometry &g)
{
    return g.ends_joined ? int64_t{g.rotation_steps} - 1 : g.max_position;
}

int64_t longest_distance(const AxisGeometry &g)
{
    // Zero means that no limit is known, as when the service lacks the property. The fallback is
    // kept to what the 32-bit distance of MoveBy can carry.
    if (g.max_distance != 0)
        return g.max_distance;
    return std::min<int64_t>(MAX_MOVE_TURNS * g.rotation_steps, INT32_MAX);
}

bool power_modes_valid(int64_t modes)
{
    const int64_t all = MCPT_POWER_DEFAULT | MCPT_POWER_LIMITED | MCPT_POWER_MAX;
    return modes > 0 && (modes & ~all) == 0;
}

// Like the other checks it takes 64 bits, so that a number too large for the call is refused
// before it is cut to 32 bits.
bool check_position(const AxisGeometry &g, int64_t position, std::string *why)
{
    if (position >= lowest_position(g) && position <= highest_position(g))
        return true;
    return refuse(why, "the position " + std::to_string(position) + " is outside " +
                           std::to_string(lowest_position(g)) + ".." + std::to_string(highest_position(g)));
}

bool check_distance(const AxisGeometry &g, int64_t distance, std::string *why)
{
    if (distance >= -longest_distance(g) && distance <= longest_distance(g))
        return true;
    return refuse(why, "the distance " + std::to_string(distance) + " is longer than " +
                           std::to_string(longest_distance(g)) + " either way");
}

bool check_speed(const AxisGeometry &g, int64_t speed, std::string *why)
{
    if (speed >= 1 && speed <= g.max_speed)
        return true;
    return refuse(why, "the speed " + std::to_string(speed) + " is outside 1.." + std::to_string(g.max_speed));
}

// The sign is the direction, so the limit applies to the magnitude.
bool check_run_speed(const AxisGeometry &g, int64_t speed, std::string *why)
{
    if (speed == 0)
        return refuse(why, "the speed 0 does not run: stop instead");
    const int64_t magnitude = speed < 0 ? -speed : speed;
    if (magnitude <= g.max_speed)
        return true;
    return refuse(why, "the speed " + std::to_string(speed) + " is faster than " + std::to_string(g.max_speed) +
                           " either way");
}

}  // namespace mcpt_client
