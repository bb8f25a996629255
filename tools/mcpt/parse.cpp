// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "parse.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

// Strips the sign and prefix first, reads the rest as an unsigned magnitude, then applies the sign
// and the range; out is written only on success.
bool mcpt_parse_integer(const std::string &word, int64_t min, int64_t max, int64_t &out)
{
    const char *s = word.c_str();
    bool negative = false;
    if (*s == '+' || *s == '-') {
        negative = *s == '-';
        ++s;
    }
    int base = 10;
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s += 2;
    }
    // strtoull would accept its own sign and leading blanks; only digits may follow here.
    bool digits = base == 16 ? std::isxdigit(static_cast<unsigned char>(*s)) != 0 : (*s >= '0' && *s <= '9');
    // An empty word, a lone "-" or a bare "0x" ends here, with s at the terminating null.
    if (!digits)
        return false;
    // strtoull sets errno on overflow but does not clear it on success, so an old error would
    // reject a good number.
    errno = 0;
    char *end = nullptr;
    unsigned long long magnitude = std::strtoull(s, &end, base);
    if (errno != 0 || *end != '\0' || magnitude > (1ULL << 63))
        return false;
    int64_t value;
    // 2^63 fits int64_t only as a negative, and negating it after the cast would overflow, so
    // INT64_MIN is returned directly.
    if (negative)
        value = magnitude == (1ULL << 63) ? INT64_MIN : -static_cast<int64_t>(magnitude);
    else if (magnitude == (1ULL << 63))
        return false;
    else
        value = static_cast<int64_t>(magnitude);
    if (value < min || value > max)
        return false;
    out = value;
    return true;
}

bool mcpt_parse_int32(const std::string &word, int32_t &out)
{
    int64_t v;
    if (!mcpt_parse_integer(word, INT32_MIN, INT32_MAX, v))
        return false;
    out = static_cast<int32_t>(v);
    return true;
}

bool mcpt_parse_uint32(const std::string &word, uint32_t &out)
{
    // Parsing in 64 bits lets "-1" or "4294967296" fail the range check instead of wrapping.
    int64_t v;
    if (!mcpt_parse_integer(word, 0, UINT32_MAX, v))
        return false;
    out = static_cast<uint32_t>(v);
    return true;
}

bool mcpt_parse_seconds(const std::string &word, double &out)
{
    const char *s = word.c_str();
    // Keeps out signs, leading blanks, "inf" and "nan", which strtod accepts; an exponent still
    // passes, so "1e3" gives 1000.
    if (!(*s >= '0' && *s <= '9') && *s != '.')
        return false;
    errno = 0;
    char *end = nullptr;
    double v = std::strtod(s, &end);
    // A lone "." converts nothing and fails because end still points at it.
    if (errno != 0 || *end != '\0' || !(v >= 0.0) || v > 1e6)
        return false;
    out = v;
    return true;
}

int mcpt_parse_axis(const std::string &word, bool allow_all)
{
    if (word == "pan")
        return 0;
    if (word == "tilt")
        return 1;
    if (allow_all && (word == "all" || word == "both"))
        return MCPT_AXIS_ALL;
    return MCPT_AXIS_BAD;
}

// Expects 0 or 1; any non-zero value, MCPT_AXIS_ALL included, yields "tilt".
const char *mcpt_axis_word(int axis)
{
    return axis == 0 ? "pan" : "tilt";
}
