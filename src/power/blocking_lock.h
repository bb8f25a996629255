// The lock wait of the limited power mode: announced through lock_count, and long, but bounded.
#pragma once

#include "device/records.h"

// Adds 1 to the shared lock_count, then waits for the axis semaphore for up to
// MCPT_LIMITED_LOCK_WAIT_US. On timeout the stale-lock rule of mcpt_lock applies, measured against
// the count after this call's own increment. Any other failure is logged and the caller goes on
// without the lock. Released with mcpt_unlock.
void mcpt_lock_blocking(mcpt_dev *dev);
