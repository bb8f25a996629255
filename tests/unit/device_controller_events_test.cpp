// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The controller events as a host takes them: resets with the axes they cost their registers, each
// motor's driver errors, gathered across calls until taken, without a transfer of their own.
#include <gmock/gmock.h>

#include <memory>

#include "bench.h"
#include "mcpt_ext.h"

namespace {

constexpr uint32_t PAN_BIT = 1, TILT_BIT = 2;

mcpt_controller_events take()
{
    mcpt_controller_events e;
    e.resets = e.registers_lost = e.driver_errors[0] = e.driver_errors[1] = 0xDEAD;
    EXPECT_EQ(mcpt_take_controller_events(&e), MCPT_OK);
    return e;
}

struct Expected {
    uint32_t resets;
    uint32_t registers_lost;
    uint32_t pan_errors;
    uint32_t tilt_errors;
};

void expect_events(const mcpt_controller_events &e, const Expected &x)
{
    EXPECT_EQ(e.resets, x.resets);
    EXPECT_EQ(e.registers_lost, x.registers_lost);
    EXPECT_EQ(e.driver_errors[0], x.pan_errors);
    EXPECT_EQ(e.driver_errors[1], x.tilt_errors);
}

class ControllerEvents : public bench::BenchTest {
protected:
    void SetUp() override
    {
        BenchTest::SetUp();
        keys.reset(bench::load_example_keys());
        ASSERT_NE(keys, nullptr);
        ASSERT_EQ(init(), 2);
        ASSERT_EQ(mcpt_setup(pan, keys.get()), 0);
        ASSERT_EQ(mcpt_setup(tilt, keys.get()), 0);
        take();  // whatever the set-ups met
        bench::clear_trace();
    }
    std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> keys{nullptr, g_key_file_free};
};

TEST_F(ControllerEvents, EachStatusFlagIsTakenOnceWithItsAxis)
{
    struct Case {
        uint8_t status;
        Expected events;
    };
    const Case cases[] = {
        {0x01, {1, PAN_BIT | TILT_BIT, 0, 0}}, {0x02, {0, 0, 1, 0}}, {0x04, {0, 0, 0, 1}},
        {0x07, {1, PAN_BIT | TILT_BIT, 1, 1}}, {0xF8, {0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.status));
        bench::driver().statuses = {c.status};
        int position = 0;
        ASSERT_EQ(mcpt_get_pos(tilt, &position), 0);
        expect_events(take(), c.events);
        expect_events(take(), {0, 0, 0, 0});
    }
}

TEST_F(ControllerEvents, GatherAcrossCallsAndInitUntilTaken)
{
    int position = 0;
    bench::driver().statuses = {0x02};
    ASSERT_EQ(mcpt_get_pos(pan, &position), 0);
    bench::driver().statuses = {0x02};
    ASSERT_EQ(mcpt_get_pos(tilt, &position), 0);
    bench::driver().statuses = {0x05};
    ASSERT_EQ(mcpt_get_pos(pan, &position), 0);
    mcpt_dev **devs = nullptr;
    ASSERT_EQ(mcpt_init(&devs), 2) << "opening the head again forgets nothing the host has not taken";
    bench::clear_trace();
    expect_events(take(), {1, PAN_BIT | TILT_BIT, 2, 1});
    EXPECT_THAT(bench::trace(), ::testing::IsEmpty()) << "taking the events reads nothing";
}

// A set-up that meets a reset programs its own axis anyway: only the other axis lost its registers,
// whether or not it was set up (then it has also failed).
TEST_F(ControllerEvents, AResetMetByASetUpCostsTheOtherAxisItsRegisters)
{
    for (mcpt_dev *dev : {pan, tilt}) {
        SCOPED_TRACE(dev == pan ? "pan set-up" : "tilt set-up");
        bench::driver().statuses = {0x01};
        ASSERT_EQ(mcpt_setup(dev, keys.get()), 0);
        expect_events(take(), {1, dev == pan ? TILT_BIT : PAN_BIT, 0, 0});
        ASSERT_EQ(mcpt_setup(dev == pan ? tilt : pan, keys.get()), 0);
        take();
    }
}

TEST_F(ControllerEvents, ANullOutIsRefused)
{
    bench::driver().statuses = {0x01};
    int position = 0;
    ASSERT_EQ(mcpt_get_pos(pan, &position), 0);
    EXPECT_EQ(mcpt_take_controller_events(nullptr), MCPT_ERR_INVALID);
    expect_events(take(), {1, PAN_BIT | TILT_BIT, 0, 0});
}

}  // namespace
