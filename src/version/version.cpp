// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The library's version, the one its headers were generated with.
#include "mcpt_ext.h"

extern "C" const char *mcpt_version(void)
{
    return MCPT_VERSION_STRING;
}
