// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Reference switches: every SW_MODE value the library writes stops and latches where its homing and
// supervision rely on, RAMP_STAT's clear-on-read bits, and the sensor as each mode reports it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "sim_head.h"

using namespace simtest;
using namespace mcpt_sim;

namespace {
// The built-in sensor: 1024 wide around physical 0, so it sees the axis on -512..511.
constexpr int64_t kLo = -512;
constexpr int64_t kHi = 511;
constexpr int32_t kVmax = 10000;

enum class Motion { Positive, Negative, RunPositive, RunNegative };
enum class Stop { None, Hard, Soft };

struct SwitchCase {
    const char *name;
    uint32_t sw_mode;
    int64_t start;  // physical start
    Motion motion;  // positioning moves go 6000 steps; runs go until stopped or 1 s
    Stop stop;
    int64_t latch_edge;  // physical step at which XLATCH must be taken (INT64_MIN: no latch)
    uint32_t latch_bit;  // RAMP_STAT bit the latch raises
    uint32_t kept_bits;  // RAMP_STAT bits that hold after the move and survive reads
};

const SwitchCase kCases[] = {
    {"x00C_NoStopNoLatch", 0x00C, -3000, Motion::Positive, Stop::None, INT64_MIN, 0, 0},
    {"x092_StopsAtOnceOnLeavingPositive", 0x092, 0, Motion::RunPositive, Stop::Hard, kHi + 1, RS_LATCH_R,
     RS_STOP_R | RS_EVENT_STOP_R},
    {"x89E_SoftStopOnReachingPositive", 0x89E, -3000, Motion::Positive, Stop::Soft, kLo, RS_LATCH_R,
     RS_STOP_R | RS_EVENT_STOP_R},
    {"x82D_SoftStopOnReachingNegative", 0x82D, 3000, Motion::Negative, Stop::Soft, kHi, RS_LATCH_L,
     RS_STOP_L | RS_EVENT_STOP_L},
    {"x821_SoftStopOnLeavingNegative", 0x821, 0, Motion::RunNegative, Stop::Soft, kLo - 1, RS_LATCH_L,
     RS_STOP_L | RS_EVENT_STOP_L},
    {"x02C_LatchOnReachingPositive", 0x02C, -3000, Motion::Positive, Stop::None, kLo, RS_LATCH_L, 0},
    {"x09C_LatchOnReachingSwapped", 0x09C, -3000, Motion::Positive, Stop::None, kLo, RS_LATCH_R, 0},
    {"x11C_LatchOnLeavingNegative", 0x11C, 3000, Motion::Negative, Stop::None, kLo - 1, RS_LATCH_R, 0},
};

// Names instead of byte dumps in test listings.
void PrintTo(const SwitchCase &c, std::ostream *os)
{
    *os << c.name;
}

class SwitchModes : public ::testing::TestWithParam<SwitchCase> {};

HeadConfig config_starting_at(int64_t start)
{
    HeadConfig c = ideal_sensor_config();
    c.axis[PAN].start = start;
    return c;
}

void start_motion(SimHead &head, Motion m)
{
    head.write(PAN, MCPT_SLOT_VMAX, kVmax);
    switch (m) {
    case Motion::Positive:
        head.write(PAN, MCPT_SLOT_XTARGET, 6000);
        break;
    case Motion::Negative:
        head.write(PAN, MCPT_SLOT_XTARGET, -6000);
        break;
    case Motion::RunPositive:
        head.write(PAN, MCPT_SLOT_RAMPMODE, 1);
        break;
    case Motion::RunNegative:
        head.write(PAN, MCPT_SLOT_RAMPMODE, 2);
        break;
    }
}
}  // namespace

