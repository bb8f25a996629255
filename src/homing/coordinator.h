// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Homing of both axes and the acceleration registers scaled by the measured speed compensation.
#pragma once

#include "device/records.h"
#include "homing/sequences.h"

// Writes the rows A1, AMAX, DMAX and D1 of table, each scaled twice by the axis's speed_comp
// (truncating after each product), in table order up to the end row; other rows are passed over.
// At most MCPT_CFG_ROWS rows are looked at. 0, or the status of the first failed write (later rows
// are not written). Caller holds the axis lock.
int mcpt_apply_cfg_compensated(mcpt_dev *dev, const mcpt_cfg_entry *table);

// A set-up starts the axis afresh: no homing result until the next homing succeeds.
void mcpt_forget_homing_result(mcpt_dev *dev);
