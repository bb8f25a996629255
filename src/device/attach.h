// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Attaching an axis to its named semaphore and shared record.
#pragma once

#include "device/records.h"

// Names of the axis's named objects (no leading slash), by axis index.
extern const char *const mcpt_sem_names[MCPT_NUM_AXES];
extern const char *const mcpt_shm_names[MCPT_NUM_AXES];

// Opens or creates the semaphore and the shared record; each failure is logged as a warning.
// An axis left without a usable shared record gets a process-private one.
void mcpt_attach(mcpt_dev *dev);
