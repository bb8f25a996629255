// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// How many discovery answers go out: a token bucket per source address and one for all, so that a
// small probe cannot be turned into a flood of larger answers at one address (its own, or a forged
// one) or at many.
#pragma once

#include <glib.h>

#include <map>
#include <string>

namespace onvif {

class AnswerRate {
public:
    struct Bucket {
        double tokens;
        gint64 at_us;
    };
    // burst answers at once, then rate a second; sources: how many addresses are remembered.
    AnswerRate(double per_source_burst = 16, double per_source_rate = 4, double total_burst = 128,
               double total_rate = 64, size_t sources = 4096);

    // True when an answer to `source` may go out at now_us (monotonic), and counts it.
    bool allow(const std::string &source, gint64 now_us);

private:
    bool take(Bucket &b, double burst, double rate, gint64 now_us);

    double burst_, rate_, total_burst_, total_rate_;
    size_t sources_;
    Bucket total_;
    std::map<std::string, Bucket> by_source_;
};

}  // namespace onvif
