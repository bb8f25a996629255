// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Writing a register table to an axis.
#pragma once

#include "device/records.h"

// Writes the rows up to the end row; 0, or the status of the first failed write (later rows are not
// written). A row whose slot is not 0..33 fails with -1 without a transfer. Caller holds the lock.
int mcpt_apply_cfg(mcpt_dev *dev, const mcpt_cfg_entry *table);
