// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// mcpt_setup: keys, register set-up, power-on, geometry to the driver.

#include "config/apply.h"
#include "config/axis_info.h"
#include "config/keys.h"
#include "config/limits.h"
#include "device/controller_events.h"
#include "device/lock.h"
#include "device/slots.h"
#include "device/transport.h"
#include "homing/coordinator.h"
#include "log/log.h"

namespace {
// The axis's register table under the axis lock; GCONF and GSTAT are controller-wide, so only the
// pan axis touches them. The first failure ends the set-up. 0, or -4.
int program_registers(mcpt_dev *dev)
{
    int status = 0;
    {
        mcpt_axis_lock lock(dev);
        if (dev->axis == MCPT_AXIS_PAN) {
            status = mcpt_reg_write(dev, MCPT_REG_GCONF, static_cast<int32_t>(MCPT_GCONF_VALUE));
            if (status >= 0)
                status = mcpt_apply_cfg(dev, pan_cfg);
            if (status >= 0) {
                // Clears the flags that the set-up may have raised; value and outcome do not matter.
                int32_t discarded = 0;
                (void)mcpt_reg_read(dev, MCPT_REG_GSTAT, &discarded);
            }
        } else if (dev->axis == MCPT_AXIS_TILT) {
            status = mcpt_apply_cfg(dev, tilt_cfg);
        }
    }
    if (status < 0) {
        mcpt_log(LOG_ERR, "Failed to set motor register configurations");
        return MCPT_ERR_REGISTER;
    }
    return 0;
}

// Powers the motor on through the default mode, unless the shared record says it is on already
// (set up before, by this or another process). After a controller reset the record no longer tells
// the truth: the current went with the registers, so it is forgotten and the power turned on again.
// A reset that any process noticed leaves the recorded current at 0, which counts as off too.
// The power modes take the lock themselves.
int power_on(mcpt_dev *dev, bool registers_lost)
{
    const int32_t recorded = dev->shared->power_modes;
    if (registers_lost)
        dev->shared->current = 0;
    else if ((recorded & MCPT_POWER_DEFAULT) && dev->shared->current != 0)
        return 0;
    if (mcpt_set_power_modes(dev, recorded | MCPT_POWER_DEFAULT) < 0) {
        mcpt_log(LOG_ERR, "Failed to turn motor power on");
        return MCPT_ERR_REGISTER;
    }
    return 0;
}

// Registers and motor power. A reset that this set-up meets is expected (after a power-on the flag
// is always set); the axis counts as programmed again once both steps succeeded.
int initialise(mcpt_dev *dev)
{
    mcpt_axis_setup &s = dev->setup;
    s.reset_in_setup = 0;
    s.in_setup = 1;
    int result = program_registers(dev);
    s.in_setup = 0;
    const bool lost = s.registers_lost || s.reset_in_setup;
    s.registers_lost = lost ? 1 : 0;
    if (result != 0)
        return result;
    const uint32_t resets = mcpt_controller.resets;
    result = power_on(dev, lost);
    if (result == 0 && mcpt_controller.resets == resets)
        s.registers_lost = 0;
    return result;
}
}  // namespace

extern "C" int mcpt_setup(mcpt_dev *dev, GKeyFile *key_file)
{
    if (!mcpt_handle_valid(dev) || key_file == nullptr)
        return MCPT_ERR_INVALID;

    int result = mcpt_read_axis_keys(dev, key_file);
    // Keys that were read but give no revolution to count positions in: nothing is set up.
    const bool no_revolution = result == 0 && mcpt_check_axis_keys(dev) != 0;
    if (no_revolution)
        result = MCPT_ERR_IO;
    dev->setup.keys_read = result == 0 ? 1 : 0;
    if (result == 0 && !dev->no_initialize)
        result = initialise(dev);
    // On every path: the driver learns the geometry as it now stands, and the queries start to
    // consult the controller.
    mcpt_send_axis_info(dev);
    dev->ready = no_revolution ? 0 : 1;
    mcpt_forget_homing_result(dev);
    dev->setup.resets_at_setup = mcpt_controller.resets;
    return result;
}
