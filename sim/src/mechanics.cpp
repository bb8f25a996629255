// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The mechanics behind a motor: the physical position, the motor current that makes it follow the
// steps, the home sensor (recurring every turn on an axis with joined ends) with its hysteresis,
// bounce and response time, the end stops of a bounded axis, and the latch on every change of a
// logical input.
#include <cmath>
#include <cstdlib>

#include "internal.h"

namespace mcpt_sim {
namespace {
// How deep the axis stands inside the sensor, in microsteps: 0 on its outermost steps, negative
// outside (minus the distance to the nearest edge).
int64_t sensor_depth(const AxisConfig &c, int64_t physical)
{
    const int64_t w = c.sensor_width;
    int64_t d = physical - (c.sensor_centre - w / 2);
    if (c.ends_joined) {
        d %= c.rotation_steps;
        if (d < 0)
            d += c.rotation_steps;
        if (d >= w)
            return -std::min(d - w + 1, c.rotation_steps - d);
    }
    if (d < 0)
        return d;
    if (d >= w)
        return w - 1 - d;
    return std::min(d, w - 1 - d);
}

uint32_t current_bits(const State *s, int axis, int shift)
{
    return (reg(s, axis, MCPT_SLOT_IHOLD_IRUN) >> shift) & 0x1F;
}

bool driver_enabled(const State *s, int axis)
{
    return (reg(s, axis, MCPT_SLOT_CHOPCONF) & 0xF) != 0;  // TOFF 0 switches the driver off
}

void latch(State *s, int axis, uint32_t flag, int64_t t_ns)
{
    AxisDynamics &d = s->axis[axis];
    d.xlatch = d.xactual;
    d.sticky |= flag;
    ++d.latches;
    if (s->tracing) {
        TraceRecord r = trace_axis_record(s, axis, TR_LATCH, 0);
        r.time_us = t_ns / 1000;
        r.value = static_cast<uint32_t>(d.xlatch);
        r.addr = flag == RS_LATCH_L ? 'l' : 'r';
        trace_add(s, r);
    }
}

// The sensor's output after the axis moved (a step at `speed`, or stepping=false for a change of
// the sensor itself): a Schmitt trigger on the depth, whose thresholds the response time widens in
// the direction of motion, and a bounce of a few toggles after each edge.
void refresh_sensor(State *s, int axis, bool stepping, double speed, int64_t t_ns)
{
    AxisDynamics &d = s->axis[axis];
    const AxisConfig &c = s->config.axis[axis];
    if (d.sensor_dead || c.sensor_width <= 0) {
        d.sensor_on = 0;
        d.bounce_left = 0;
    } else {
        if (stepping && d.bounce_left > 0)
            --d.bounce_left;
        const int64_t lag = static_cast<int64_t>(std::fabs(speed) * c.sensor_delay_us * 1e-6);
        const int64_t on_at = c.sensor_hysteresis / 2 + lag;
        const int64_t off_below = -(c.sensor_hysteresis - c.sensor_hysteresis / 2) - lag;
        const int64_t depth = sensor_depth(c, d.physical);
        const bool on = d.sensor_on ? depth >= off_below : depth >= on_at;
        if (on != (d.sensor_on != 0)) {
            d.sensor_on = on ? 1 : 0;
            d.bounce_left = stepping ? static_cast<uint8_t>(2 * c.sensor_bounce) : 0;
        }
    }
    d.input_low = static_cast<uint8_t>(d.sensor_on ^ (d.bounce_left & 1));
    inputs_changed(s, axis, t_ns);
}
}  // namespace

bool motor_follows(const State *s, int axis)
{
    return driver_enabled(s, axis) && current_bits(s, axis, 8) >= static_cast<uint32_t>(s->config.min_current);
}

bool motor_free(const State *s, int axis)
{
    const uint32_t current = current_bits(s, axis, standstill(s, axis) ? 0 : 8);
    return !driver_enabled(s, axis) || current < static_cast<uint32_t>(s->config.min_current);
}

bool on_sensor(const State *s, int axis)
{
    return s->axis[axis].input_low != 0;
}

void init_sensor(State *s, int axis)
{
    AxisDynamics &d = s->axis[axis];
    const AxisConfig &c = s->config.axis[axis];
    d.sensor_on = !d.sensor_dead && c.sensor_width > 0 && sensor_depth(c, d.physical) >= 0;
    d.bounce_left = 0;
    d.input_low = d.sensor_on;
    const Inputs in = logical_inputs(reg(s, axis, MCPT_SLOT_SW_MODE), d.input_low != 0);
    d.in_left = in.left;
    d.in_right = in.right;
}

void place_axis(State *s, int axis, int64_t physical)
{
    s->axis[axis].physical = physical;
    init_sensor(s, axis);
}

void sensor_changed(State *s, int axis, int64_t t_ns)
{
    refresh_sensor(s, axis, false, 0, t_ns);
}

int64_t nearest_sensor_centre(const State *s, int axis)
{
    const AxisConfig &c = s->config.axis[axis];
    if (!c.ends_joined)
        return c.sensor_centre;
    const int64_t r = c.rotation_steps;
    int64_t d = s->axis[axis].physical - c.sensor_centre;
    int64_t turns = (d >= 0 ? d + r / 2 : d - r / 2) / r;
    return c.sensor_centre + turns * r;
}

Inputs logical_inputs(uint32_t sw, bool sensor_low)
{
    // The sensor drives the left input low while it sees the axis; the right input rests high, the
    // level of the sensor off the axis.
    bool left_high = !sensor_low;
    bool right_high = true;
    if (sw & SW_SWAP) {
        bool t = left_high;
        left_high = right_high;
        right_high = t;
    }
    Inputs in{};
    in.left = (sw & SW_POL_L) ? !left_high : left_high;
    in.right = (sw & SW_POL_R) ? !right_high : right_high;
    return in;
}

Inputs current_inputs(const State *s, int axis)
{
    return Inputs{s->axis[axis].in_left != 0, s->axis[axis].in_right != 0};
}

void inputs_changed(State *s, int axis, int64_t t_ns)
{
    AxisDynamics &d = s->axis[axis];
    const uint32_t sw = reg(s, axis, MCPT_SLOT_SW_MODE);
    const Inputs now = logical_inputs(sw, d.input_low != 0);
    const bool left_changed = now.left != (d.in_left != 0);
    const bool right_changed = now.right != (d.in_right != 0);
    d.in_left = now.left;
    d.in_right = now.right;
    if (left_changed && (sw & (now.left ? SW_LATCH_L_ACTIVE : SW_LATCH_L_INACTIVE)))
        latch(s, axis, RS_LATCH_L, t_ns);
    if (right_changed && (sw & (now.right ? SW_LATCH_R_ACTIVE : SW_LATCH_R_INACTIVE)))
        latch(s, axis, RS_LATCH_R, t_ns);
}

bool move_physical(State *s, int axis, int dir, double speed, int64_t t_ns)
{
    AxisDynamics &d = s->axis[axis];
    const AxisConfig &c = s->config.axis[axis];
    const int64_t p = d.physical + dir;
    // Against an end stop the axis stays.
    if (!c.ends_joined && (p < c.end_min || p > c.end_max))
        return false;
    d.physical = p;
    refresh_sensor(s, axis, true, speed, t_ns);
    return true;
}

void step(State *s, int axis, int dir, int64_t t_ns)
{
    AxisDynamics &d = s->axis[axis];
    d.xactual = static_cast<int32_t>(static_cast<uint32_t>(d.xactual) + static_cast<uint32_t>(dir));
    d.last_step_ns = t_ns;
    // A stalled motor, or one without run current or driver, does not follow: the controller counts
    // on, the axis stays (or is moved by its load, see free_motion).
    if (!d.stalled && motor_follows(s, axis))
        move_physical(s, axis, dir, d.v, t_ns);
}

void free_motion(State *s, int axis, int64_t from_ns, int64_t to_ns)
{
    AxisDynamics &d = s->axis[axis];
    const double dt = static_cast<double>(to_ns - from_ns) * 1e-9;
    double v = 0;
    if (d.free_v != 0) {
        // Coasting after a reset: the speed falls at ResetCoastDecel, the distance is its average.
        const double decel = s->config.reset_coast_decel;
        const double v1 = d.free_v > 0 ? std::max(0.0, d.free_v - decel * dt) : std::min(0.0, d.free_v + decel * dt);
        const double t_run = std::fabs(d.free_v - v1) / decel;
        d.free_acc += (d.free_v + v1) * 0.5 * t_run;
        v = d.free_v;
        d.free_v = v1;
        if (v1 == 0 && !motor_free(s, axis))
            d.free_acc = 0;
    } else if (motor_free(s, axis) && s->config.axis[axis].free_drift != 0) {
        v = s->config.axis[axis].free_drift;
        d.free_acc += v * dt;
    } else {
        d.free_acc = 0;
        return;
    }
    while (d.free_acc >= 1.0 || d.free_acc <= -1.0) {
        const int dir = d.free_acc > 0 ? 1 : -1;
        d.free_acc -= dir;
        if (!move_physical(s, axis, dir, v, to_ns)) {
            d.free_acc = 0;
            d.free_v = 0;  // resting against the end stop
            break;
        }
    }
}

void slip_physical(State *s, int axis, int64_t usteps, int64_t t_ns)
{
    // Step by step, so that the sensor and the latch see every edge the axis passes.
    AxisDynamics &d = s->axis[axis];
    const int dir = usteps > 0 ? 1 : -1;
    for (int64_t i = 0; i < std::llabs(usteps); ++i) {
        d.physical += dir;
        refresh_sensor(s, axis, true, 0, t_ns);
    }
}

}  // namespace mcpt_sim
