// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// What the status byte of a transfer reports beyond the pending flags that the recovery read clears:
// a controller reset (bit 0), which costs both axes their registers and their motor current, and a
// driver error of one motor (bit 1 pan, bit 2 tilt). Kept per process, like the axis records; a
// flag is reported to the process whose transfer saw it, since the recovery read then clears it.
#pragma once

#include <cstdint>

#include "device/records.h"

// What is counted lives in the controller record (mcpt_controller), what an axis's set-up met in the
// axis record (mcpt_dev::setup).

// Called for every reply whose status byte has any of bits 0..2 set, before the recovery read.
// A reset outside the set-ups logs at LOG_ERR and marks both axes failed and in need of a set-up; a
// reset met by an axis's own set-up is logged at LOG_NOTICE for it, and the other axis, when it
// was ready, is marked failed with a LOG_ERR. A driver error logs at LOG_ERR and marks its axis failed.
void mcpt_note_status_flags(uint8_t status);

// Forgets the resets and driver errors seen so far (mcpt_init; the axis records start afresh there).
// What the host has not yet taken (mcpt_take_controller_events) stays for it.
void mcpt_forget_controller_events();
