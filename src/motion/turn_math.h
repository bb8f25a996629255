// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Arithmetic within one revolution, in constant time and 64-bit intermediates, so that positions near
// the 32-bit limits neither overflow nor take a loop of many revolutions. Callers make sure that
// rotation_steps is positive before using these.
#pragma once

#include <cstdint>

// x mod r in 0..r-1 for any sign of x: the value that adding or subtracting r until it lies in range
// would reach. r > 0.
constexpr int64_t mcpt_wrap(int64_t x, int64_t r)
{
    const int64_t m = x % r;
    return m < 0 ? m + r : m;
}

// How far apart two places are around a turn of r steps, going the shorter way: 0..r/2. r > 0.
constexpr int64_t mcpt_turn_distance(int64_t a, int64_t b, int64_t r)
{
    const int64_t ahead = mcpt_wrap(a - b, r);
    return ahead > (r >> 1) ? r - ahead : ahead;
}
