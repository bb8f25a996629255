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

double travel(const AxisGeometry &g) { return static_cast<double>(g.max_position) - g.min_position; }
}  // namespace

double position_to_space(const AxisGeometry &g, int32_t position)
{
    if (g.ends_joined) {
        if (g.rotation_steps <= 0)
            return 0.0;
        double half = g.rotation_steps / 2.0;
        int64_t r = g.rotation_steps;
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
    if (s == 0 && velocity != 0.0)
        s = velocity > 0 ? 1 : -1;
    return s;
}

namespace {
bool digit(char c) { return c >= '0' && c <= '9'; }

// The digits from p on; their count.
size_t digits(const char *&p)
{
    const char *start = p;
    while (digit(*p))
        ++p;
    return static_cast<size_t>(p - start);
}

// The value's text after the schema's whitespace facet "collapse": without the white space around
// it (a number or a duration has none inside).
std::string collapsed(const std::string &text)
{
    size_t b = text.find_first_not_of(" \t\r\n"), e = text.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? "" : text.substr(b, e - b + 1);
}

// The lexical form of xs:float and xs:double without INF and NaN (a position, a speed or a
// velocity is finite): [+-] (d+[.d*] | .d+) [(e|E)[+-]d+]. Nothing else (no hexadecimal floats,
// no "infinity").
bool decimal_or_float(const char *p)
{
    if (*p == '+' || *p == '-')
        ++p;
    size_t whole = digits(p), fraction = 0;
    if (*p == '.') {
        ++p;
        fraction = digits(p);
    }
    if (whole + fraction == 0)
        return false;
    if (*p == 'e' || *p == 'E') {
        ++p;
        if (*p == '+' || *p == '-')
            ++p;
        if (digits(p) == 0)
            return false;
    }
    return *p == '\0';
}
}  // namespace

bool parse_number(const std::string &text, double *value)
{
    const std::string t = collapsed(text);
    if (!decimal_or_float(t.c_str()))
        return false;
    double v = g_ascii_strtod(t.c_str(), nullptr);
    if (!std::isfinite(v))
        return false;
    *value = v;
    return true;
}

bool parse_duration_ms(const std::string &text, int64_t *ms)
{
    // xs:duration without years and months (meaningless for a move's timeout) and without a sign
    // (a timeout is never negative): P[nD][T[nH][nM][n[.n]S]], each part at most once and in this
    // order, at least one part, and a T only before a time part. Whole numbers but for seconds.
    struct Part {
        char unit;
        bool in_time;
        double seconds;
    };
    static const Part parts[] = {{'D', false, 86400.0}, {'H', true, 3600.0}, {'M', true, 60.0}, {'S', true, 1.0}};
    const std::string t = collapsed(text);
    const char *p = t.c_str();
    if (*p++ != 'P')
        return false;
    double total = 0;
    bool in_time = false, any = false, any_in_time = false;
    size_t next = 0;  // the first part still allowed
    while (*p != '\0') {
        if (*p == 'T') {
            if (in_time)
                return false;
            in_time = true;
            ++p;
            continue;
        }
        const char *number = p;
        if (digits(p) == 0)
            return false;
        bool fraction = false;
        if (*p == '.') {
            ++p;
            if (digits(p) == 0)
                return false;
            fraction = true;
        }
        size_t i = next;
        while (i < sizeof parts / sizeof parts[0] && (parts[i].unit != *p || parts[i].in_time != in_time))
            ++i;
        if (i == sizeof parts / sizeof parts[0] || (fraction && parts[i].unit != 'S'))
            return false;
        total += g_ascii_strtod(std::string(number, p).c_str(), nullptr) * parts[i].seconds;
        next = i + 1;
        any = true;
        any_in_time = any_in_time || in_time;
        ++p;
    }
    if (!any || (in_time && !any_in_time) || total > 1e9)
        return false;
    *ms = static_cast<int64_t>(std::llround(total * 1000.0));
    return true;
}

}  // namespace onvif
