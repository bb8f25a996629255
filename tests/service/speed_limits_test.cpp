// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The speed limits come from the key file: each axis's MaxSpeed and DefaultSpeed are its
// properties, every speed above MaxSpeed is refused before it reaches the head, and a real head
// without a MaxSpeed (or with a bad one) is not served at all.
#include <fstream>
#include <sstream>

#include "service_fixture.h"

using namespace servicetest;

namespace {
const std::string INVALID_ARGS = "org.freedesktop.DBus.Error.InvalidArgs";
constexpr int PAN = 0, TILT = 1;

std::string example_text()
{
    std::ifstream example(MCPT_EXAMPLE_CONF);
    std::stringstream text;
    text << example.rdbuf();
    return text.str();
}

// The example key file without its speed keys, and `pan`, `tilt` (lines) added to those groups.
std::string speed_keys(const std::string &pan, const std::string &tilt)
{
    std::istringstream in(example_text());
    std::string line, out;
    while (std::getline(in, line)) {
        if (line.rfind("MaxSpeed=", 0) == 0 || line.rfind("DefaultSpeed=", 0) == 0)
            continue;
        out += line + "\n";
        if (line == "[Pan]" && !pan.empty())
            out += pan + "\n";
        if (line == "[Tilt]" && !tilt.empty())
            out += tilt + "\n";
    }
    return out;
}

class SpeedLimits : public ServiceTest {
protected:
    SpeedLimits() { service_key_text = speed_keys("MaxSpeed=30000\nDefaultSpeed=5000", "MaxSpeed=25000"); }
};
}  // namespace

TEST_F(SpeedLimits, AreTheAxesPropertiesAndRefuseFasterMoves)
{
    EXPECT_EQ(client->axis_uint(PAN, "MaxSpeed"), 30000u);
    EXPECT_EQ(client->axis_uint(PAN, "DefaultSpeed"), 5000u);
    EXPECT_EQ(client->axis_uint(TILT, "MaxSpeed"), 25000u);
    EXPECT_EQ(client->axis_uint(TILT, "DefaultSpeed"), 12500u);  // half of MaxSpeed without a key

    const uint64_t before = head().transfers();
    struct Case {
        const char *path;
        const char *interface;
        const char *method;
        GVariant *args;
    };
    const Case refused[] = {
        {axis_path(PAN), AXIS, "MoveTo", g_variant_new("(ius)", 100, 30001u, "short")},
        {axis_path(PAN), AXIS, "MoveBy", g_variant_new("(iu)", 100, 30001u)},
        {axis_path(PAN), AXIS, "Run", g_variant_new("(i)", 30001)},
        {axis_path(PAN), AXIS, "Run", g_variant_new("(i)", -30001)},
        {axis_path(TILT), AXIS, "Run", g_variant_new("(i)", 25001)},
        // Both axes move at a preset's speed: it must suit the slower one.
        {MCPT_BUS_MANAGER_PATH, MCPT_BUS_NAME ".Presets", "GotoPreset", g_variant_new("(su)", "desk", 25001u)},
    };
    g_variant_unref(client->ok(MCPT_BUS_MANAGER_PATH, MCPT_BUS_NAME ".Presets", "SavePresetAt",
                               g_variant_new("(sii)", "desk", 100, 12800)));
    for (const Case &c : refused) {
        std::string message;
        EXPECT_EQ(client->fails(c.path, c.interface, c.method, c.args, &message), INVALID_ARGS) << c.method;
        EXPECT_NE(message.find("MaxSpeed"), std::string::npos) << message;
    }
    EXPECT_EQ(head().transfers(), before) << "a refused speed reached the head";
    // At the limit a move runs.
    const uint64_t id = client->move(PAN, "MoveBy", g_variant_new("(iu)", 20000, 30000u));
    ASSERT_NE(id, 0u);
    EXPECT_EQ(client->finished(PAN, id).result, "reached");
}

// A real head's key file must say how fast its axes may go: without a MaxSpeed, or with one out of
// range, the service ends at once with exit 78 and names the group and the key (no head is opened:
// this runs without the simulated head).
TEST_F(SpeedLimits, ARealHeadWithoutAGoodMaxSpeedIsNotServed)
{
    struct Case {
        const char *what;
        std::string keys;
        const char *named;
    };
    const Case cases[] = {
        {"no MaxSpeed", speed_keys("", ""), "[Pan] MaxSpeed: missing"},
        {"only pan's", speed_keys("MaxSpeed=40000", ""), "[Tilt] MaxSpeed: missing"},
        {"MaxSpeed 0", speed_keys("MaxSpeed=40000", "MaxSpeed=0"), "[Tilt] MaxSpeed"},
        {"MaxSpeed above the ceiling", speed_keys("MaxSpeed=1000001", "MaxSpeed=40000"), "[Pan] MaxSpeed"},
        {"MaxSpeed not a number", speed_keys("MaxSpeed=fast", "MaxSpeed=40000"), "[Pan] MaxSpeed"},
        {"DefaultSpeed above MaxSpeed", speed_keys("MaxSpeed=40000\nDefaultSpeed=40001", "MaxSpeed=40000"),
         "[Pan] DefaultSpeed"},
    };
    int n = 0;
    for (const Case &c : cases) {
        const std::string path = dir + "/real" + std::to_string(n) + ".conf";
        std::ofstream(path) << c.keys;
        simtest::Child s = simtest::spawn(MCPT_SERVICE, {"--config", path, "--address", address},
                                          {{"LD_PRELOAD", ""}, {"MCPT_CONFIG", ""}}, dir, "real" + std::to_string(n++));
        EXPECT_EQ(simtest::finish(s, 60), 78) << c.what;
        const std::string err = simtest::read_file(s.err_path);
        EXPECT_NE(err.find(c.named), std::string::npos) << c.what << ": " << err;
    }
}
