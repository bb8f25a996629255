// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Register transport: one register per ioctl on the driver node, with the GSTAT recovery read.
// The caller holds the axis lock. Each returns 0, or -1 when the ioctl failed (a failed read leaves
// *value untouched). A slot outside 0..33 gives -1 without a transfer.
#pragma once

#include <cstdint>

#include "device/records.h"

int mcpt_reg_read(mcpt_dev *dev, uint8_t addr, int32_t *value);
int mcpt_reg_write(mcpt_dev *dev, uint8_t addr, int32_t value);
int mcpt_slot_read(mcpt_dev *dev, int slot, int32_t *value);
int mcpt_slot_write(mcpt_dev *dev, int slot, int32_t value);
