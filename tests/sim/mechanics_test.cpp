// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Mechanics, faults and the register interface: end stops, the sensor recurring every turn, lost
// steps, stalls, a dead sensor, failing transfers, GSTAT and the status byte, a controller reset,
// and the register map against the library's slot table.
#include <gtest/gtest.h>

#include <cerrno>

#include "device/slots.h"
#include "sim_head.h"

using namespace simtest;
using namespace mcpt_sim;

// The counter tracks the steps commanded, the physical position where the axis really stands. An
// end stop holds the second while the first runs on, so a move still completes by the counter.
TEST(Mechanics, BoundedAxisStallsAgainstItsEndStopWhileTheCounterGoesOn)
{
    HeadConfig c = default_config();
    c.axis[TILT].start = 12000;
    SimHead head(c);
    head.setup_ramp(TILT);
    // The axis starts at 12000 with its counter at 0, so this asks for physical 15000, past
    // end_max.
    ASSERT_TRUE(head.move_to(TILT, 3000, 20000));
    EXPECT_EQ(head.physical(TILT), c.axis[TILT].end_max);
    EXPECT_EQ(head.read(TILT, MCPT_SLOT_XACTUAL), 3000);

    // All 3000 steps back are carried out, but from end_max rather than from 15000. At counter 0
    // the axis is therefore 15000 - end_max steps short of its 12000 start.
    ASSERT_TRUE(head.move_to(TILT, 0, 20000));
    EXPECT_EQ(head.physical(TILT), c.axis[TILT].end_max - 3000) << "the stall cost steps for good";
}

TEST(Mechanics, SensorRecursEveryTurnOnAJoinedAxis)
{
    HeadConfig c = ideal_sensor_config();
    c.axis[PAN].start = 1000;
    SimHead head(c);
    head.setup_ramp(PAN);
    head.write(PAN, MCPT_SLOT_SW_MODE, 0x2C);  // latch on reaching the sensor moving positive
    const int32_t r = c.axis[PAN].rotation_steps;
    ASSERT_TRUE(head.move_to(PAN, r, 200000));
    EXPECT_TRUE(static_cast<uint32_t>(head.read(PAN, MCPT_SLOT_RAMP_STAT)) & RS_LATCH_L);
    // Physical position is the counter plus 1000, and the sensor's lower edge lies 512 below each
    // full turn. The edge at physical r - 512 is thus met at counter r - 1512, and the one a turn
    // later at 2r - 1512.
    EXPECT_EQ(head.read(PAN, MCPT_SLOT_XLATCH), r - 512 - 1000);
    ASSERT_TRUE(head.move_to(PAN, 2 * r, 200000));
    EXPECT_EQ(head.read(PAN, MCPT_SLOT_XLATCH), 2 * r - 512 - 1000);
    EXPECT_EQ(head.physical(PAN), 1000 + 2 * r);
}

TEST(Faults, SlipStallAndDeadSensorSeparateTheHeadFromTheCounter)
{
    SimHead head;
    head.setup_ramp(TILT);
    // Only the physical position moves to 250; the counter stays at 0, which opens the offset that
    // the sums below carry along.
    place_axis(head.state, TILT, 250);  // a slip while SW_MODE latches nothing
    EXPECT_EQ(head.read(TILT, MCPT_SLOT_XACTUAL), 0);

    head.state->axis[TILT].stalled = 1;
    // The counter reaches 1000 while the stalled axis stays at 250, so from here the two differ by
    // 750.
    ASSERT_TRUE(head.move_to(TILT, 1000, 20000));
    EXPECT_EQ(head.physical(TILT), 250);
    head.state->axis[TILT].stalled = 0;

    // The sensor (-512..511) no longer sees the axis: no latch, no input.
    head.state->axis[TILT].sensor_dead = 1;
    place_axis(head.state, TILT, head.physical(TILT));
    head.write(TILT, MCPT_SLOT_SW_MODE, 0x11C);
    (void)head.read(TILT, MCPT_SLOT_RAMP_STAT);
    ASSERT_TRUE(head.move_to(TILT, -1000, 20000));
    // From counter 1000 to -1000 is 2000 steps down, and 250 - 2000 = -1750. The way led out of
    // the sensor's range through its lower edge, where a live sensor would have changed state.
    EXPECT_EQ(head.physical(TILT), -1750);
    EXPECT_EQ(static_cast<uint32_t>(head.read(TILT, MCPT_SLOT_RAMP_STAT)) & 0x0Fu, 0u)
        << "no latch, and (inverted) neither input reads active";
    head.write(TILT, MCPT_SLOT_SW_MODE, 0x0C);
    // The 2000 steps back up bring the axis to physical 250 again, inside the sensor's range.
    ASSERT_TRUE(head.move_to(TILT, 1000, 20000));
    EXPECT_EQ(static_cast<uint32_t>(head.read(TILT, MCPT_SLOT_RAMP_STAT)) & RS_STOP_L, 0u)
        << "standing where the sensor is, the axis is not reported on it";
}

