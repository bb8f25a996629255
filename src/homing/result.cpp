// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// What homing measured, as an owner of the head reads it and, after starting again on a head that
// kept its registers, hands it back.
#include "device/controller_events.h"
#include "homing/compensation.h"
#include "homing/coordinator.h"
#include "mcpt_ext.h"

void mcpt_forget_homing_result(mcpt_dev *dev)
{
    mcpt_home_ctx &ctx = dev->home;
    ctx.sensor_width = 0;
    ctx.homed = 0;
}

extern "C" int mcpt_get_homing_result(mcpt_dev *dev, mcpt_homing_result *out)
{
    if (!mcpt_handle_valid(dev) || out == nullptr)
        return MCPT_ERR_INVALID;
    const mcpt_home_ctx &ctx = dev->home;
    out->sensor_width = ctx.sensor_width;
    out->speed_comp = dev->speed_comp;
    out->homed = ctx.homed;
    return MCPT_OK;
}

extern "C" int mcpt_restore_homing_result(mcpt_dev *dev, const mcpt_homing_result *in)
{
    if (!mcpt_handle_valid(dev) || in == nullptr)
        return MCPT_ERR_INVALID;
    if (in->speed_comp < MCPT_SPEED_COMP_MIN || in->speed_comp > MCPT_SPEED_COMP_MAX)
        return MCPT_ERR_INVALID;
    if (!dev->setup.keys_read)
        return MCPT_ERR_INVALID;  // not set up: there is nothing the result could belong to
    // After a reset the controller no longer holds what that homing programmed.
    if (mcpt_controller.resets != dev->setup.resets_at_setup)
        return MCPT_ERR_HOMING;
    mcpt_home_ctx &ctx = dev->home;
    ctx.sensor_width = in->sensor_width;
    ctx.homed = in->homed ? 1 : 0;
    dev->speed_comp = in->speed_comp;
    // The step-loss check measures against the sensor's half width, as after that homing.
    dev->watch.sensor_half_width = static_cast<int32_t>(in->sensor_width / 2);
    return MCPT_OK;
}
