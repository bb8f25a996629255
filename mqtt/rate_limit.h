// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// A bound on how often something happens: at most `burst` times in each window; the rest are
// counted, so that what was left out can be said in one line.
#pragma once

#include <cstdint>

namespace mqttbridge {

class RateLimit {
public:
    RateLimit(int burst, int64_t window_us) : burst_(burst), window_us_(window_us) {}
    // True: go ahead now. False: over the bound in this window (counted as left out).
    bool allow(int64_t now_us);
    // How many were left out since the last call, and forgets them.
    uint64_t take_left_out();
    // When the current window ends (what was left out may be said then).
    int64_t window_end_us() const { return start_us_ + window_us_; }
    int64_t window_us() const { return window_us_; }

private:
    int burst_;
    int64_t window_us_;
    int64_t start_us_ = INT64_MIN / 2;
    int used_ = 0;
    uint64_t left_out_ = 0;
};

}  // namespace mqttbridge
