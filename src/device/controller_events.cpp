// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Controller resets and driver errors reported in the status byte.
#include "device/controller_events.h"

#include "log/log.h"
#include "mcpt_driver.h"
#include "mcpt_ext.h"
#include "mcpt_registers.h"

namespace {
// The status byte carries GSTAT's bits.
constexpr uint8_t STATUS_RESET = MCPT_GSTAT_RESET;
constexpr uint8_t STATUS_DRIVER_ERROR_PAN = MCPT_GSTAT_DRV_ERR1;   // motor 1, the pan axis's driver
constexpr uint8_t STATUS_DRIVER_ERROR_TILT = MCPT_GSTAT_DRV_ERR2;  // motor 2

constexpr uint32_t both_axes = (1u << MCPT_AXIS_PAN) | (1u << MCPT_AXIS_TILT);

void note_reset()
{
    ++mcpt_controller.resets;
    mcpt_controller_events &untaken = mcpt_controller.untaken;
    ++untaken.resets;
    // The motor current went with the registers. The shared record outlives this process and the
    // recovery read clears the flag for every other one, so it must say so itself: then the next
    // set-up of any process powers the motor again.
    for (mcpt_dev &dev : mcpt_axis_records)
        if (dev.shared != nullptr)
            dev.shared->current = 0;
    int own = -1;
    for (uint32_t a = 0; a < MCPT_NUM_AXES; ++a)
        if (mcpt_axis_records[a].setup.in_setup)
            own = static_cast<int>(a);
    if (own < 0) {
        untaken.registers_lost |= both_axes;
        mcpt_log(LOG_ERR, "Motion controller was reset: both axes lost their registers and must be set up again");
        for (uint32_t a = 0; a < MCPT_NUM_AXES; ++a) {
            mcpt_axis_records[a].setup.registers_lost = 1;
            mcpt_axis_records[a].failed = 1;
        }
        return;
    }
    // The set-up that met it programs its own axis anyway (after a power-on the flag is always set).
    mcpt_axis_records[own].setup.reset_in_setup = 1;
    mcpt_log(LOG_NOTICE, "%s set-up: the motion controller reports a reset, as expected after power-on (not an error)",
             mcpt_axis_records[own].name);
    mcpt_dev &other = mcpt_axis_records[own == 0 ? 1 : 0];
    other.setup.registers_lost = 1;  // its next set-up powers its motor on again
    untaken.registers_lost |= 1u << (own == 0 ? MCPT_AXIS_TILT : MCPT_AXIS_PAN);
    if (other.ready) {
        mcpt_log(LOG_ERR, "Motion controller was reset: %s lost its registers and must be set up again", other.name);
        other.failed = 1;
    }
}

void note_driver_error(uint32_t axis)
{
    ++mcpt_controller.driver_errors[axis];
    ++mcpt_controller.untaken.driver_errors[axis];
    mcpt_dev &dev = mcpt_axis_records[axis];
    mcpt_log(LOG_ERR, "%s motor driver error", dev.name);
    dev.failed = 1;
}
}  // namespace

void mcpt_note_status_flags(uint8_t status)
{
    if (status & STATUS_RESET)
        note_reset();
    if (status & STATUS_DRIVER_ERROR_PAN)
        note_driver_error(MCPT_AXIS_PAN);
    if (status & STATUS_DRIVER_ERROR_TILT)
        note_driver_error(MCPT_AXIS_TILT);
}

void mcpt_forget_controller_events()
{
    mcpt_controller.resets = 0;
    for (uint32_t &errors : mcpt_controller.driver_errors)
        errors = 0;
}

extern "C" int mcpt_take_controller_events(mcpt_controller_events *out)
{
    if (out == nullptr)
        return MCPT_ERR_INVALID;
    *out = mcpt_controller.untaken;
    mcpt_controller.untaken = mcpt_controller_events{};
    return MCPT_OK;
}
