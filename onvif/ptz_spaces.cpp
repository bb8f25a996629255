/*
 * Converts between the head's microsteps and the -1..1 or 0..1 numbers of requests, and parses the
 * numbers and durations those requests carry as text. The conversions are pure functions of an
 * AxisGeometry and branch on ends_joined: a joined axis wraps modulo its rotation, a bounded one
 * is scaled over its travel. Results are clamped or saturated before they are narrowed to 32 bits.
 */
#include "ptz_spaces.h"

#include <glib.h>

#include <algorithm>
#include <cmath>

namespace onvif {

namespace {
int32_t to_int32(double v)
{
    return static_cast<int32_t>(std::llround(std::clamp(v, -2147483647.0, 2147483647.0)));
}

// Widened before subtracting, so limits at opposite ends of the int32 range do not overflow.
double travel(const AxisGeometry &g) { return static_cast<double>(g.max_position) - g.min_position; }
}  // namespace

double position_to_space(const AxisGeometry &g, int32_t position)
{
    if (g.ends_joined) {
        if (g.rotation_steps <= 0)
            return 0.0;
        double half = g.rotation_steps / 2.0;
        int64_t r = g.rotation_steps;
        // The second modulo makes negative remainders positive. With R = 1000, position -250 gives
        // p = 750, which lies past half and becomes -250, so x = -0.5.
        int64_t p = ((static_cast<int64_t>(position) % r) + r) % r;
        double s = static_cast<double>(p) > half ? static_cast<double>(p - r) : static_cast<double>(p);
        return std::clamp(s / half, -1.0, 1.0);
    }
    if (travel(g) <= 0)
        return 0.0;
    return std::clamp(2.0 * (position - g.min_position) / travel(g) - 1.0, -1.0, 1.0);
}

int32_t space_to_position(const AxisGeometry &g, double x)
{
    if (g.ends_joined) {
        if (g.rotation_steps <= 0)
            return 0;
        int64_t r = g.rotation_steps;
        // Both -1 and 1 land on the same step, R/2 for an even R, which position_to_space reads
        // back as 1.
        int64_t s = std::llround(x * (g.rotation_steps / 2.0));
        return static_cast<int32_t>(((s % r) + r) % r);
    }
    return clamp_to_travel(g, g.min_position + std::llround((x + 1.0) / 2.0 * travel(g)));
}

int32_t translation_steps(const AxisGeometry &g, double dx)
{
    double span = g.ends_joined ? g.rotation_steps / 2.0 : travel(g) / 2.0;
    return to_int32(dx * span);
}

int32_t fov_steps(const AxisGeometry &g, double dx, double fov_degrees)
{
    // For example, dx = 1 with 60 degrees and 36000 steps a turn gives 30/360 of a turn, 3000
    // steps.
    return to_int32(dx * (fov_degrees / 2.0) / 360.0 * g.rotation_steps);
}

int32_t clamp_to_travel(const AxisGeometry &g, int64_t target)
{
    return static_cast<int32_t>(std::clamp<int64_t>(target, g.min_position, g.max_position));
}

uint32_t speed_steps(const AxisGeometry &g, double speed)
{
    double v = std::clamp(speed, 0.0, 1.0) * g.max_speed;
    return std::max<uint32_t>(1, static_cast<uint32_t>(std::llround(v)));
}

int32_t velocity_steps(const AxisGeometry &g, double velocity)
{
    double v = std::clamp(velocity, -1.0, 1.0) * g.max_speed;
    int32_t s = to_int32(v);
    // A small velocity keeps its direction instead of rounding to a standstill; only an exact 0
    // stays 0.
    if (s == 0 && velocity != 0.0)
        s = velocity > 0 ? 1 : -1;
    return s;
}

bool parse_number(const std::string &text, double *value)
{
    if (text.empty())
        return false;
    char *end = nullptr;
    double v = g_ascii_strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0' || !std::isfinite(v))
        return false;
    *value = v;
    return true;
}

bool parse_duration_ms(const std::string &text, int64_t *ms)
{
    // P[nD]T[nH][nM][n[.f]S] or P[nD]; years and months are meaningless for a move's timeout.
    const char *p = text.c_str();
    if (*p++ != 'P')
        return false;
    double total = 0;
    bool in_time = false, any = false;
    while (*p != '\0') {
        if (*p == 'T') {
            if (in_time)
                return false;
            in_time = true;
            ++p;
            continue;
        }
        char *end = nullptr;
        double n = g_ascii_strtod(p, &end);
        // Without a number there is no progress, so a bare designator ends the parse here.
        if (end == p || !std::isfinite(n) || n < 0)
            return false;
        double unit;
        switch (*end) {
        case 'D': unit = in_time ? -1 : 86400.0; break;
        case 'H': unit = in_time ? 3600.0 : -1; break;
        case 'M': unit = in_time ? 60.0 : -1; break;
        case 'S': unit = in_time ? 1.0 : -1; break;
        default: unit = -1;
        }
        // A negative unit marks a designator on the wrong side of T, an unknown one or a missing
        // one. "PT5" stops here, before p could step past the terminator.
        if (unit < 0)
            return false;
        total += n * unit;
        any = true;
        p = end + 1;
    }
    // "P" and "PT" hold no component and are refused. PT1M30.5S sums to 90.5 and yields 90500.
    if (!any || total > 1e9)
        return false;
    *ms = static_cast<int64_t>(std::llround(total * 1000.0));
    return true;
}

}  // namespace onvif
