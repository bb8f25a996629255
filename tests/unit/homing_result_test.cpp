// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// What homing measured as an owner of the head reads it back and restores it: a set-up forgets the
// result, a restore takes it as this process's own only while no controller reset came since the
// set-up, and every refusal leaves the axis as it was. None of it makes a transfer.
#include <gmock/gmock.h>

#include "bench.h"
#include "device/records.h"
#include "mcpt_ext.h"
#include "mcpt_registers.h"

namespace {

// Gives each test freshly initialised axes that are not set up yet, with the example key file
// loaded beside them. A test that needs a set-up axis calls mcpt_setup itself, so the state before
// set-up can be tested too.
class HomingResult : public bench::BenchTest {
protected:
    void SetUp() override
    {
        BenchTest::SetUp();
        keys = bench::load_example_keys();
        ASSERT_NE(keys, nullptr);
        ASSERT_EQ(init(), 2);
    }
    void TearDown() override
    {
        g_key_file_free(keys);
        BenchTest::TearDown();
    }
    mcpt_homing_result result_of(mcpt_dev *dev)
    {
        // The sevens are filler: a call that returned MCPT_OK without writing a field would leave
        // a 7 there, which none of the tests expects.
        mcpt_homing_result r{7, 7, 7};
        EXPECT_EQ(mcpt_get_homing_result(dev, &r), MCPT_OK);
        return r;
    }
    GKeyFile *keys = nullptr;
};

TEST_F(HomingResult, RestoreAfterSetUpIsTakenAsMeasured)
{
    ASSERT_EQ(mcpt_setup(tilt, keys), 0);
    bench::clear_trace();
    const mcpt_homing_result measured{1001, 2200, 1};
    ASSERT_EQ(mcpt_restore_homing_result(tilt, &measured), MCPT_OK);
    const mcpt_homing_result back = result_of(tilt);
    EXPECT_EQ(back.sensor_width, 1001u);
    EXPECT_EQ(back.speed_comp, 2200u);
    EXPECT_EQ(back.homed, 1);
    EXPECT_EQ(tilt->speed_comp, 2200u) << "the factor in use";
    // The odd width shows the rounding: 1001 / 2 is kept as 500.
    EXPECT_EQ(tilt->watch.sensor_half_width, 500) << "the step-loss check measures against half of it";
    EXPECT_EQ(result_of(pan).homed, 0) << "the other axis keeps its own";
    EXPECT_TRUE(bench::trace().empty()) << "no transfer";

    ASSERT_EQ(mcpt_setup(tilt, keys), 0);
    EXPECT_EQ(result_of(tilt).sensor_width, 0u) << "a set-up forgets the result";
    EXPECT_EQ(result_of(tilt).homed, 0);
}

TEST_F(HomingResult, RefusalsLeaveTheAxisAsItWas)
{
    struct Case {
        const char *name;
        bool set_up;
        bool reset_after_setup;
        uint32_t speed_comp;
        int expected;
    };
    // Both ends of the range 2048 to 2253 are accepted, and the values one step outside, 2047 and
    // 2254, are refused. A reset has an error of its own, although its factor 2146 lies in the
    // range.
    const Case cases[] = {
        {"not set up", false, false, 2146, MCPT_ERR_INVALID},
        {"factor below the range homing accepts", true, false, 2047, MCPT_ERR_INVALID},
        {"factor above it", true, false, 2254, MCPT_ERR_INVALID},
        {"a reset since the set-up", true, true, 2146, MCPT_ERR_HOMING},
        {"lowest factor", true, false, 2048, MCPT_OK},
        {"highest factor", true, false, 2253, MCPT_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh axes for every case, so that a set-up, a reset or an accepted result does not
        // carry over into the next one.
        bench::reset();
        ASSERT_EQ(init(), 2);
        if (c.set_up) {
            ASSERT_EQ(mcpt_setup(pan, keys), 0);
        }
        if (c.reset_after_setup) {
            bench::driver().statuses = {0x01};  // the next transfer reports a controller reset
            uint32_t v = 0;
            // The read itself succeeds; the reset shows only in the status that comes with it, so
            // some transfer has to be made before the restore.
            ASSERT_EQ(mcpt_read_reg(pan, mcpt_slot_address(0, MCPT_SLOT_XACTUAL), &v), 0);
        }
        // Taken after the set-up and the reset, so the comparison below covers the restore alone.
        const uint32_t factor_before = pan->speed_comp;
        const mcpt_homing_result in{800, c.speed_comp, 1};
        EXPECT_EQ(mcpt_restore_homing_result(pan, &in), c.expected);
        const mcpt_homing_result now = result_of(pan);
        if (c.expected == MCPT_OK) {
            EXPECT_EQ(now.sensor_width, 800u);
            EXPECT_EQ(now.speed_comp, c.speed_comp);
        } else {
            // The restore offered 800 and 1, so zeros here show that neither was stored.
            EXPECT_EQ(now.sensor_width, 0u);
            EXPECT_EQ(now.homed, 0);
            EXPECT_EQ(pan->speed_comp, factor_before);
            EXPECT_EQ(pan->watch.sensor_half_width, 0);
        }
    }
}

TEST_F(HomingResult, BadArgumentsGiveMinusFive)
{
    mcpt_homing_result r{};
    // A zeroed record of the test's own, not one of the two axes that init prepared; both calls
    // refuse it.
    mcpt_dev stranger{};
    EXPECT_EQ(mcpt_get_homing_result(pan, nullptr), MCPT_ERR_INVALID);
    EXPECT_EQ(mcpt_get_homing_result(&stranger, &r), MCPT_ERR_INVALID);
    EXPECT_EQ(mcpt_restore_homing_result(pan, nullptr), MCPT_ERR_INVALID);
    EXPECT_EQ(mcpt_restore_homing_result(&stranger, &r), MCPT_ERR_INVALID);
}

}  // namespace
