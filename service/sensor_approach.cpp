// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Homing that spares the end stops: the library's homing searches for a bounded axis's sensor
// upward from wherever the axis stands, as far as from its lower travel limit to the sensor and a
// tenth more, as it must on a head whose position is unknown. An axis that stands above its sensor
// would run into its upper end stop. When the service knows where the axis stands (homed since its
// last set-up, no reset seen), it first moves the axis to just below its sensor, at the homing
// speed, so that the search starts where the sequence expects it.
#include <syslog.h>

#include <algorithm>

#include "bus_names.h"
#include "head_owner.h"

namespace {
const char *const BACKEND_GROUP[MCPT_NUM_AXES] = {"PanMotorBackend", "TiltMotorBackend"};
const char *const AXIS_GROUP[MCPT_NUM_AXES] = {"Pan", "Tilt"};
// How far below the sensor's centre the search starts: this many sensor widths (the one homing
// measured), and never less than MIN_MARGIN microsteps.
constexpr int32_t MARGIN_WIDTHS = 2;
constexpr int32_t MIN_MARGIN = 1024;
// The approach gives up (and homing runs from where the axis stands) after this long.
constexpr int64_t APPROACH_LIMIT_US = 60 * 1000000LL;

int32_t key(GKeyFile *keys, const char *group, const char *name)
{
    GError *error = nullptr;
    const gint v = g_key_file_get_integer(keys, group, name, &error);
    g_clear_error(&error);
    return v;
}
}  // namespace

bool HeadOwner::approach_sensors(uint64_t serial)
{
    unsigned moving = 0;
    for (int axis = 0; axis < MCPT_NUM_AXES; ++axis) {
        const AxisState &s = state_[axis];
        if (ends_joined_[axis] || !reference_[axis] || !s.set_up || s.failed || s.unreachable ||
            (s.power_modes & MCPT_POWER_LIMITED) != 0)
            continue;
        const int32_t sensor = key(keys_, BACKEND_GROUP[axis], "SensorPos");
        const int32_t speed = key(keys_, BACKEND_GROUP[axis], "ResetSpeed");
        const int32_t lowest = key(keys_, AXIS_GROUP[axis], "MinPos");
        const int32_t margin = std::max<int32_t>(MIN_MARGIN, MARGIN_WIDTHS * static_cast<int32_t>(s.sensor_width));
        const int32_t target = std::max(lowest, sensor - margin);
        if (speed <= 0 || s.position <= target)
            continue;  // already below its sensor: the search starts where it expects to
        check_stops();
        if (mcpt_move_dest(devs_[axis], target, static_cast<uint32_t>(speed), 's') == 0) {
            moving |= 1u << axis;
            syslog(LOG_INFO, "Homing: the %s axis goes to %d, below its sensor, before the search",
                   mcpt_bus_axis_word(axis), target);
        }
        take_findings();
    }
    // Followed to standstill; a stop, the homing's cancellation or the end of the service ends it.
    const int64_t until = g_get_monotonic_time() + APPROACH_LIMIT_US;
    auto report = std::make_unique<HeadReport>();
    while (moving != 0 && g_get_monotonic_time() < until) {
        if (stop_axes_ != 0 || cancel_homing_ == serial || stopped_since(homing_generation_, 3u) || stopping_) {
            for (int axis = 0; axis < MCPT_NUM_AXES; ++axis)
                if (moving & (1u << axis))
                    mcpt_move_stop(devs_[axis]);
            take_findings();
            return false;
        }
        pause_until(g_get_monotonic_time() + POLL_US);
        for (int axis = 0; axis < MCPT_NUM_AXES; ++axis) {
            if ((moving & (1u << axis)) == 0)
                continue;
            int status = 0, motion = MCPT_MOTION_STOPPED, position = 0;
            mcpt_get_stat(devs_[axis], &status, &motion);
            if (mcpt_get_pos(devs_[axis], &position) == 0)
                state_[axis].position = position;
            state_[axis].moving = motion == MCPT_MOTION_MOVING;
            if (!state_[axis].moving)
                moving &= ~(1u << axis);
        }
        take_findings();
        send(std::make_unique<HeadReport>());
    }
    return true;
}
