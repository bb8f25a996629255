// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "sim_head.h"

#include <gtest/gtest.h>

#include <string>

namespace simtest {

mcpt_sim::HeadConfig ideal_sensor_config()
{
    mcpt_sim::HeadConfig c = mcpt_sim::default_config();
    // Taken by reference, so that the change lands in c.
    for (mcpt_sim::AxisConfig &a : c.axis)
        a.sensor_hysteresis = 0;
    return c;
}

SimHead::SimHead(const mcpt_sim::HeadConfig &config)
{
    std::string error;
    session = mcpt_sim::session_open_private(config, true, &error);
    if (session == nullptr)
        ADD_FAILURE() << error;
    state = session->state;
}

// state only points to what the session holds, so closing the session is all the clean-up, and
// state must not be used afterwards.
SimHead::~SimHead()
{
    mcpt_sim::session_close(session);
}

int SimHead::transfer(mcpt_reg_msg *msg)
{
    // Brings the head up to the present virtual time first, so the transfer meets the ramp as it
    // stands now. The clock counts microseconds and advance takes nanoseconds.
    mcpt_sim::advance(state, state->vclock_us * 1000);
    return mcpt_sim::transfer(state, msg, 0);
}

int32_t SimHead::read(int axis, int slot, uint8_t *status)
{
    return static_cast<int32_t>(read_addr(mcpt_sim::slot_address(axis, slot), status, axis));
}

uint32_t SimHead::read_addr(uint8_t addr, uint8_t *status, int axis)
{
    mcpt_reg_msg msg{};
    msg.cmd = MCPT_CMD(axis == TILT ? MCPT_DRIVER_AXIS_TILT : MCPT_DRIVER_AXIS_PAN, 1);
    msg.addr = addr;
    EXPECT_EQ(transfer(&msg), 0);
    if (status != nullptr)
        *status = msg.status;
    return msg.value;
}

void SimHead::write(int axis, int slot, int32_t value)
{
    mcpt_reg_msg msg{};
    msg.cmd = MCPT_CMD(axis == TILT ? MCPT_DRIVER_AXIS_TILT : MCPT_DRIVER_AXIS_PAN, 0);
    msg.addr = mcpt_sim::slot_address(axis, slot);
    // The cast keeps the bit pattern, so negative targets pass through unchanged.
    msg.value = static_cast<uint32_t>(value);
    EXPECT_EQ(transfer(&msg), 0);
}

void SimHead::setup_ramp(int axis)
{
    write(axis, MCPT_SLOT_V1, kV1);
    write(axis, MCPT_SLOT_A1, kAccel);
    write(axis, MCPT_SLOT_D1, kAccel);
    write(axis, MCPT_SLOT_AMAX, kAccel);
    write(axis, MCPT_SLOT_DMAX, kAccel);
    write(axis, MCPT_SLOT_TZEROWAIT, 2);
    write(axis, MCPT_SLOT_VSTOP, 10);
    power(axis);
}

void SimHead::power(int axis)
{
    write(axis, MCPT_SLOT_CHOPCONF, kChopconf);
    write(axis, MCPT_SLOT_IHOLD_IRUN, kCurrent);
}

bool SimHead::move_to(int axis, int32_t target, int32_t vmax)
{
    // VMAX goes first, so the new target starts the move at the speed asked for. It stays set
    // afterwards.
    write(axis, MCPT_SLOT_VMAX, vmax);
    write(axis, MCPT_SLOT_XTARGET, target);
    return run_until([&] { return speed(axis) == 0 && xactual(axis) == target; }, 20000000, 50);
}

void SimHead::run_us(int64_t us, int64_t step_us, const std::function<void()> &each)
{
    // The last step is cut short to end exactly at us: 250 in steps of 100 runs 100, 100, 50.
    // step_us must be above zero.
    for (int64_t t = 0; t < us; t += step_us) {
        state->vclock_us += std::min(step_us, us - t);
        mcpt_sim::advance(state, state->vclock_us * 1000);
        if (each)
            each();
    }
}

bool SimHead::run_until(const std::function<bool()> &pred, int64_t max_us, int64_t step_us)
{
    // pred is asked before every step and once at the end. The time is not cut to max_us: 1000 in
    // steps of 300 runs to 1200.
    for (int64_t t = 0; t < max_us; t += step_us) {
        if (pred())
            return true;
        run_us(step_us, step_us);
    }
    return pred();
}

}  // namespace simtest
