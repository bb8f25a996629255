// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The mapping between the PTZ spaces and the head's microsteps, and the request numbers it reads.
#include <gtest/gtest.h>

#include "ptz_spaces.h"

using namespace onvif;

namespace {
// Pins the arithmetic from request values to motor steps on two sample axes, then the strict
// reading of numbers and durations. PAN is a closed ring of 51200 steps, so values wrap; TILT has
// a travel of 1000 to 25000, so values scale over that span and stop at its ends. The first three
// tests share these geometries, and the last runs tables of accepted and refused strings.
const AxisGeometry PAN{51200, 0, 51199, true, 40000};
const AxisGeometry TILT{51200, 1000, 25000, false, 20000};
}  // namespace

TEST(Spaces, GenericPositionsMapToTheTurnAndTheTravel)
{
    struct Case {
        const char *name;
        const AxisGeometry &g;
        double x;
        int32_t position;
    };
    // Pan scales by half a turn and wraps: -0.5 gives -12800, then 51200 - 12800 = 38400. Tilt
    // scales by half its travel around the middle: 0.5 gives 13000 + 6000 = 19000.
    const Case cases[] = {
        {"pan zero", PAN, 0.0, 0},
        {"pan quarter turn right", PAN, 0.5, 12800},
        {"pan quarter turn left", PAN, -0.5, 38400},
        {"pan +1 is half a turn", PAN, 1.0, 25600},
        {"pan -1 is the same half turn", PAN, -1.0, 25600},
        {"pan one microstep left", PAN, -1.0 / 25600, 51199},
        {"tilt bottom", TILT, -1.0, 1000},
        {"tilt middle", TILT, 0.0, 13000},
        {"tilt top", TILT, 1.0, 25000},
        {"tilt three quarters", TILT, 0.5, 19000},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(space_to_position(c.g, c.x), c.position) << c.name;
        // Starts from the expected position, not from the result above, so an error in one
        // direction cannot hide the same error in the other.
        double back = position_to_space(c.g, c.position);
        // Half a turn reads as +1 (the range is (-1, 1]).
        EXPECT_NEAR(back, c.x == -1.0 && c.g.ends_joined ? 1.0 : c.x, 1e-9) << c.name;
    }
    // One step past half a turn switches sign: 25601 - 51200 = -25599.
    EXPECT_NEAR(position_to_space(PAN, 25601), -25599.0 / 25600, 1e-12);
    EXPECT_DOUBLE_EQ(position_to_space(TILT, 0), -1.0);  // below the travel reads as its end
}

TEST(Spaces, TranslationsAndFieldOfView)
{
    EXPECT_EQ(translation_steps(PAN, 0.1), 2560);
    EXPECT_EQ(translation_steps(PAN, -1.0), -25600);
    EXPECT_EQ(translation_steps(TILT, 0.5), 6000);
    // 1 is half the field of view: 60 degrees wide -> 30 degrees -> 1/12 of a turn.
    EXPECT_EQ(fov_steps(PAN, 1.0, 60.0), 4267);
    // Half of 30 degrees is 2133.33 steps, rounded to the nearest, just as 4266.67 became 4267.
    EXPECT_EQ(fov_steps(PAN, -0.5, 60.0), -2133);
    // Tilt also converts degrees over the full turn, not over its travel: 18 / 360 * 51200 = 2560.
    EXPECT_EQ(fov_steps(TILT, 1.0, 36.0), 2560);
    EXPECT_EQ(clamp_to_travel(TILT, 30000), 25000);
    EXPECT_EQ(clamp_to_travel(TILT, -5), 1000);
}

TEST(Spaces, SpeedsAndVelocities)
{
    EXPECT_EQ(speed_steps(PAN, 1.0), 40000u);
    EXPECT_EQ(speed_steps(PAN, 0.25), 10000u);
    EXPECT_EQ(speed_steps(PAN, 0.0), 1u);  // never a speed that does not move
    EXPECT_EQ(velocity_steps(TILT, -0.5), -10000);
    // Tiny velocities become one step and keep their sign, so a nonzero request still moves the
    // right way.
    EXPECT_EQ(velocity_steps(TILT, 1e-9), 1);
    EXPECT_EQ(velocity_steps(TILT, -1e-9), -1);
}

TEST(Spaces, NumbersAndDurationsOfRequests)
{
    struct Number {
        const char *text;
        bool ok;
        double value;
    };
    // Hex, nan and infinity are forms that strtod takes, yet they must be refused here; 1e999 is
    // well formed but overflows a double.
    for (const Number &n :
         {Number{"0.5", true, 0.5}, Number{"-1", true, -1}, Number{"1e-3", true, 0.001}, Number{"", false, 0},
          Number{"0.5x", false, 0}, Number{"nan", false, 0}, Number{"inf", false, 0}, Number{"1e999", false, 0},
          Number{"abc", false, 0},
          // xs:float and xs:double: white space collapsed, decimal and float forms only
          Number{" 0.5", true, 0.5}, Number{"0.5 ", true, 0.5}, Number{"\t0.5\n", true, 0.5}, Number{"+.5", true, 0.5},
          Number{"5.", true, 5}, Number{"-1E+0", true, -1}, Number{"0x1p-2", false, 0}, Number{"0x10", false, 0},
          Number{"INF", false, 0}, Number{"NaN", false, 0}, Number{"infinity", false, 0}, Number{".", false, 0},
          Number{"1e", false, 0}, Number{"1,5", false, 0}, Number{"0.5 0.5", false, 0}, Number{"--1", false, 0},
          Number{" ", false, 0}}) {
        double v = 0;
        EXPECT_EQ(parse_number(n.text, &v), n.ok) << n.text;
        if (n.ok) {
            EXPECT_DOUBLE_EQ(v, n.value) << n.text;
        }
    }
    struct Duration {
        const char *text;
        bool ok;
        int64_t ms;
    };
    // Units come in order and at most once, days before the T and the rest after it. Only seconds
    // take a fraction, with digits on both sides of the point. P1DT1S is 86400000 + 1000 ms.
    // 99999999999 seconds would still fit in int64_t as milliseconds, so its refusal needs a
    // tighter bound.
    for (const Duration &d :
         {Duration{"PT10S", true, 10000},  Duration{"PT0.4S", true, 400},      Duration{"PT1M30S", true, 90000},
          Duration{"PT1H", true, 3600000}, Duration{"P1DT1S", true, 86401000}, Duration{"PT", false, 0},
          Duration{"10S", false, 0},       Duration{"PT-1S", false, 0},        Duration{"P1S", false, 0},
          Duration{"PT1D", false, 0},      Duration{"PTTS", false, 0},         Duration{"PT99999999999S", false, 0},
          Duration{" PT2S ", true, 2000},  Duration{"PT1H1H", false, 0},       Duration{"PT1e9S", false, 0},
          Duration{"PT1S1M", false, 0},    Duration{"PT1.5M", false, 0},       Duration{"PT.5S", false, 0},
          Duration{"PT1.S", false, 0},     Duration{"P1DT", false, 0},         Duration{"P", false, 0},
          Duration{"PT0x10S", false, 0},   Duration{"PT+1S", false, 0},        Duration{"P1Y", false, 0},
          Duration{"PT1 S", false, 0}}) {
        int64_t ms = -1;
        EXPECT_EQ(parse_duration_ms(d.text, &ms), d.ok) << d.text;
        if (d.ok) {
            EXPECT_EQ(ms, d.ms) << d.text;
        }
    }
}