TEST(Faults, TransfersFailEveryNthAndOnAnAddressWithoutTouchingRegisters)
{
    SimHead head;
    head.state->faults.fail_every = 3;
    int failed = 0;
    for (int i = 1; i <= 9; ++i) {
        mcpt_reg_msg msg{};
        msg.cmd = MCPT_CMD(MCPT_DRIVER_AXIS_PAN, 0);
        msg.addr = slot_address(PAN, MCPT_SLOT_VMAX);
        msg.value = static_cast<uint32_t>(i);
        const int rc = head.transfer(&msg);
        // Calls 3, 6 and 9 fail. Each write carries its own number, so the value left in the
        // register tells which write was the last to take effect.
        EXPECT_EQ(rc, i % 3 == 0 ? -EIO : 0) << "transfer " << i;
        failed += rc != 0;
    }
    EXPECT_EQ(failed, 3);
    // The periodic fault has to be off before the read, or it could also hit the checks that
    // follow.
    head.state->faults.fail_every = 0;
    EXPECT_EQ(head.read(PAN, MCPT_SLOT_VMAX), 8) << "the failed ninth write changed nothing";

    head.state->faults.fail_addr = slot_address(TILT, MCPT_SLOT_XACTUAL);
    mcpt_reg_msg msg{};
    msg.cmd = MCPT_CMD(MCPT_DRIVER_AXIS_TILT, 1);
    msg.addr = slot_address(TILT, MCPT_SLOT_XACTUAL);
    EXPECT_EQ(head.transfer(&msg), -EIO);
    // Only the address changes; the command byte still names the tilt axis. The success therefore
    // shows that the fault goes by address alone.
    msg.addr = slot_address(PAN, MCPT_SLOT_XACTUAL);
    EXPECT_EQ(head.transfer(&msg), 0) << "the same register of the other axis works";
}

TEST(Registers, ResetFlagShowsInEveryStatusUntilGstatIsRead)
{
    SimHead head;
    uint8_t status = 0;
    (void)head.read(PAN, MCPT_SLOT_XACTUAL, &status);
    EXPECT_EQ(status & 0x07, 0x01);
    (void)head.read(TILT, MCPT_SLOT_XACTUAL, &status);
    EXPECT_EQ(status & 0x07, 0x01);
    EXPECT_EQ(head.read_addr(MCPT_REG_GSTAT, &status), 1u);
    EXPECT_EQ(status & 0x07, 0x01) << "the GSTAT read itself still reports the flag";
    // The flag is cleared only after the status of the clearing read has been formed, so this
    // second read is the first to show it gone.
    EXPECT_EQ(head.read_addr(MCPT_REG_GSTAT, &status), 0u) << "reading GSTAT cleared it";
    EXPECT_EQ(status & 0x07, 0);

    head.state->gstat |= GSTAT_DRV_ERR2;  // what Control::raise_status does
    (void)head.read(PAN, MCPT_SLOT_XACTUAL, &status);
    EXPECT_EQ(status & 0x07, 0x04);
    EXPECT_EQ(head.read_addr(MCPT_REG_GSTAT), 4u);
    (void)head.read(PAN, MCPT_SLOT_XACTUAL, &status);
    EXPECT_EQ(status & 0x07, 0);
    EXPECT_NE(status & 0x60, 0) << "bits above 2 carry other state";
}

namespace {
// The parameter is the value for reset_stops_dead: true halts the motor at once, false lets it
// coast.
class ControllerReset : public ::testing::TestWithParam<bool> {};
}  // namespace

