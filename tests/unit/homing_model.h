// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// A small scripted controller for the homing tests, run through the bench's transfer hook.
//
// It models only what the homing sequences look at: a positioning move travels toward XTARGET at a
// fixed speed on the virtual clock (so XACTUAL samples give a chosen measured speed) and stands
// still once there; a velocity run goes on until VMAX 0 or a scripted switch stop. What RAMP_STAT
// and XLATCH answer, and whether and where a switch stops the motor, is scripted per SW_MODE value:
// every homing move is made under a switch mode of its own.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "bench.h"
#include "device/controller_events.h"
#include "homing/sequences.h"

namespace homing_test {

constexpr uint32_t STANDSTILL = 0x80000000u;
constexpr int32_t NO_STOP = -1;

// What the controller does while one SW_MODE value is in force.
struct Phase {
    uint32_t ramp_stat = 0;    // RAMP_STAT answer
    int32_t xlatch = 0;        // XLATCH answer
    int stop_after = NO_STOP;  // the switch stops a move after this many DRV_STATUS reads showing motion
    int32_t stop_at = 0;       // XACTUAL where the switch stopped it
};

struct AxisModel {
    std::map<int32_t, Phase> phases;  // by SW_MODE value; an unscripted mode answers zeros, no stop
    int64_t speed = 9540;             // microsteps per second of every positioning move

    int32_t sw_mode = 0;
    int32_t rampmode = 0;
    bool moving = false;
    bool positioning = false;
    int moving_reads = 0;  // DRV_STATUS reads that showed the current move under way
    int32_t start = 0;
    int32_t target = 0;
    int64_t start_time = 0;

    // Forgets any move under way (the scripted phases and the speed stay).
    void restart()
    {
        sw_mode = rampmode = 0;
        moving = positioning = false;
        moving_reads = 0;
        start = target = 0;
        start_time = 0;
    }

    Phase phase() const
    {
        auto it = phases.find(sw_mode);
        return it == phases.end() ? Phase{} : it->second;
    }
};

class ControllerModel {
public:
    AxisModel pan;
    AxisModel tilt;

    // Routes every successful transfer of both axes through the model.
    void install()
    {
        bench::driver().on_transfer = [this](bench::Transfer &t) { on_transfer(t); };
    }

private:
    enum class Reg { sw_mode, rampmode, vmax, xtarget, xactual, drv_status, ramp_stat, xlatch };

    void on_transfer(bench::Transfer &t)
    {
        if (t.failed)
            return;
        for (const char *axis : {"pan", "tilt"}) {
            for (auto [name, reg] : REGS) {
                if (t.addr != bench::address(axis, name))
                    continue;
                AxisModel &a = std::string(axis) == "pan" ? pan : tilt;
                if (t.is_read())
                    t.value = read(a, axis, reg);
                else
                    write(a, axis, reg, static_cast<int32_t>(t.value));
                return;
            }
        }
    }

    static int32_t xactual(const char *axis) { return static_cast<int32_t>(bench::reg(axis, "XACTUAL")); }
    static void set_xactual(const char *axis, int32_t v) { bench::set_reg(axis, "XACTUAL", static_cast<uint32_t>(v)); }

    // Brings a positioning move up to the virtual clock's time.
    static void advance(AxisModel &a, const char *axis)
    {
        if (!a.moving || !a.positioning)
            return;
        const int64_t span = static_cast<int64_t>(a.target) - a.start;
        const int64_t length = span < 0 ? -span : span;
        const int64_t travelled = a.speed * (bench::clock().now_us - a.start_time) / 1000000;
        if (travelled >= length) {
            set_xactual(axis, a.target);
            a.moving = false;
            return;
        }
        set_xactual(axis, static_cast<int32_t>(a.start + (span < 0 ? -travelled : travelled)));
    }

    static uint32_t read(AxisModel &a, const char *axis, Reg reg)
    {
        switch (reg) {
        case Reg::drv_status: {
            advance(a, axis);
            const Phase p = a.phase();
            if (a.moving && p.stop_after != NO_STOP && a.moving_reads >= p.stop_after) {
                set_xactual(axis, p.stop_at);
                a.moving = false;
            }
            if (a.moving)
                ++a.moving_reads;
            return a.moving ? 0 : STANDSTILL;
        }
        case Reg::xactual:
            advance(a, axis);
            return static_cast<uint32_t>(xactual(axis));
        case Reg::ramp_stat:
            return a.phase().ramp_stat;
        case Reg::xlatch:
            return static_cast<uint32_t>(a.phase().xlatch);
        default:
            return bench::reg(axis, "XACTUAL");  // not reached: only the reads above are routed
        }
    }

