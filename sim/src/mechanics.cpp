// The mechanics behind a motor: the physical position, the home sensor (recurring every turn on an
// axis with joined ends), the end stops of a bounded axis, and the latch at a crossed sensor edge.
#include "internal.h"

namespace mcpt_sim {

bool sensor_low_at(const State *s, int axis, int64_t physical)
{
    const AxisConfig &c = s->config.axis[axis];
    if (s->axis[axis].sensor_dead || c.sensor_width <= 0)
        return false;
    // The sensor sees the axis on the steps centre - width/2 .. centre - width/2 + width - 1.
    int64_t d = physical - (c.sensor_centre - c.sensor_width / 2);
    if (c.ends_joined) {
        d %= c.rotation_steps;
        if (d < 0)
            d += c.rotation_steps;
    }
    return d >= 0 && d < c.sensor_width;
}

bool on_sensor(const State *s, int axis)
{
    return sensor_low_at(s, axis, s->axis[axis].physical);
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
    return logical_inputs(reg(s, axis, MCPT_SLOT_SW_MODE), on_sensor(s, axis));
}

namespace {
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
}  // namespace

void step(State *s, int axis, int dir, int64_t t_ns)
{
    AxisDynamics &d = s->axis[axis];
    const AxisConfig &c = s->config.axis[axis];
    const bool low_before = on_sensor(s, axis);

    d.xactual = static_cast<int32_t>(static_cast<uint32_t>(d.xactual) + static_cast<uint32_t>(dir));
    d.last_step_ns = t_ns;
    if (!d.stalled) {
        const int64_t p = d.physical + dir;
        // Against an end stop the motor stalls: the controller counts on, the axis stays.
        if (c.ends_joined || (p >= c.end_min && p <= c.end_max))
            d.physical = p;
    }

    const bool low_after = on_sensor(s, axis);
    if (low_after == low_before)
        return;
    const uint32_t sw = reg(s, axis, MCPT_SLOT_SW_MODE);
    const Inputs before = logical_inputs(sw, low_before);
    const Inputs after = logical_inputs(sw, low_after);
    if (before.left != after.left &&
        (sw & (after.left ? SW_LATCH_L_ACTIVE : SW_LATCH_L_INACTIVE)))
        latch(s, axis, RS_LATCH_L, t_ns);
    if (before.right != after.right &&
        (sw & (after.right ? SW_LATCH_R_ACTIVE : SW_LATCH_R_INACTIVE)))
        latch(s, axis, RS_LATCH_R, t_ns);
}

}  // namespace mcpt_sim
