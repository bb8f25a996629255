// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "rate_limit.h"

namespace mqttbridge {

// Counts events in fixed windows: one opens at the first event after the last ended, so up to
// twice the burst can pass around a boundary.
bool RateLimit::allow(int64_t now_us)
{
    if (now_us >= start_us_ + window_us_) {
        start_us_ = now_us;
        used_ = 0;
    }
    if (used_ < burst_) {
        ++used_;
        return true;
    }
    ++left_out_;
    return false;
}

uint64_t RateLimit::take_left_out()
{
    const uint64_t n = left_out_;
    left_out_ = 0;
    return n;
}

}  // namespace mqttbridge
