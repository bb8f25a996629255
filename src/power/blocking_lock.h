// The lock wait of the limited power mode: announced through lock_count, blocking, but bounded.
#pragma once

#include "device/records.h"

// Adds 1 to the shared lock_count, then waits for the axis semaphore as long as mcpt_lock would: one
// second, and beyond it for as long as the holder keeps its liveness stamp fresh, up to
// MCPT_LOCK_LIVE_HOLD_US. When the wait is over the stale-lock rule of mcpt_lock applies, measured
// against the count after this call's own increment. Any other failure is logged and the caller
// goes on without the lock. Released with mcpt_unlock.
void mcpt_lock_blocking(mcpt_dev *dev);
