// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The axis records, the handle list and the library entry mcpt_init.
#include "device/records.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "device/attach.h"
#include "device/controller_events.h"
#include "device/slots.h"
#include "log/log.h"
#include "mcpt_driver.h"

mcpt_dev mcpt_axis_records[MCPT_NUM_AXES];
mcpt_controller_state mcpt_controller;

extern "C" {
mcpt_dev *mcpt_devs[MCPT_NUM_AXES + 1] = {&mcpt_axis_records[0], &mcpt_axis_records[1], nullptr};
}

namespace {
// Set by a successful mcpt_init; until then no handle is usable (the records carry no slot table).
bool initialised = false;
}  // namespace

bool mcpt_handle_valid(const mcpt_dev *dev)
{
    return initialised && (dev == &mcpt_axis_records[0] || dev == &mcpt_axis_records[1]);
}

extern "C" int mcpt_init(mcpt_dev ***devs)
{
    if (devs == nullptr)
        return MCPT_ERR_INVALID;

    initialised = false;
    // The records start afresh, all but what this process learnt of its axes' moves: the step-loss
    // supervision and the homing record (with its measured sensor width) outlive a new mcpt_init,
    // as does the controller's deviation repeat.
    for (mcpt_dev &dev : mcpt_axis_records) {
        const mcpt_axis_watch watch = dev.watch;
        const mcpt_home_ctx home = dev.home;
        dev = mcpt_dev{};
        dev.watch = watch;
        dev.home = home;
    }
    mcpt_forget_controller_events();

    mcpt_dev &pan = mcpt_axis_records[MCPT_AXIS_PAN];
    mcpt_dev &tilt = mcpt_axis_records[MCPT_AXIS_TILT];

    pan.fd = open(MCPT_DEVICE_PATH, O_RDWR);
    if (pan.fd < 0) {
        mcpt_log(LOG_ERR, "%s open failed, %s!", MCPT_DEVICE_PATH, std::strerror(errno));
        return MCPT_ERR_IO;
    }

    pan.speed_comp = MCPT_SPEED_COMP_DEFAULT;
    pan.name = "Pan";
    pan.axis = MCPT_AXIS_PAN;
    pan.regs = mcpt_slot_addr[MCPT_AXIS_PAN];
    pan.ready = 0;
    mcpt_attach(&pan);

    tilt.speed_comp = MCPT_SPEED_COMP_DEFAULT;
    tilt.axis = MCPT_AXIS_TILT;
    tilt.fd = pan.fd;
    tilt.name = "Tilt";
    tilt.regs = mcpt_slot_addr[MCPT_AXIS_TILT];
    tilt.ready = 0;
    mcpt_attach(&tilt);

    initialised = true;
    *devs = mcpt_devs;
    return MCPT_NUM_AXES;
}
