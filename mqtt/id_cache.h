// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Commands arrive at least once (QoS 1): a motion whose id was executed in the last ten minutes is
// answered again with the event it produced and not executed twice. Only commands that were
// executed are kept, and never more than the capacity (a flood of fresh ids forgets the oldest).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>

namespace mqttbridge {

class IdCache {
public:
    static constexpr int64_t MEMORY_S = 600;
    // Ids are forgotten this long after they were first seen; the clock is in microseconds.
    explicit IdCache(int64_t memory_us = MEMORY_S * 1000000, size_t capacity = 10000)
        : memory_us_(memory_us), capacity_(capacity)
    {
    }

    // True when `id` was seen within the memory at time now_us; *answer is what was recorded for it,
    // *command what the command was (to tell a repeat from a reuse of the id).
    bool seen(const std::string &id, int64_t now_us, std::string *answer, std::string *command = nullptr);
    // Records `id` as executed at now_us, with the answer to repeat when it comes again.
    void remember(const std::string &id, int64_t now_us, const std::string &answer, const std::string &command = "");
    // Replaces the answer of an id remembered before (the event that ended its move).
    void update(const std::string &id, const std::string &answer);
    // Forgets an id (its command was refused and did nothing: the same id may come again).
    void forget(const std::string &id) { entries_.erase(id); }
    size_t size() const { return entries_.size(); }
    // The records kept in the order of remembering (an id forgotten early may still have one until
    // its time comes); bounded by the capacity too.
    size_t records() const { return order_.size(); }

private:
    void forget_older_than(int64_t now_us);
    struct Entry {
        int64_t at_us;
        std::string answer, command;
    };
    int64_t memory_us_;
    size_t capacity_;  // a flood of new ids forgets the oldest rather than growing without bound
    std::map<std::string, Entry> entries_;
    std::deque<std::pair<int64_t, std::string>> order_;  // ids by the time they were remembered
};

}  // namespace mqttbridge