    static void write(AxisModel &a, const char *axis, Reg reg, int32_t value)
    {
        switch (reg) {
        case Reg::sw_mode:
            a.sw_mode = value;
            break;
        case Reg::rampmode:
            advance(a, axis);
            a.rampmode = value;
            a.moving = value != 0;  // a velocity run starts; positioning waits for its target
            a.positioning = false;
            a.moving_reads = 0;
            break;
        case Reg::vmax:
            if (value == 0) {
                advance(a, axis);
                a.moving = false;
            }
            break;
        case Reg::xtarget:
            if (a.rampmode == 0 && value != xactual(axis)) {
                a.moving = true;
                a.positioning = true;
                a.moving_reads = 0;
                a.start = xactual(axis);
                a.target = value;
                a.start_time = bench::clock().now_us;
            }
            break;
        default:
            break;
        }
    }

    static constexpr std::pair<const char *, Reg> REGS[] = {
        {"SW_MODE", Reg::sw_mode},     {"RAMPMODE", Reg::rampmode}, {"VMAX", Reg::vmax},
        {"XTARGET", Reg::xtarget},     {"XACTUAL", Reg::xactual},   {"DRV_STATUS", Reg::drv_status},
        {"RAMP_STAT", Reg::ramp_stat}, {"XLATCH", Reg::xlatch},
    };
};

// A prompt homing: pan starts on its sensor, tilt off it, and both meet every edge promptly. The
// phases are keyed by the switch modes the sequences write: probe 12, leave positive 146, reach
// positive 2206, reach negative 2093, leave negative 2081.
inline void script_prompt_homing(ControllerModel &model)
{
    model.pan.phases = {
        {12, Phase{0x01, 0, NO_STOP, 0}},
        {146, Phase{0x22, 0, 5, 800}},
        {2093, Phase{0x11, 31000, 20, 30960}},
        {2081, Phase{0x00, -1001, 30, -1050}},
    };
    model.tilt.phases = {
        {2206, Phase{0x22, 0, 10, 9000}},
        {2093, Phase{0x11, 700, 15, 650}},
        {2081, Phase{0x00, -801, 25, -850}},
    };
}

// Configures an axis record directly, as set-up would from the example key file (homing then
// finds the axis set up).
inline void configure_joined(mcpt_dev *dev)
{
    dev->setup.keys_read = 1;
    dev->rotation_steps = 51200;
    dev->min_pos = 0;
    dev->max_pos = 51199;
    dev->sensor_pos = 0;
    dev->ends_joined = 1;
    dev->reset_speed = 20000;
    dev->reset_speed_homing = 10000;
    dev->max_deviation = 50;
}

inline void configure_bounded(mcpt_dev *dev)
{
    configure_joined(dev);
    dev->min_pos = -12800;
    dev->max_pos = 12800;
    dev->ends_joined = 0;
}

using StepFn = int (*)(mcpt_dev *, mcpt_home_ctx *);

// One tick as the coordinator gives it: the step, then 10 ms of virtual time.
inline int tick(StepFn step, mcpt_dev *dev, mcpt_home_ctx *ctx)
{
    const int result = step(dev, ctx);
    g_usleep(10000);
    return result;
}

// The ticks that took a sequence out of a state, and the transfers of the last one.
struct Transition {
    int ticks = 0;
    int result = 0;
    bench::Trace trace;
};

// Ticks until the state field changes (or limit ticks have run).
inline Transition leave_state(StepFn step, mcpt_dev *dev, mcpt_home_ctx *ctx, const int32_t *state, int limit = 4000)
{
    Transition out;
    const int32_t before = *state;
    while (*state == before && out.ticks < limit) {
        bench::clear_trace();
        out.result = tick(step, dev, ctx);
        ++out.ticks;
    }
    out.trace = bench::trace();
    return out;
}

}  // namespace homing_test
