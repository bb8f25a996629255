// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The fixed limits of the step-loss supervision; its state is part of each axis record
// (mcpt_dev::watch).
#pragma once

#include <cstdint>

#include "mcpt.h"

// Supervised moves in a row that may miss the sensor before the axis counts as failed, by axis.
extern const uint32_t missed_trigger_limit[MCPT_NUM_AXES];
