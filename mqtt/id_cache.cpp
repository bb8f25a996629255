// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "id_cache.h"

namespace mqttbridge {

void IdCache::forget_older_than(int64_t now_us)
{
    while (!order_.empty() && now_us - order_.front().first >= memory_us_) {
        auto it = entries_.find(order_.front().second);
        // A later remember of the same id keeps its own, newer time.
        if (it != entries_.end() && it->second.at_us == order_.front().first)
            entries_.erase(it);
        order_.pop_front();
    }
}

bool IdCache::seen(const std::string &id, int64_t now_us, std::string *answer, std::string *command)
{
    forget_older_than(now_us);
    auto it = entries_.find(id);
    if (it == entries_.end())
        return false;
    *answer = it->second.answer;
    if (command != nullptr)
        *command = it->second.command;
    return true;
}

void IdCache::remember(const std::string &id, int64_t now_us, const std::string &answer, const std::string &command)
{
    forget_older_than(now_us);
    // The oldest record goes first, with its entry unless a later remember of the same id renewed it.
    while (!order_.empty() && order_.size() >= capacity_) {
        auto it = entries_.find(order_.front().second);
        if (it != entries_.end() && it->second.at_us == order_.front().first)
            entries_.erase(it);
        order_.pop_front();
    }
    entries_[id] = Entry{now_us, answer, command};
    order_.emplace_back(now_us, id);
}

void IdCache::update(const std::string &id, const std::string &answer)
{
    auto it = entries_.find(id);
    if (it != entries_.end())
        it->second.answer = answer;
}

}  // namespace mqttbridge
