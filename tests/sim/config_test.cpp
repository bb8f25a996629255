// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The head key file and the built-in head.
#include <gtest/gtest.h>

#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "mcpt_sim/config.h"

using mcpt_sim::HeadConfig;

namespace {
// Checks the simulated head's configuration from both sides: the built-in values against the
// library's example configuration and the documented head file, and load_config against small
// files made for the purpose. write_file puts a text into a new file under /tmp and returns its
// path; the tests that call it pass the path to load_config and remove the file afterwards.
// Together the tests fix that a key in a file replaces the built-in value, a key left out keeps
// it, and an unusable file is refused with a message.
std::string write_file(const std::string &text)
{
    char path[] = "/tmp/mcpt_sim_config_XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    // mkstemp only reserves the name here. The stream below opens the file again by path, and as a
    // temporary it is flushed and closed before the path is returned.
    close(fd);
    std::ofstream(path) << text;
    return path;
}
}  // namespace

TEST(HeadConfig, BuiltInHeadMatchesTheExampleKeyFile)
{
    const HeadConfig c = mcpt_sim::default_config();
    EXPECT_EQ(c.fclk_hz, 16e6);
    GKeyFile *kf = g_key_file_new();
    ASSERT_TRUE(g_key_file_load_from_file(kf, MCPT_EXAMPLE_CONF, G_KEY_FILE_NONE, nullptr));
    // Errors are dropped, so a key missing from the example file reads as 0.
    auto key = [&](const char *group, const char *name) { return g_key_file_get_integer(kf, group, name, nullptr); };
    for (int i = 0; i < 2; ++i) {
        const mcpt_sim::AxisConfig &a = c.axis[i];
        const char *axis = i == 0 ? "Pan" : "Tilt";
        const char *motor = i == 0 ? "PanMotorBackend" : "TiltMotorBackend";
        SCOPED_TRACE(axis);
        EXPECT_EQ(a.ends_joined, g_key_file_get_boolean(kf, axis, "EndsJoined", nullptr) ? 1 : 0);
        EXPECT_EQ(a.rotation_steps, key(axis, "RotationSteps"));
        EXPECT_EQ(a.sensor_centre, 0);
        // 0.02 * 51200 is 1024 steps, so widths from 1008 to 1040 pass.
        EXPECT_NEAR(a.sensor_width, 0.02 * 51200, 16);
        if (a.ends_joined)
            continue;
        // Homing gives the sensor's centre SensorPos: the travel limits seen physically lie just
        // inside the end stops.
        const int64_t lo = key(axis, "MinPos") - key(motor, "SensorPos") + a.sensor_centre;
        const int64_t hi = key(axis, "MaxPos") - key(motor, "SensorPos") + a.sensor_centre;
        EXPECT_LT(a.end_min, lo);
        EXPECT_GT(a.end_max, hi);
        EXPECT_GT(a.end_min, lo - 1024) << "only a little beyond the travel limits";
        EXPECT_LT(a.end_max, hi + 1024) << "only a little beyond the travel limits";
    }
    g_key_file_free(kf);
}

TEST(HeadConfig, DocumentedKeyFileIsTheBuiltInHead)
{
    HeadConfig c;
    std::string error;
    ASSERT_TRUE(mcpt_sim::load_config(MCPT_SIM_HEAD_CONF, &c, &error)) << error;
    // A built-in value that the documented file also names has to be changed in both places, or
    // one of these comparisons fails.
    const HeadConfig d = mcpt_sim::default_config();
    EXPECT_EQ(c.fclk_hz, d.fclk_hz);
    EXPECT_EQ(c.transfer_us, d.transfer_us);
    EXPECT_EQ(c.sample_us, d.sample_us);
    EXPECT_EQ(c.min_current, d.min_current);
    EXPECT_EQ(c.reset_stops_dead, d.reset_stops_dead);
    EXPECT_EQ(c.reset_coast_decel, d.reset_coast_decel);
    for (int a = 0; a < 2; ++a) {
        EXPECT_EQ(c.axis[a].sensor_hysteresis, d.axis[a].sensor_hysteresis);
        EXPECT_EQ(c.axis[a].sensor_bounce, d.axis[a].sensor_bounce);
        EXPECT_EQ(c.axis[a].sensor_delay_us, d.axis[a].sensor_delay_us);
        EXPECT_EQ(c.axis[a].free_drift, d.axis[a].free_drift);
        EXPECT_EQ(c.axis[a].ends_joined, d.axis[a].ends_joined);
        EXPECT_EQ(c.axis[a].rotation_steps, d.axis[a].rotation_steps);
        EXPECT_EQ(c.axis[a].sensor_centre, d.axis[a].sensor_centre);
        EXPECT_EQ(c.axis[a].sensor_width, d.axis[a].sensor_width);
        EXPECT_EQ(c.axis[a].start, d.axis[a].start);
    }
    // End stops are compared for the tilt only, because the pan axis has its ends joined.
    EXPECT_EQ(c.axis[1].end_min, d.axis[1].end_min);
    EXPECT_EQ(c.axis[1].end_max, d.axis[1].end_max);
}

