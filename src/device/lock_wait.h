// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The waits behind the axis lock, shared by mcpt_lock and the limited mode's blocking wait (and
// their tests): the time bounds, a waiter's view of the holder's liveness stamp, and the takeover of
// a stale hold. Nothing outside device/ needs them.
#pragma once

#include <glib.h>

#include <cstdint>

#include "device/records.h"

constexpr int64_t MCPT_LOCK_TIMEOUT_US = 1000000;
constexpr int64_t MCPT_LOCK_RETRY_US = 10000;
// How long a waiter lets a holder that keeps showing signs of life keep the lock: well above the
// longest legitimate hold (homing: at most 3202 cycles of 10 ms plus their transfers, about 35 s).
constexpr int64_t MCPT_LOCK_LIVE_HOLD_US = 60000000;

// A waiter's view of the holder it waits for. The wait is over one second after the later of its
// start and the holder's newest liveness stamp, and at the latest MCPT_LOCK_LIVE_HOLD_US after its
// start; a holder that records nothing is thus waited for one second.
// A waiter that finds no stamp marks the hold it meets with a fresh clock reading of its own and
// gives it a second from there: every release clears the word, and so does every process that takes
// the semaphore, so a mark that stays for a second shows a hold that has neither ended nor shown
// life, while a run of short holds (each clearing the mark, each marked anew and given its own
// second) never looks like one stale hold. Other waiters read a mark as a stamp.
struct mcpt_lock_waiter {
    gint64 start;
    gint64 deadline;
    uint32_t seen;  // the shared word as this waiter last saw (or marked) it; 0 before the first look
    uint32_t mark;  // the mark this waiter set last, 0 for none
};
mcpt_lock_waiter mcpt_lock_wait_begin(gint64 start_us);
// Right after the semaphore was taken: clears a word that the hold before left behind, so that a
// waiter's view of this hold starts with it.
void mcpt_lock_taken(mcpt_dev *dev);
// Takes note of the shared stamp at the clock reading now_us; true when the wait is over.
bool mcpt_lock_wait_over(mcpt_dev *dev, mcpt_lock_waiter *waiter, gint64 now_us);
// When a wait is over, claims the takeover for this waiter alone: the word it saw is replaced by a
// fresh stamp, so that every other waiter of the same stale hold sees the lock alive again and waits
// on. False when another waiter claimed it first, or the holder showed life meanwhile.
bool mcpt_lock_claim(mcpt_dev *dev, mcpt_lock_waiter *waiter, gint64 now_us);
// The end of a wait that a waiter claimed (mcpt_lock_claim). A holder that stopped working (no
// sign of life for a second) is taken over: the claim made this waiter the only one to do so, so it
// proceeds as the holder and its unlock will post. A wait that ran to MCPT_LOCK_LIVE_HOLD_US met a
// holder still showing life: then the counter rule applies, take over when lock_count still equals
// noted_count, otherwise warn and go on without the lock.
void mcpt_lock_expired(mcpt_dev *dev, uint64_t noted_count, const mcpt_lock_waiter &waiter);
