// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Speed compensation from two timed samples: accepted range, default with its warning, edge cases.
#include <gmock/gmock.h>
#include <syslog.h>

#include <climits>

#include "bench.h"
#include "device/records.h"
#include "homing/compensation.h"

namespace {

constexpr int64_t T0 = 7000000;          // any first sample time
constexpr int64_t HALF_SECOND = 500000;  // samples 50 ticks of 10 ms apart
const std::string DEFAULT_WARNING = "4 Using default speed compensation";

class Compensation : public bench::BenchTest {
protected:
    void SetUp() override
    {
        BenchTest::SetUp();
        dev.reset_speed_homing = 10000;
        dev.speed_comp = 1;  // neither a valid nor the default factor: every outcome must store
    }
    mcpt_dev dev{};
};

TEST_F(Compensation, WorkedValues)
{
    struct Case {
        int32_t travel;
        uint32_t stored;
        bool warned;
    };
    const Case cases[] = {
        {4770, 2146, false},                    // 9540 usteps/s
        {5000, 2048, false},                    // exactly 1.0, lower end of the range
        {5001, 2146, true},                     // 10002 usteps/s gives 2047, faster than the VMAX value
        {4545, 2253, false},                    // 9090 usteps/s, upper end of the range
        {4542, 2146, true},                     // 9084 usteps/s gives 2254, just above it
        {4540, 2146, true},                     // 9080 usteps/s gives 2255
        {-4770, 2146, false},                   // the direction of travel does not matter
        {-5000, 2048, false}, {0, 2146, true},  // no travel: never divides by zero
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.travel);
        bench::logs().clear();
        dev.speed_comp = 1;
        const int32_t start = 1000;
        mcpt_update_compensation(&dev, T0, T0 + HALF_SECOND, start, start + c.travel);
        EXPECT_EQ(dev.speed_comp, c.stored);
        if (c.warned)
            EXPECT_THAT(bench::log_lines(), ::testing::ElementsAre(DEFAULT_WARNING));
        else
            EXPECT_TRUE(bench::logs().empty());
    }
}

TEST_F(Compensation, EqualSampleTimesGiveTheDefaultWhateverThePositions)
{
    for (int32_t second_pos : {0, 4770, -123456}) {
        bench::logs().clear();
        dev.speed_comp = 2200;
        mcpt_update_compensation(&dev, T0, T0, 0, second_pos);
        EXPECT_EQ(dev.speed_comp, 2146u);
        EXPECT_THAT(bench::log_lines(), ::testing::ElementsAre(DEFAULT_WARNING));
    }
}

TEST_F(Compensation, TravelAcrossTheCounterEndIsTheShortDifference)
{
    mcpt_update_compensation(&dev, T0, T0 + HALF_SECOND, INT32_MAX - 100, INT32_MIN + 4669);
    EXPECT_EQ(dev.speed_comp, 2146u);
    dev.speed_comp = 1;
    mcpt_update_compensation(&dev, T0, T0 + HALF_SECOND, INT32_MIN + 100, INT32_MAX - 4669);
    EXPECT_EQ(dev.speed_comp, 2146u);
    EXPECT_TRUE(bench::logs().empty());
}

TEST_F(Compensation, SamplesOutOfOrderInTimeGiveTheDefault)
{
    // A negative interval, taken as an unsigned divisor, gives speed 0.
    mcpt_update_compensation(&dev, T0 + HALF_SECOND, T0, 0, 4770);
    EXPECT_EQ(dev.speed_comp, 2146u);
    EXPECT_THAT(bench::log_lines(), ::testing::ElementsAre(DEFAULT_WARNING));
}

TEST_F(Compensation, TheReferenceSpeedIsTheAxisHomingSpeed)
{
    dev.reset_speed_homing = 20000;
    mcpt_update_compensation(&dev, T0, T0 + HALF_SECOND, 0, 9090);  // 18180 usteps/s
    EXPECT_EQ(dev.speed_comp, 2253u);
    dev.reset_speed_homing = 21000;
    mcpt_update_compensation(&dev, T0, T0 + HALF_SECOND, 0, 9540);  // 21000 * 2048 / 19080 = 2254
    EXPECT_EQ(dev.speed_comp, 2146u);
    EXPECT_EQ(bench::logs().size(), 1u);
}

}  // namespace