// A reset returns every register to its power-on value; the motor loses its current with them and
// coasts to rest uncounted (or stops dead), and from then on holds nothing.
TEST_P(ControllerReset, ClearsTheRegistersAndTheMotorCoastsOrStopsDead)
{
    const bool stops_dead = GetParam();
    HeadConfig c = default_config();
    c.reset_stops_dead = stops_dead;
    // This head is never driven, so its registers serve as the power-on reference. It needs the
    // same configuration as the head under test.
    SimHead fresh(c);
    SimHead head(c);
    (void)head.read_addr(MCPT_REG_GSTAT);
    head.setup_ramp(PAN);
    head.write(PAN, MCPT_SLOT_SW_MODE, 0x2C);
    head.write(PAN, MCPT_SLOT_VMAX, 20000);
    head.write(PAN, MCPT_SLOT_XTARGET, 40000);
    // The run must end in mid-move: the coast check needs a speed above zero at the moment of the
    // reset.
    head.run_us(200000);
    const int64_t physical = head.physical(PAN);
    const double v = head.speed(PAN);
    ASSERT_GT(physical, 0);
    ASSERT_GT(v, 0);

    reset_controller(head.state);
    // The registers are compared straight in the state, before any transfer, since a read can
    // itself change one, as it does with GSTAT.
    for (int addr = 0; addr < 256; ++addr)
        EXPECT_EQ(head.state->regs[addr], fresh.state->regs[addr]) << "register 0x" << std::hex << addr;
    EXPECT_EQ(head.read(PAN, MCPT_SLOT_XACTUAL), 0);
    EXPECT_EQ(head.read(PAN, MCPT_SLOT_XLATCH), 0);
    EXPECT_EQ(head.read(PAN, MCPT_SLOT_RAMP_STAT) & 0xBC, 0) << "latch and stop events cleared";
    // The power-on flag was already read away at the start of the test, so this one can only come
    // from the reset.
    EXPECT_EQ(head.read_addr(MCPT_REG_GSTAT), GSTAT_RESET);
    head.run_us(300000);
    // Stopping distance at constant deceleration, v squared over 2a: a speed of 10000 and a
    // deceleration of 100000 would give 500 steps. The run above must outlast the coast, or the
    // distance would come out short.
    const double coast = stops_dead ? 0.0 : v * v / (2 * c.reset_coast_decel);
    EXPECT_NEAR(static_cast<double>(head.physical(PAN) - physical), coast, 2.0);
    EXPECT_EQ(head.read(PAN, MCPT_SLOT_XACTUAL), 0) << "the controller counts none of it";

    // Steps commanded now are counted, but a motor without current does not follow them.
    head.write(PAN, MCPT_SLOT_AMAX, kAccel);
    // The reset put the ramp registers back to their power-on values, so they are set again before
    // the target is written.
    head.write(PAN, MCPT_SLOT_DMAX, kAccel);
    head.write(PAN, MCPT_SLOT_VMAX, 20000);
    head.write(PAN, MCPT_SLOT_XTARGET, 2000);
    // Taken once the coast is over, so that a later change could only come from the newly
    // commanded steps.
    const int64_t at_rest = head.physical(PAN);
    ASSERT_TRUE(head.run_until([&] { return head.xactual(PAN) == 2000; }, 2000000));
    EXPECT_EQ(head.physical(PAN), at_rest);
}

// The generator names the two cases; without it they would appear as 0 and 1.
INSTANTIATE_TEST_SUITE_P(Kinds, ControllerReset, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "StopsDead" : "Coasts"; });

TEST(Registers, MalformedCommandBytesAreRefused)
{
    SimHead head;
    // In bits 1 to 4, where the trace reader looks for the axis, these bytes carry 1, 3 and 0. The
    // refusal is EINVAL, distinct from the EIO of an injected fault.
    for (uint8_t cmd : {uint8_t{0x03}, uint8_t{0x87}, uint8_t{0x81}}) {
        mcpt_reg_msg msg{};
        msg.cmd = cmd;
        msg.addr = 0x21;
        // Converted to int because a uint8_t would be printed as a character.
        EXPECT_EQ(head.transfer(&msg), -EINVAL) << int{cmd};
    }
}

TEST(Registers, AddressesMatchTheLibrarySlotTable)
{
    // Each axis and slot goes to an address and back. Two pairs sharing an address would fail,
    // since the way back can return only one of them.
    for (int axis = 0; axis < 2; ++axis)
        for (int slot = 0; slot < MCPT_NUM_SLOTS; ++slot) {
            // Only the low byte of the library's table entry is compared with the simulator's
            // address.
            EXPECT_EQ(slot_address(axis, slot), mcpt_slot_addr[axis][slot] & 0xFF) << axis << "/" << slot;
            // Starting at -1 keeps an output that was never filled in from passing as axis 0 or
            // slot 0.
            int a = -1, s = -1;
            ASSERT_TRUE(address_slot(slot_address(axis, slot), &a, &s));
            EXPECT_EQ(a, axis);
            EXPECT_EQ(s, slot);
            EXPECT_STREQ(register_name(slot_address(axis, slot)), mcpt_slot_names[slot]);
        }
}
