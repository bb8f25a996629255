// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Why a start of the service sets the head up rather than attaching to it, for the log: what it
// found of the head's earlier life (the library's shared axis records, the homing results kept in
// the state directory) and what that means for the reference.
#pragma once

#include <string>

#include "mcpt.h"

struct StartFindings {
    bool record[MCPT_NUM_AXES] = {false, false};  // the shared record of the axis holds a set-up
    bool stored = false;                          // homing results of this head are kept in the state directory
    std::string store_path;                       // where they are kept; empty: nowhere
    bool attach_failed = false;                   // both were there, but the head had not kept its registers
};

// One line: what was found and why the head is set up afresh.
std::string mcpt_setup_reason(const StartFindings &f);
