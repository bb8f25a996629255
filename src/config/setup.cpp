// mcpt_setup: keys, register set-up, power-on, geometry to the driver.
#include <syslog.h>

#include "config/apply.h"
#include "config/axis_info.h"
#include "config/keys.h"
#include "device/lock.h"
#include "device/slots.h"
#include "device/transport.h"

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
        syslog(LOG_ERR, "Failed to set motor register configurations");
        return MCPT_ERR_REGISTER;
    }
    return 0;
}

// Powers the motor on through the default mode, unless the shared record says it is on already
// (set up before, by this or another process). The power modes take the lock themselves.
int power_on(mcpt_dev *dev)
{
    const int32_t recorded = dev->shared->power_modes;
    if (recorded & MCPT_POWER_DEFAULT)
        return 0;
    if (mcpt_set_power_modes(dev, recorded | MCPT_POWER_DEFAULT) < 0) {
        syslog(LOG_ERR, "Failed to turn motor power on");
        return MCPT_ERR_REGISTER;
    }
    return 0;
}
}  // namespace

extern "C" int mcpt_setup(mcpt_dev *dev, GKeyFile *key_file)
{
    if (!mcpt_handle_valid(dev) || key_file == nullptr)
        return MCPT_ERR_INVALID;

    int result = mcpt_read_axis_keys(dev, key_file);
    if (result == 0 && !dev->no_initialize) {
        result = program_registers(dev);
        if (result == 0)
            result = power_on(dev);
    }
    // On every path: the driver learns the geometry as it now stands, and the queries start to
    // consult the controller.
    mcpt_send_axis_info(dev);
    dev->ready = 1;
    return result;
}
