// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// A simulated head held privately by a test, driven register by register on its virtual clock.
#pragma once

#include <cstdint>
#include <functional>

#include "device/slots.h"
#include "mcpt_sim/model.h"
#include "mcpt_sim/session.h"

namespace simtest {

constexpr int PAN = 0;
constexpr int TILT = 1;

// The library's ramp set-up: V1 far above every speed used, A1 = D1 = AMAX = DMAX, VSTOP 10.
constexpr int32_t kV1 = 0x83127;
constexpr int32_t kAccel = 0x6B60;
// The library's chopper set-up (driver on) and motor current word (IRUN 20, IHOLD 14).
constexpr int32_t kChopconf = 0x355;
constexpr int32_t kCurrent = 0x7140E;

// The built-in head with sensors that switch exactly at their geometric edges (no hysteresis), for
// tests of what the switch modes do at an edge.
mcpt_sim::HeadConfig ideal_sensor_config();

class SimHead {
public:
    explicit SimHead(const mcpt_sim::HeadConfig &config = mcpt_sim::default_config());
    ~SimHead();
    SimHead(const SimHead &) = delete;
    SimHead &operator=(const SimHead &) = delete;

    // Register transfers through the axis's own command byte; status receives the status byte.
    int32_t read(int axis, int slot, uint8_t *status = nullptr);
    void write(int axis, int slot, int32_t value);
    uint32_t read_addr(uint8_t addr, uint8_t *status = nullptr, int axis = PAN);
    int transfer(mcpt_reg_msg *msg);

    // The library's acceleration and speed registers, the driver on with the library's current,
    // and a positioning mode at rest.
    void setup_ramp(int axis);
    // The driver on with the library's motor current: the motor follows the steps.
    void power(int axis);
    // A positioning move of the axis to target at vmax, run until it arrived (true) or 20 s passed.
    bool move_to(int axis, int32_t target, int32_t vmax);
    // Advances the virtual clock by us, in steps of step_us, calling each after every step.
    void run_us(int64_t us, int64_t step_us = 100, const std::function<void()> &each = nullptr);
    // Runs until pred holds (true) or max_us passed (false).
    bool run_until(const std::function<bool()> &pred, int64_t max_us, int64_t step_us = 100);

    int64_t now_us() const { return state->vclock_us; }
    int64_t physical(int axis) const { return state->axis[axis].physical; }
    double speed(int axis) const { return state->axis[axis].v; }
    int32_t xactual(int axis) const { return state->axis[axis].xactual; }
    bool standstill_bit(int axis) { return (static_cast<uint32_t>(read(axis, MCPT_SLOT_DRV_STATUS)) >> 31) != 0; }

    mcpt_sim::Session *session;
    mcpt_sim::State *state;
};

}  // namespace simtest
