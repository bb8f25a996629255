// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The ramp generator of one motor, integrated in fixed time slices: each slice changes the speed by
// the acceleration that applies and adds the distance covered to a fractional step counter; every
// whole microstep is issued on its own, so positions stay whole and latches land on their step.
#include <algorithm>
#include <cmath>

#include "internal.h"

namespace mcpt_sim {
namespace {
constexpr int64_t kSliceNs = 10000;  // 10 us: at 20000 microsteps/s a fifth of a step per slice

struct Ramp {
    int mode;  // 0 positioning, 1 velocity positive, 2 velocity negative (3 acts as hold)
    double vmax, vstart, vstop, v1;
    double amax, dmax, a1, d1;
    int32_t target;
    int64_t zerowait_ns;
    bool soft;
    bool stop_neg;  // a switch blocks motion toward falling XACTUAL
    bool stop_pos;  // a switch blocks motion toward rising XACTUAL
};

Ramp ramp_of(const State *s, int axis)
{
    const HeadConfig &c = s->config;
    Ramp r{};
    r.mode = static_cast<int>(reg(s, axis, MCPT_SLOT_RAMPMODE) & 3);
    r.vmax = speed_usteps(c, reg(s, axis, MCPT_SLOT_VMAX) & 0x7FFFFF);
    r.vstart = speed_usteps(c, reg(s, axis, MCPT_SLOT_VSTART) & 0x3FFFF);
    r.vstop = speed_usteps(c, reg(s, axis, MCPT_SLOT_VSTOP) & 0x3FFFF);
    r.v1 = speed_usteps(c, reg(s, axis, MCPT_SLOT_V1) & 0xFFFFF);
    r.amax = accel_usteps(c, reg(s, axis, MCPT_SLOT_AMAX) & 0xFFFF);
    r.dmax = accel_usteps(c, reg(s, axis, MCPT_SLOT_DMAX) & 0xFFFF);
    r.a1 = accel_usteps(c, reg(s, axis, MCPT_SLOT_A1) & 0xFFFF);
    r.d1 = accel_usteps(c, reg(s, axis, MCPT_SLOT_D1) & 0xFFFF);
    r.target = static_cast<int32_t>(reg(s, axis, MCPT_SLOT_XTARGET));
    r.zerowait_ns = static_cast<int64_t>((reg(s, axis, MCPT_SLOT_TZEROWAIT) & 0xFFFF) * 1e9 / c.fclk_hz);
    const uint32_t sw = reg(s, axis, MCPT_SLOT_SW_MODE);
    const Inputs in = current_inputs(s, axis);
    r.soft = (sw & SW_SOFTSTOP) != 0;
    r.stop_neg = (sw & SW_STOP_L) && in.left;
    r.stop_pos = (sw & SW_STOP_R) && in.right;
    return r;
}

// Deceleration of a positioning ramp at speed s (D1 below V1, DMAX above; only DMAX when V1 is 0).
double decel_at(const Ramp &r, double s)
{
    return (r.v1 > 0 && s <= r.v1) ? r.d1 : r.dmax;
}

// The slowest speed a positioning ramp brakes to before its target: VSTOP, but never so slow that
// it creeps; from it the motor can stop within one step.
double arrival_speed(const Ramp &r)
{
    const double d = r.v1 > 0 ? r.d1 : r.dmax;
    return std::max(r.vstop, d > 0 ? std::sqrt(2.0 * d) : 1e12);
}

// Distance needed to brake from s down to `floor` in positioning mode.
double stop_distance(const Ramp &r, double s, double floor)
{
    if (s <= floor)
        return 0;
    auto leg = [](double hi, double lo, double d) { return d > 0 ? (hi * hi - lo * lo) / (2 * d) : 0.0; };
    if (r.v1 > 0 && s > r.v1 && floor < r.v1)
        return leg(s, r.v1, r.dmax) + leg(r.v1, floor, r.d1);
    return leg(s, floor, decel_at(r, s));
}

int sign(double x)
{
    return x > 0 ? 1 : (x < 0 ? -1 : 0);
}

// The speed the ramp heads for now (signed): VMAX toward the target or in the run's direction, 0 to
// halt or to turn, and a slow approach speed once a positioning ramp must brake for its target.
double wanted_speed(const State *s, int axis, const Ramp &r)
{
    const AxisDynamics &d = s->axis[axis];
    if (r.mode == 1)
        return r.vmax;
    if (r.mode == 2)
        return -r.vmax;
    if (r.mode != 0 || r.vmax == 0)
        return 0;
    const double rem = static_cast<double>(static_cast<int64_t>(r.target) - d.xactual) - d.acc;
    const int want = sign(rem);
    const int dir = sign(d.v);
    if (want == 0)
        return 0;
    if (dir != 0 && dir != want)
        return 0;  // brake first, then turn
    const double s_now = std::fabs(d.v);
    const double floor = arrival_speed(r) * 0.5;
    if (dir != 0 && std::fabs(rem) <= stop_distance(r, s_now, floor) + s_now * kSliceNs * 1e-9)
        return dir * std::min(floor, r.vmax);
    return want * r.vmax;
}

// Reference switches: a switch stop holds the motor in its direction while its condition holds (and
// is reported at once, even when the motor stood still as it was commanded into an active input).
// A soft stop, once triggered, brakes to standstill even when the axis overruns a narrow sensor.
// Returns the wanted speed with the stops applied.
double apply_switches(State *s, int axis, const Ramp &r, double want)
{
    AxisDynamics &d = s->axis[axis];
    if (!r.stop_neg)
        d.stopped_l = 0;
    if (!r.stop_pos)
        d.stopped_r = 0;
    if (d.braking_l && d.v >= 0)
        d.braking_l = 0;
    if (d.braking_r && d.v <= 0)
        d.braking_r = 0;
    if (r.stop_neg && (d.v < 0 || want < 0)) {
        d.stopped_l = 1;
        if (r.soft && d.v < 0)
            d.braking_l = 1;
        if (!r.soft && d.v < 0) {
            d.v = 0;
            d.acc = 0;
        }
    }
    if (r.stop_pos && (d.v > 0 || want > 0)) {
        d.stopped_r = 1;
        if (r.soft && d.v > 0)
            d.braking_r = 1;
        if (!r.soft && d.v > 0) {
            d.v = 0;
            d.acc = 0;
        }
    }
    if (d.braking_l || (r.stop_neg && want < 0))
        want = std::max(want, 0.0);
    if (d.braking_r || (r.stop_pos && want > 0))
        want = std::min(want, 0.0);
    return want;
}

void slice(State *s, int axis, const Ramp &r, int64_t t_ns, int64_t h_ns)
{
    AxisDynamics &d = s->axis[axis];
    const double dt = static_cast<double>(h_ns) * 1e-9;
    const double want = apply_switches(s, axis, r, wanted_speed(s, axis, r));

    const double v0 = d.v;
    const double s0 = std::fabs(v0);
    const int dir = sign(v0);
    const bool positioning = r.mode == 0;
    double s1 = s0;
    int dir1 = dir;
    if (want != 0 && (dir == 0 || sign(want) == dir) && std::fabs(want) > s0) {
        // Speed up: from standstill the motor starts at VSTART.
        dir1 = sign(want);
        const double base = dir == 0 ? std::min(r.vstart, std::fabs(want)) : s0;
        const double a = positioning && r.v1 > 0 && base < r.v1 ? r.a1 : r.amax;
        s1 = std::min(std::fabs(want), base + a * dt);
    } else if (want != v0) {
        // Slow down toward the wanted speed, or toward 0 when it lies the other way.
        const double floor = (sign(want) == dir) ? std::fabs(want) : 0.0;
        const double a = positioning ? decel_at(r, s0) : r.amax;
        s1 = a > 0 ? std::max(floor, s0 - a * dt) : floor;
        // A positioning ramp that halts ends at VSTOP.
        if (positioning && floor == 0 && s1 <= r.vstop)
            s1 = 0;
    }
    d.v = dir1 * s1;
    if (d.v == 0 && v0 != 0)
        d.zerowait_until_ns = t_ns + h_ns + r.zerowait_ns;

    d.acc += (v0 + d.v) * 0.5 * dt;
    const int64_t t_end = t_ns + h_ns;
    while (d.acc >= 1.0 || d.acc <= -1.0) {
        const int sdir = d.acc > 0 ? 1 : -1;
        d.acc -= sdir;
        step(s, axis, sdir, t_end);
        if (positioning && d.xactual == r.target && std::fabs(d.v) <= arrival_speed(r) * 1.01 + 1e-9) {
            d.v = 0;
            d.acc = 0;
            d.sticky |= RS_POS_REACHED;
            d.zerowait_until_ns = t_end + r.zerowait_ns;
            break;
        }
    }
}

bool wants_to_move(State *s, int axis, const Ramp &r)
{
    return apply_switches(s, axis, r, wanted_speed(s, axis, r)) != 0;
}

void advance_axis(State *s, int axis, int64_t from, int64_t to)
{
    AxisDynamics &d = s->axis[axis];
    int64_t t = from;
    while (t < to) {
        const Ramp r = ramp_of(s, axis);
        if (d.v == 0) {
            if (!wants_to_move(s, axis, r)) {
                // Nothing changes until a register is written: jump to the end of the interval.
                if (s->tracing && d.moving)
                    trace_sample(s, axis, t);
                d.moving = 0;
                free_motion(s, axis, t, to);
                break;
            }
            if (t < d.zerowait_until_ns) {
                free_motion(s, axis, t, std::min(to, d.zerowait_until_ns));
                t = std::min(to, d.zerowait_until_ns);
                continue;
            }
        }
        const int64_t h = std::min(kSliceNs, to - t);
        slice(s, axis, r, t, h);
        free_motion(s, axis, t, t + h);
        t += h;
        if (s->tracing && (t >= d.next_sample_ns || (d.v == 0) != !d.moving)) {
            trace_sample(s, axis, t);
            d.next_sample_ns = t + s->config.sample_us * int64_t{1000};
        }
        d.moving = d.v != 0;
    }
}
}  // namespace

void switches_written(State *s, int axis)
{
    const Ramp r = ramp_of(s, axis);
    if (s->axis[axis].v == 0)
        wants_to_move(s, axis, r);
}

void advance(State *s, int64_t now_ns)
{
    if (now_ns <= s->now_ns)
        return;
    for (int a = 0; a < kAxes; ++a)
        advance_axis(s, a, s->now_ns, now_ns);
    s->now_ns = now_ns;
}

}  // namespace mcpt_sim
