// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Reads the head's trace for how processes shared the axis locks: every register transfer must come
// from the holder of its axis's lock, except while a hold is overtaken the way the lock allows: a
// waiter that has tried for more than a second takes over a holder that has stopped working, one
// that has made no transfer on the axis for about a second (a working holder makes one at least
// every cycle of its long hold, and stamps its liveness as often).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace simtest {

struct LockEvent {
    // Killed: the process was killed (axis -1: both axes); a test that kills adds these itself.
    enum Kind { Taken, Busy, Release, Transfer, Killed } kind;
    int64_t t_us;
    int pid;
    int axis;  // lock axis: for a transfer the axis of the handle that sent it (its command byte)
};

struct Takeover {
    int axis;
    int taker;
    int holder;
    int64_t t_us;
    int64_t waited_us;  // since the taker's first failed attempt
    int64_t held_us;    // age of the overtaken hold
    int64_t idle_us;    // since the holder's last transfer on the axis (or the start of its hold)
};

struct LockReport {
    std::vector<std::string> violations;
    std::vector<Takeover> takeovers;
    int contended = 0;  // locks obtained after waiting, without a takeover
};

LockReport check_locks(const std::vector<LockEvent> &events);
// The lock and transfer events of a trace CSV written by the head.
std::vector<LockEvent> lock_events_from_csv(const std::string &path);

}  // namespace simtest
