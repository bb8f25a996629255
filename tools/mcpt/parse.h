// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Parsing of command-line words: numbers, axis names, direction letters.
#pragma once

#include <cstdint>
#include <string>

// Decimal, or hexadecimal with a 0x prefix; an optional sign; nothing else in the word. Leading
// zeros are decimal (no octal surprise). Returns false when the word is not such a number or lies
// outside [min, max].
bool mcpt_parse_integer(const std::string &word, int64_t min, int64_t max, int64_t &out);
bool mcpt_parse_int32(const std::string &word, int32_t &out);
bool mcpt_parse_uint32(const std::string &word, uint32_t &out);

// A non-negative number of seconds with an optional fraction ("2", "0.5").
bool mcpt_parse_seconds(const std::string &word, double &out);

// Axis selection: "pan" 0, "tilt" 1, "all" (or "both") -1 where allowed.
enum { MCPT_AXIS_ALL = -1, MCPT_AXIS_BAD = -2 };
int mcpt_parse_axis(const std::string &word, bool allow_all);
const char *mcpt_axis_word(int axis);
