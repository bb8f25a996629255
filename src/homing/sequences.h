// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The homing sequence of an axis, one tick per call. Caller holds the axis lock.
#pragma once

#include <cstdint>

#include "device/records.h"
#include "mcpt_ext.h"

constexpr int MCPT_HOME_RUNNING = 1;
constexpr int MCPT_HOME_DONE = 2;
constexpr int MCPT_HOME_FAILED = 4;

// One tick of the axis's sequence, of the kind its ends_joined says. MCPT_HOME_RUNNING until the
// sequence has ended; then every tick repeats its final state and returns MCPT_HOME_DONE or
// MCPT_HOME_FAILED.
int mcpt_home_step(mcpt_dev *dev, mcpt_home_ctx *ctx);