TEST(HeadConfig, KeysOverrideTheBuiltInHead)
{
    const std::string path = write_file(
        "[Controller]\nClockHz=15500000\nTransferTimeUs=25\nMinCurrent=6\nResetStopsDead=true\n"
        "[Pan]\nStart=-3000\nSensorWidth=800\nSensorHysteresis=10\nSensorBounce=2\nSensorDelayUs=35.5\nFreeDrift=7\n"
        "[Tilt]\nEndsJoined=false\nSensorCentre=1500\nEndStopMin=-9000\nEndStopMax=9000\nStart=8000\n");
    HeadConfig c;
    std::string error;
    ASSERT_TRUE(mcpt_sim::load_config(path.c_str(), &c, &error)) << error;
    // 15.5e6 and 35.5 have exact binary forms, so plain equality works for these fractional
    // settings.
    EXPECT_EQ(c.fclk_hz, 15.5e6);
    EXPECT_EQ(c.transfer_us, 25);
    EXPECT_EQ(c.axis[0].start, -3000);
    EXPECT_EQ(c.axis[0].sensor_width, 800);
    EXPECT_EQ(c.min_current, 6);
    EXPECT_EQ(c.reset_stops_dead, 1);
    EXPECT_EQ(c.axis[0].sensor_hysteresis, 10);
    EXPECT_EQ(c.axis[0].sensor_bounce, 2);
    EXPECT_EQ(c.axis[0].sensor_delay_us, 35.5);
    EXPECT_EQ(c.axis[0].free_drift, 7);
    // The file sets a hysteresis of 10 under [Pan] alone; the 4 here shows that a key of one axis
    // does not reach the other.
    EXPECT_EQ(c.axis[1].sensor_hysteresis, 4) << "the built-in hysteresis";
    EXPECT_EQ(c.axis[0].ends_joined, 1) << "unnamed keys keep the built-in value";
    EXPECT_EQ(c.axis[1].sensor_centre, 1500);
    EXPECT_EQ(c.axis[1].end_min, -9000);
    EXPECT_EQ(c.axis[1].start, 8000);
    std::remove(path.c_str());
}

TEST(HeadConfig, UnusableFilesAndValuesAreRefused)
{
    // Each text has one thing wrong: a value of the wrong type, a number out of range, end stops
    // in the wrong order (100 above -100), or no key file syntax at all.
    struct Case {
        const char *name;
        const char *text;
    } cases[] = {
        {"NotANumber", "[Controller]\nClockHz=fast\n"},
        {"ClockOutOfRange", "[Controller]\nClockHz=100\n"},
        {"NoRevolution", "[Pan]\nRotationSteps=0\n"},
        {"EndStopsReversed", "[Tilt]\nEndStopMin=100\nEndStopMax=-100\n"},
        {"NegativeHysteresis", "[Pan]\nSensorHysteresis=-1\n"},
        {"EndlessBounce", "[Tilt]\nSensorBounce=1000\n"},
        {"NoCoastDeceleration", "[Controller]\nResetCoastDecel=0\n"},
        {"StopsDeadNotABoolean", "[Controller]\nResetStopsDead=maybe\n"},
        {"NotAKeyFile", "this is not a key file\n"},
    };
    for (const Case &c : cases) {
        const std::string path = write_file(c.text);
        // A new config and error for each case, so that a message left by an earlier case cannot
        // satisfy the check for a non-empty error.
        HeadConfig config;
        std::string error;
        EXPECT_FALSE(mcpt_sim::load_config(path.c_str(), &config, &error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
        std::remove(path.c_str());
    }
    HeadConfig config;
    std::string error;
    // A path that does not exist is an error too, not a request for the built-in head.
    EXPECT_FALSE(mcpt_sim::load_config("/nonexistent/head.conf", &config, &error));
}