TEST_P(SwitchModes, StopsAndLatchesAtTheExpectedEdge)
{
    const SwitchCase &c = GetParam();
    SimHead head(config_starting_at(c.start));
    head.setup_ramp(PAN);
    head.write(PAN, MCPT_SLOT_SW_MODE, static_cast<int32_t>(c.sw_mode));
    (void)head.read(PAN, MCPT_SLOT_RAMP_STAT);
    const int32_t latch_before = head.read(PAN, MCPT_SLOT_XLATCH);

    // The counter value at the step on which the axis reaches the expected edge.
    int32_t x_at_edge = 0;
    bool edge_seen = false;
    bool sensor_bit_wrong = false;
    start_motion(head, c.motion);
    head.run_until(
        [&] {
            if (!edge_seen && head.physical(PAN) == c.latch_edge) {
                edge_seen = true;
                x_at_edge = head.xactual(PAN);
            }
            if (c.sw_mode == 0x00C) {
                // With both polarities inverted, bit 0 shows the sensor seeing the axis.
                const bool on = head.physical(PAN) >= kLo && head.physical(PAN) <= kHi;
                const uint32_t rs = static_cast<uint32_t>(head.read(PAN, MCPT_SLOT_RAMP_STAT));
                sensor_bit_wrong |= ((rs & RS_STOP_L) != 0) != on;
            }
            return head.speed(PAN) == 0 && head.now_us() > 1000100000;
        },
        2000000, 1);
    ASSERT_EQ(head.speed(PAN), 0.0) << "the move ended";
    EXPECT_FALSE(sensor_bit_wrong);

    const uint32_t rs = static_cast<uint32_t>(head.read(PAN, MCPT_SLOT_RAMP_STAT));
    const int64_t p = head.physical(PAN);
    if (c.latch_edge == INT64_MIN) {
        EXPECT_EQ(rs & (RS_LATCH_L | RS_LATCH_R), 0u);
        EXPECT_EQ(head.read(PAN, MCPT_SLOT_XLATCH), latch_before);
    } else {
        ASSERT_TRUE(edge_seen);
        EXPECT_EQ(rs & (RS_LATCH_L | RS_LATCH_R), c.latch_bit);
        EXPECT_EQ(head.read(PAN, MCPT_SLOT_XLATCH), x_at_edge) << "latched on the step onto the edge";
        EXPECT_EQ(x_at_edge, c.latch_edge - c.start);
    }

    const int dir = (c.motion == Motion::Positive || c.motion == Motion::RunPositive) ? 1 : -1;
    const double v = speed_usteps(head.state->config, kVmax);
    // Positioning stops brake with D1 (below V1), velocity runs with AMAX; both are kAccel here.
    const double soft_distance = v * v / (2 * accel_usteps(head.state->config, kAccel)) + 2;
    switch (c.stop) {
    case Stop::None:
        EXPECT_EQ(p, c.start + dir * 6000) << "no switch stop";
        break;
    case Stop::Hard:
        EXPECT_GE((p - c.latch_edge) * dir, 0);
        EXPECT_LE((p - c.latch_edge) * dir, 1) << "stopped at once";
        break;
    case Stop::Soft:
        EXPECT_GE((p - c.latch_edge) * dir, 2) << "decelerated beyond the edge";
        EXPECT_LE((p - c.latch_edge) * dir, soft_distance);
        break;
    }
    EXPECT_EQ(rs & c.kept_bits, c.kept_bits);
}

// The latch bits clear on a read of RAMP_STAT while the input and stop bits survive it.
TEST_P(SwitchModes, LatchBitsClearOnRead)
{
    const SwitchCase &c = GetParam();
    SimHead head(config_starting_at(c.start));
    head.setup_ramp(PAN);
    head.write(PAN, MCPT_SLOT_SW_MODE, static_cast<int32_t>(c.sw_mode));
    (void)head.read(PAN, MCPT_SLOT_RAMP_STAT);
    start_motion(head, c.motion);
    head.run_until([&] { return head.speed(PAN) == 0 && head.now_us() > 1000100000; }, 2000000);
    head.run_us(100000);

    const uint32_t first = static_cast<uint32_t>(head.read(PAN, MCPT_SLOT_RAMP_STAT));
    const uint32_t second = static_cast<uint32_t>(head.read(PAN, MCPT_SLOT_RAMP_STAT));
    EXPECT_EQ(first & c.latch_bit, c.latch_bit);
    EXPECT_EQ(second & (RS_LATCH_L | RS_LATCH_R | RS_POS_REACHED), 0u) << "bits 2, 3 and 7 clear on read";
    EXPECT_EQ(first & c.kept_bits, c.kept_bits);
    EXPECT_EQ(second & c.kept_bits, c.kept_bits) << "bits 0, 1, 4 and 5 survive a read";
    EXPECT_EQ(first & (RS_STOP_L | RS_STOP_R), second & (RS_STOP_L | RS_STOP_R));
}

INSTANTIATE_TEST_SUITE_P(LibraryValues, SwitchModes, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SwitchCase> &i) { return std::string(i.param.name); });

TEST(SwitchStop, HoldsTowardTheSwitchButLetsTheAxisMoveAway)
{
    SimHead head(config_starting_at(3000));
    head.setup_ramp(PAN);
    head.write(PAN, MCPT_SLOT_SW_MODE, 0x82D);
    head.write(PAN, MCPT_SLOT_VMAX, kVmax);
    head.write(PAN, MCPT_SLOT_RAMPMODE, 2);
    ASSERT_TRUE(head.run_until([&] { return head.speed(PAN) == 0 && head.physical(PAN) < 1000; }, 2000000));
    const int64_t stopped = head.physical(PAN);
    head.run_us(300000);
    EXPECT_EQ(head.physical(PAN), stopped) << "stays stopped while the condition holds";
    EXPECT_EQ(static_cast<uint32_t>(head.read(PAN, MCPT_SLOT_RAMP_STAT)) & 0x11u, 0x11u);

    head.write(PAN, MCPT_SLOT_RAMPMODE, 1);
    head.run_us(300000);
    EXPECT_GT(head.physical(PAN), kHi) << "moves away in the other direction";
    EXPECT_EQ(static_cast<uint32_t>(head.read(PAN, MCPT_SLOT_RAMP_STAT)) & RS_EVENT_STOP_L, 0u);
}
