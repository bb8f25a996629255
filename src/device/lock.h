// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Cross-process axis lock: a named semaphore per axis, polled for one second, and longer while its
// holder shows that it is alive and working.
#pragma once

#include <glib.h>

#include "device/records.h"

// Takes the axis lock, or decides to go on without it; the caller goes on in every case.
void mcpt_lock(mcpt_dev *dev);
// Releases the lock when this process holds it; never raises the semaphore above 1. A release
// ends any long hold: the liveness stamp is cleared first.
void mcpt_unlock(mcpt_dev *dev);
// The lock wait of the limited power mode: adds 1 to the shared lock_count, then waits for the axis
// semaphore as long as mcpt_lock would: one second, and beyond it for as long as the holder keeps
// its liveness stamp fresh, up to the live-hold bound. When the wait is over the stale-lock rule of
// mcpt_lock applies, measured against the count after this call's own increment. Any other failure
// is logged and the caller goes on without the lock. Released with mcpt_unlock.
void mcpt_lock_blocking(mcpt_dev *dev);

// Liveness stamp of a long hold (homing, the limited mode's standstill wait): the holder refreshes it
// with a monotonic clock reading it has at hand, at least every 100 ms while the hold lasts. Only
// the holder of the lock writes it; short calls need none.
void mcpt_lock_alive(mcpt_dev *dev, gint64 now_us);

// Holds an axis lock for one scope: mcpt_lock on construction, mcpt_unlock on every way out.
class mcpt_axis_lock {
public:
    explicit mcpt_axis_lock(mcpt_dev *dev) : dev_(dev) { mcpt_lock(dev_); }
    ~mcpt_axis_lock() { mcpt_unlock(dev_); }
    mcpt_axis_lock(const mcpt_axis_lock &) = delete;
    mcpt_axis_lock &operator=(const mcpt_axis_lock &) = delete;

private:
    mcpt_dev *dev_;
};
