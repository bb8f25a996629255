// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "answer_rate.h"

#include <algorithm>

namespace onvif {

// Lets an answer out only when both the source's bucket and the shared one hold a whole token.
// Buckets refill lazily, from the time since they were last tried, and the map of sources is
// pruned only when a new source finds it full.
AnswerRate::AnswerRate(double per_source_burst, double per_source_rate, double total_burst, double total_rate,
                       size_t sources)
    : burst_(per_source_burst), rate_(per_source_rate), total_burst_(total_burst), total_rate_(total_rate),
      sources_(sources), total_{total_burst, 0}
{
}

bool AnswerRate::take(Bucket &b, double burst, double rate, gint64 now_us)
{
    // An at_us of 0 marks a bucket not tried yet, which starts full. At rate 4, 250 ms bring back
    // one token.
    if (b.at_us != 0)
        b.tokens = std::min(burst, b.tokens + rate * static_cast<double>(now_us - b.at_us) / G_USEC_PER_SEC);
    b.at_us = now_us;
    if (b.tokens < 1)
        return false;
    b.tokens -= 1;
    return true;
}

bool AnswerRate::allow(const std::string &source, gint64 now_us)
{
    auto it = by_source_.find(source);
    if (it == by_source_.end()) {
        if (by_source_.size() >= sources_) {
            // Full: forget the sources whose buckets have filled up again (they are as new).
            const gint64 refilled = now_us - static_cast<gint64>(burst_ / rate_ * G_USEC_PER_SEC);
            // With burst 16 and rate 4, a bucket left alone for over 4 s is full.
            for (auto i = by_source_.begin(); i != by_source_.end();)
                i = i->second.at_us < refilled ? by_source_.erase(i) : std::next(i);
            if (by_source_.size() >= sources_)
                return false;
        }
        it = by_source_.emplace(source, Bucket{burst_, 0}).first;
    }
    Bucket before = it->second;
    // The source goes first, so one over its own bound takes nothing from the shared bucket.
    if (!take(it->second, burst_, rate_, now_us))
        return false;
    if (!take(total_, total_burst_, total_rate_, now_us)) {
        it->second = before;  // not answered: not counted against the source
        return false;
    }
    return true;
}

}  // namespace onvif
