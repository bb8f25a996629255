// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Reading an axis's geometry and homing parameters from the host's key file.
#pragma once

#include <glib.h>

#include "device/records.h"

// Reads the axis-group keys, NoInitialize and the backend-group keys, in that order, each into its
// field of the axis record, stopping at the first error (logged with the key file's error text).
// 0, or -1 when a required key is missing or unreadable. A missing NoInitialize counts as false.
int mcpt_read_axis_keys(mcpt_dev *dev, GKeyFile *key_file);
