// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The axis-geometry message and its ioctl.
#include "config/axis_info.h"

#include <sys/ioctl.h>

mcpt_axis_info mcpt_make_axis_info(const mcpt_dev *dev)
{
    mcpt_axis_info info{};
    info.axis_id = dev->axis == MCPT_AXIS_TILT ? MCPT_DRIVER_AXIS_TILT : MCPT_DRIVER_AXIS_PAN;
    info.min_pos = dev->min_pos;
    info.max_pos = dev->max_pos;
    info.rotation_steps = dev->rotation_steps;
    info.flip_coord = dev->flip_coord != 0 ? 1 : 0;
    info.ref_pos = dev->ref_pos;
    info.fixed_word = MCPT_AXIS_INFO_FIXED_WORD;
    return info;
}

void mcpt_send_axis_info(const mcpt_dev *dev)
{
    mcpt_axis_info info = mcpt_make_axis_info(dev);
    // Whatever the driver makes of it, set-up goes on: its result changes nothing.
    (void)ioctl(dev->fd, MCPT_IOC_AXIS_INFO, &info);
}
