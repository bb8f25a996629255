// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "ptz_spaces.h"

#include <glib.h>

#include <cmath>

namespace onvif {

namespace {
bool digit(char c)
{
    return c >= '0' && c <= '9';
}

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
