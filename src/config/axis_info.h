// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Handing an axis's geometry to the driver.
#pragma once

#include "device/records.h"
#include "mcpt_driver.h"

// The axis-geometry message as the axis record now stands.
mcpt_axis_info mcpt_make_axis_info(const mcpt_dev *dev);
// Sends it with MCPT_IOC_AXIS_INFO; the driver's answer is not looked at.
void mcpt_send_axis_info(const mcpt_dev *dev);
