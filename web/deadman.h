// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The dead-man of a drive: while an axis is driven from a page, the page sends heartbeats; when none
// came for the timeout (a closed tab, a lost network, a sleeping laptop) the drive is stopped. The
// clock is given, so that the rule is tested without waiting.
#pragma once

#include <cstdint>

namespace web {

class DeadMan {
public:
    static constexpr int64_t TIMEOUT_US = 500000;

    explicit DeadMan(int64_t timeout_us = TIMEOUT_US) : timeout_us_(timeout_us) {}
    // A drive starts (or goes on): it is held from now on.
    void hold(int64_t now_us)
    {
        held_ = true;
        last_us_ = now_us;
    }
    // A heartbeat: counts only while a drive is held.
    void beat(int64_t now_us)
    {
        if (held_)
            last_us_ = now_us;
    }
    // The drive has ended by itself (released, stopped).
    void release() { held_ = false; }
    bool held() const { return held_; }
    // True once, when a held drive has had no heartbeat for the timeout: it is then released.
    bool expire(int64_t now_us)
    {
        if (!held_ || now_us - last_us_ < timeout_us_)
            return false;
        held_ = false;
        return true;
    }

private:
    int64_t timeout_us_;
    bool held_ = false;
    int64_t last_us_ = 0;
};

}  // namespace web
