// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Helpers shared by the model's source files.
#pragma once

#include "mcpt_registers.h"
#include "mcpt_sim/model.h"

namespace mcpt_sim {

inline uint32_t reg(const State *s, int axis, int slot)
{
    return s->regs[slot_address(axis, slot)];
}

// The logical reference inputs of an axis after swap and polarity, for a physical sensor level.
struct Inputs {
    bool left;
    bool right;
};
Inputs logical_inputs(uint32_t sw_mode, bool sensor_low);
// The logical inputs as the controller last saw them (inputs_changed keeps them).
Inputs current_inputs(const State *s, int axis);
// The sensor's output and the logical inputs for the axis as it stands, without a latch (power-on).
void init_sensor(State *s, int axis);

// One microstep of the controller in direction dir (+1/-1) at model time t_ns: counts it, moves the
// mechanics when the motor follows, and latches on a change of the sensor's output.
void step(State *s, int axis, int dir, int64_t t_ns);
// Moves the axis itself by one microstep at `speed` (end stops hold it: false); the sensor follows.
bool move_physical(State *s, int axis, int dir, double speed, int64_t t_ns);
// Motion that the controller does not count: coasting after a reset, drift of a motor that holds
// no current.
void free_motion(State *s, int axis, int64_t from_ns, int64_t to_ns);
// After a write of a ramp or switch register: a switch stop of a motor commanded from rest into an
// active input shows at once.
void switches_written(State *s, int axis);

void trace_sample(State *s, int axis, int64_t t_ns);

}  // namespace mcpt_sim
