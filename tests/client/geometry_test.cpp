// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The axis geometry: degrees from position 0, and the service's argument rules checked before a
// call goes out. (The normalized spaces are tested by the ONVIF front-end's space tests.)
#include <gtest/gtest.h>

#include <cmath>

#include "mcpt_client/axis_geometry.h"

using namespace mcpt_client;

namespace {
// Exercises the conversions between degrees and steps and the argument checks on two sample axes.
// The pan axis is a closed turn, positions 0 to 51199, where angles wrap; the tilt axis is limited
// to -12800 to 12800 and keeps the sign. Both leave the longest distance at 0, which selects the
// built-in limit. The checks take an optional string for the reason of a refusal.
const AxisGeometry PAN_AXIS{51200, 0, 51199, true, 40000, 0};
const AxisGeometry TILT_AXIS{51200, -12800, 12800, false, 20000, 0};
}  // namespace

TEST(Geometry, DegreesCountFromPositionZero)
{
    struct Case {
        const char *name;
        const AxisGeometry &g;
        double degrees;
        int32_t position;
    };
    // A turn of 51200 steps gives about 142.2 steps per degree. For pan, -90 degrees is -12800,
    // and adding a turn gives 38400; 450 degrees is 64000, less a turn 12800. For tilt, 0.0035
    // degrees is 0.498 steps and rounds to 0.
    const Case cases[] = {
        {"pan zero", PAN_AXIS, 0.0, 0},
        {"pan a quarter", PAN_AXIS, 90.0, 12800},
        {"pan below zero wraps into the turn", PAN_AXIS, -90.0, 38400},
        {"pan a turn and a quarter", PAN_AXIS, 450.0, 12800},
        {"tilt down keeps its sign", TILT_AXIS, -45.0, -6400},
        {"tilt rounds to the nearest step", TILT_AXIS, 0.0035, 0},
    };
    for (const Case &c : cases) {
        // Starts at 1 so that a call that succeeds without writing a result fails the cases that
        // expect 0.
        int32_t p = 1;
        ASSERT_TRUE(degrees_to_position(c.g, c.degrees, &p)) << c.name;
        EXPECT_EQ(p, c.position) << c.name;
    }
    EXPECT_DOUBLE_EQ(position_to_degrees(PAN_AXIS, 38400), 270.0);
    EXPECT_DOUBLE_EQ(position_to_degrees(PAN_AXIS, -12800), 270.0);  // a counter past zero still reads 0..360
    EXPECT_DOUBLE_EQ(position_to_degrees(TILT_AXIS, -6400), -45.0);
    int32_t p = 0;
    EXPECT_FALSE(degrees_to_position(AxisGeometry{}, 10.0, &p));  // the service not seen yet
    EXPECT_FALSE(degrees_to_position(PAN_AXIS, std::nan(""), &p));
    // A result beyond 64 bits is clamped; converting such a double to an integer directly is
    // undefined.
    EXPECT_EQ(degrees_to_steps(1e300, 51200), INT64_MAX);
    EXPECT_DOUBLE_EQ(steps_to_degrees(25600, 51200), 180.0);
}

TEST(Geometry, ChecksFollowTheServicesRules)
{
    std::string why;
    EXPECT_TRUE(check_position(PAN_AXIS, 51199, &why));
    // One full turn points the same way as 0, yet an absolute position is not wrapped and is
    // refused.
    EXPECT_FALSE(check_position(PAN_AXIS, 51200, &why));
    EXPECT_NE(why.find("0..51199"), std::string::npos) << why;
    EXPECT_TRUE(check_position(TILT_AXIS, -12800, nullptr));
    EXPECT_FALSE(check_position(TILT_AXIS, 12801, nullptr));

    // 16 turns unless the service publishes MaxDistance; never past INT32_MAX.
    EXPECT_TRUE(check_distance(PAN_AXIS, -16 * 51200, nullptr));
    // The limit is 16 * 51200 = 819200 steps in either direction, so 819201 is one too many.
    EXPECT_FALSE(check_distance(PAN_AXIS, 16 * 51200 + 1, nullptr));
    AxisGeometry published = PAN_AXIS;
    published.max_distance = 1000;
    EXPECT_FALSE(check_distance(published, 1001, nullptr));
    AxisGeometry fine = PAN_AXIS;
    // 16 turns would be 6400000000 steps, beyond a 32-bit position, so the limit becomes
    // INT32_MAX.
    fine.rotation_steps = 400000000;
    EXPECT_EQ(longest_distance(fine), INT32_MAX);

    EXPECT_TRUE(check_speed(TILT_AXIS, 20000, nullptr));
    EXPECT_FALSE(check_speed(TILT_AXIS, 0, nullptr));
    EXPECT_FALSE(check_speed(TILT_AXIS, 20001, nullptr));
    // A run speed carries its direction in the sign, and its size has the same limit as a plain
    // speed.
    EXPECT_TRUE(check_run_speed(TILT_AXIS, -20000, nullptr));
    EXPECT_FALSE(check_run_speed(TILT_AXIS, 0, &why));
    EXPECT_NE(why.find("stop"), std::string::npos) << why;
    EXPECT_FALSE(check_run_speed(TILT_AXIS, -20001, nullptr));

    // The valid bits are 1, 4 and 8, alone or combined: 5 is 1 + 4 and 13 is all three.
    for (int64_t modes : {1, 4, 8, 5, 13})
        EXPECT_TRUE(power_modes_valid(modes)) << modes;
    // At least one bit must be set and no other may be: 17 contains the valid 1 but also 16, and
    // -1 has every bit set.
    for (int64_t modes : {0, 2, 16, 17, -1})
        EXPECT_FALSE(power_modes_valid(modes)) << modes;
}
