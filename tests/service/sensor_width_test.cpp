// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// SensorWidth: the width of each axis's home sensor that homing measured.
#include "service_fixture.h"

using namespace servicetest;

namespace {
struct Head {
    const char *name;
    const char *keys;   // the simulated head's key file; "" for the built-in head
    uint32_t width[2];  // its sensor widths, pan and tilt
};

// The built-in head, and one whose sensors differ from it and from each other.
const Head HEADS[] = {
    {"BuiltIn", "", {1024, 1024}},
    {"Wide", "[Pan]\nSensorWidth=2048\n[Tilt]\nSensorWidth=1536\n", {2048, 1536}},
};

class SensorWidth : public ServiceTest, public ::testing::WithParamInterface<Head> {
protected:
    SensorWidth() { head_keys = GetParam().keys; }
    uint32_t width(int axis) { return client->axis_uint(axis, "SensorWidth"); }
    void call(const char *method)
    {
        GVariant *r = client->ok(MCPT_BUS_MANAGER_PATH, MANAGER, method);
        if (r != nullptr)
            g_variant_unref(r);
    }
};
}  // namespace

TEST_P(SensorWidth, MeasuredByHomingAndClearedBySetup)
{
    // The edges lie a hysteresis of a few microsteps apart, and the exit latches a little late.
    constexpr double TOLERANCE = 40;
    for (int axis : {0, 1})
        EXPECT_EQ(width(axis), 0u) << axis_path(axis);
    ASSERT_EQ(client->home(), "");
    for (int axis : {0, 1}) {
        EXPECT_TRUE(client->axis_bool(axis, "Homed"));
        EXPECT_NEAR(static_cast<double>(width(axis)), GetParam().width[axis], TOLERANCE) << axis_path(axis);
    }
    call("SetUp");
    for (int axis : {0, 1})
        EXPECT_EQ(width(axis), 0u) << axis_path(axis);
}

INSTANTIATE_TEST_SUITE_P(Heads, SensorWidth, ::testing::ValuesIn(HEADS),
                         [](const ::testing::TestParamInfo<Head> &p) { return p.param.name; });

// A homing that fails leaves no width, even where an earlier homing measured one: the library's
// own measurement is then not to be relied on either.
class SensorWidthFault : public ServiceTest {};

TEST_F(SensorWidthFault, FailedHomingLeavesNoWidth)
{
    ASSERT_EQ(client->home(), "");
    ASSERT_GT(client->axis_uint(0, "SensorWidth"), 0u);
    head().set_transfer_faults({0, 0x36});  // the pan motor's XLATCH cannot be read
    EXPECT_EQ(client->home(), MCPT_BUS_NAME ".Error.Homing");
    head().clear_faults();
    for (int axis : {0, 1})
        EXPECT_EQ(client->axis_uint(axis, "SensorWidth"), 0u) << axis_path(axis);
}
