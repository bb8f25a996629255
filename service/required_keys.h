// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The keys that setting up the head requires (the library's mcpt_setup fails without any of them).
#pragma once

#include <glib.h>

#include <string>

// The first of the required keys that the key file does not set, as "[Group] Key"; "" when every
// one is set. Only presence is looked at: a value the library refuses is the library's to report.
std::string mcpt_missing_required_key(GKeyFile *keys);
