// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Units, power-on and reset, and the derived status of an axis (RAMP_STAT, standstill).
#include <cmath>
#include <cstring>

#include "internal.h"

namespace mcpt_sim {

double speed_usteps(const HeadConfig &c, int64_t v)
{
    return static_cast<double>(v) * c.fclk_hz / 16777216.0;  // v * fCLK / 2^24
}

double accel_usteps(const HeadConfig &c, int64_t a)
{
    return static_cast<double>(a) * c.fclk_hz * c.fclk_hz / 2199023255552.0;  // a * fCLK^2 / 2^41
}

int64_t standstill_ns(const HeadConfig &c)
{
    return static_cast<int64_t>(std::ceil(kStandstillClocks * 1e9 / c.fclk_hz));
}

namespace {
// Every register to its power-on value (all zero: the driver off, no current, SW_MODE 0), the ramp
// generator at rest, the latch and the switch events cleared, the reset flag raised.
void clear_controller(State *s)
{
    std::memset(s->regs, 0, sizeof s->regs);
    s->gstat = GSTAT_RESET;
    for (AxisDynamics &d : s->axis) {
        d.xactual = 0;
        d.xlatch = 0;
        d.acc = 0;
        d.v = 0;
        d.last_step_ns = INT64_MIN / 2;  // no step for ever: at standstill
        d.zerowait_until_ns = 0;
        d.sticky = 0;
        d.stopped_l = d.stopped_r = 0;
        d.braking_l = d.braking_r = 0;
        d.moving = 0;
    }
}
}  // namespace

void power_on(State *s, const HeadConfig &config, bool virtual_clock)
{
    s->config = config;
    s->virtual_clock = virtual_clock ? 1 : 0;
    s->vclock_us = 1000000000;  // an arbitrary start far from 0, like a machine that has been up
    s->now_ns = 0;
    clear_controller(s);
    for (int a = 0; a < kAxes; ++a) {
        AxisDynamics &d = s->axis[a];
        d.physical = config.axis[a].start;
        d.stalled = d.sensor_dead = 0;
        d.latches = 0;
        d.next_sample_ns = 0;
        d.free_v = 0;
        d.free_acc = 0;
        init_sensor(s, a);
    }
    s->faults = TransferFaultState{0, 0, -1, 0};
    std::memset(s->axis_info, 0, sizeof s->axis_info);
}

void reset_controller(State *s)
{
    // The motor loses its current with the registers: what moved goes on by its own inertia.
    double speed[kAxes];
    for (int a = 0; a < kAxes; ++a) {
        const AxisDynamics &d = s->axis[a];
        speed[a] = motor_follows(s, a) && !d.stalled ? d.v : 0.0;
    }
    clear_controller(s);
    for (int a = 0; a < kAxes; ++a) {
        AxisDynamics &d = s->axis[a];
        if (speed[a] != 0)
            d.free_v = s->config.reset_stops_dead ? 0.0 : speed[a];
        inputs_changed(s, a, s->now_ns);  // SW_MODE 0 latches nothing
    }
}

bool standstill(const State *s, int axis)
{
    return s->now_ns - s->axis[axis].last_step_ns >= standstill_ns(s->config);
}

uint32_t ramp_stat(const State *s, int axis)
{
    const AxisDynamics &d = s->axis[axis];
    const uint32_t sw = reg(s, axis, MCPT_SLOT_SW_MODE);
    const Inputs in = current_inputs(s, axis);
    uint32_t r = d.sticky & RS_CLEAR_ON_READ;
    if (in.left)
        r |= RS_STOP_L;
    if (in.right)
        r |= RS_STOP_R;
    if (d.stopped_l && (sw & SW_STOP_L) && in.left)
        r |= RS_EVENT_STOP_L;
    if (d.stopped_r && (sw & SW_STOP_R) && in.right)
        r |= RS_EVENT_STOP_R;
    const double vmax = speed_usteps(s->config, reg(s, axis, MCPT_SLOT_VMAX) & 0x7FFFFF);
    if (std::fabs(std::fabs(d.v) - vmax) < 1e-6)
        r |= RS_VELOCITY_REACHED;
    if (d.xactual == static_cast<int32_t>(reg(s, axis, MCPT_SLOT_XTARGET)))
        r |= RS_POSITION_REACHED;
    if (d.v == 0)
        r |= RS_VZERO;
    if (s->now_ns < d.zerowait_until_ns)
        r |= RS_TZEROWAIT_ACTIVE;
    return r;
}

}  // namespace mcpt_sim
