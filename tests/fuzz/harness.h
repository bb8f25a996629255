// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Shared parts of the fuzz targets: a fresh library on the register bench for every input, the
// example key file, and the invariants that hold after every exported call.
#pragma once

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "mcpt.h"

namespace fuzz {

struct Axes {
    mcpt_dev *pan;
    mcpt_dev *tilt;
};

// A fresh bench (fake driver, virtual clock, captured log, own semaphores and shared records) and a
// fresh library: both records re-initialised, the supervision and homing state cleared. Every clock
// read advances the virtual clock a little, so that loops bounded only by time (the standstill
// wait of the limited mode) end whatever the replies say.
Axes fresh();
// Closes what mcpt_init opened (the library itself never does) and frees what the bench gathered,
// so that every input frees what it allocated (libFuzzer scans for leaks after any input whose
// allocations and frees do not match) and a long run does not pile up mappings.
void finish();
// The example key file, loaded; the caller frees it.
GKeyFile *example_keys();

// Aborts with a message when the invariant does not hold (libFuzzer reports the input).
void require(bool ok, const char *what, int detail = 0);
// The result is one of the documented ones.
void require_result(int result, std::initializer_list<int> documented, const char *call);
// Both axis locks are free again (the semaphore back at 1).
void require_locks_free(const Axes &axes);
// Homing cycles (10 ms sleeps) since the last call of this function.
size_t cycles_since_mark();

}  // namespace fuzz
