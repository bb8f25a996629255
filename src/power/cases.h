// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The four acting cases of mcpt_set_power_modes. Each runs with the axis lock taken (or tried) by
// the caller and returns 0, or -4 when one of its register accesses failed (each failure logged).
#pragma once

#include "device/records.h"

// Halts the motor (VMAX 0, ramp mode and target kept), waits for standstill, sets the limited current.
int mcpt_enter_limited(mcpt_dev *dev);
// Writes the recorded speed limit back to VMAX and restores the recorded current.
int mcpt_leave_limited(mcpt_dev *dev);
// Sets and records the motor current for the maximum or the default mode; failure_message names the
// mode in the log.
int mcpt_set_motor_current(mcpt_dev *dev, const char *failure_message);
