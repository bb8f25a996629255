// Helpers shared by the model's source files.
#pragma once

#include "device/slots.h"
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
Inputs current_inputs(const State *s, int axis);
bool sensor_low_at(const State *s, int axis, int64_t physical);

// One microstep of the controller in direction dir (+1/-1) at model time t_ns: counts it, moves the
// mechanics unless they are blocked, and latches at a crossed sensor edge.
void step(State *s, int axis, int dir, int64_t t_ns);

void trace_sample(State *s, int axis, int64_t t_ns);

}  // namespace mcpt_sim
