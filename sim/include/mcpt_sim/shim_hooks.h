// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Test hooks of the device shim's interposers, present when a test program links mcpt_sim_interpose.
#pragma once

// Attaches afresh to the head that MCPT_SIM_STATE / MCPT_SIM_CONFIG / MCPT_SIM_CLOCK name now.
void mcpt_sim_shim_reattach();
