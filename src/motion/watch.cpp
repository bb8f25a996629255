// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The fixed limits of the step-loss supervision.
#include "motion/watch.h"

const uint32_t missed_trigger_limit[MCPT_NUM_AXES] = {3, 3};
