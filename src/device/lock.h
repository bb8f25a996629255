// Cross-process axis lock: a named semaphore per axis, polled for at most one second.
#pragma once

#include <cstdint>

#include "device/records.h"

constexpr int64_t MCPT_LOCK_TIMEOUT_US = 1000000;
constexpr int64_t MCPT_LOCK_RETRY_US = 10000;

// Takes the axis lock, or decides to go on without it; the caller goes on in every case.
void mcpt_lock(mcpt_dev *dev);
// Releases the lock when this process holds it; never raises the semaphore above 1.
void mcpt_unlock(mcpt_dev *dev);
// The timeout rule of mcpt_lock: take a stale lock over when lock_count still equals noted_count,
// otherwise warn and go on without it. Shared with the bounded blocking wait of the power modes.
void mcpt_lock_expired(mcpt_dev *dev, uint64_t noted_count);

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
