// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The values of an axis's keys: a revolution to count in, and a bounded axis's places within it.
#include "config/limits.h"
#include "log/log.h"

namespace {
// Positions of a bounded axis are read back within one revolution, so a place outside it (a
// sensor below 0, say) shows up almost a turn away.
void warn_outside_turn(const mcpt_dev *dev, const char *key, int32_t value)
{
    if (value < 0 || value > dev->rotation_steps)
        mcpt_log(LOG_WARNING, "%s: %s %d lies outside 0..RotationSteps %d; positions are counted within one revolution",
                 dev->name, key, value, dev->rotation_steps);
}
}  // namespace

int mcpt_check_axis_keys(const mcpt_dev *dev)
{
    if (dev->rotation_steps <= 0) {
        mcpt_log(LOG_ERR, "Error getting config: \"RotationSteps is %d in group %s, it must be above 0\"",
                 dev->rotation_steps, dev->name);
        return MCPT_ERR_IO;
    }
    if (dev->ends_joined)
        return 0;
    warn_outside_turn(dev, "MinPos", dev->min_pos);
    warn_outside_turn(dev, "MaxPos", dev->max_pos);
    warn_outside_turn(dev, "SensorPos", dev->sensor_pos);
    if (dev->min_pos > dev->max_pos)
        mcpt_log(LOG_WARNING, "%s: MinPos %d lies above MaxPos %d", dev->name, dev->min_pos, dev->max_pos);
    return 0;
}
