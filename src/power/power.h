// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Power modes: constants shared with the rest of the library.
#pragma once

#include <cstdint>

#include "device/slots.h"

// The IHOLD_IRUN word for the limited, maximum and default current alike.
constexpr int32_t MCPT_MOTOR_CURRENT = 0x7140E;
// How long entering the limited mode may wait before the standstill counts as failed.
constexpr int64_t MCPT_STOP_WAIT_US = 300000;
