// Every method of the service: what it does to the head, its error for arguments out of range,
// and the library's failure as a named error with the library's own message.
#include <climits>

#include "mcpt.h"
#include "service_fixture.h"

using namespace servicetest;

namespace {
const std::string INVALID_ARGS = "org.freedesktop.DBus.Error.InvalidArgs";
const std::string ERROR = MCPT_BUS_NAME ".Error.";
constexpr int PAN = 0, TILT = 1;

class Methods : public ServiceTest {
protected:
    void call_and_wait_finished(int axis, const char *method, GVariant *args)
    {
        size_t from = client->signals().size();
        GVariant *r = client->ok(axis_path(axis), AXIS, method, args);
        if (r != nullptr)
            g_variant_unref(r);
        ASSERT_GE(client->wait_signal(axis_path(axis), "MoveFinished", from), 0) << method;
    }
    void ok(const char *path, const char *interface, const char *method, GVariant *args = nullptr)
    {
        GVariant *r = client->ok(path, interface, method, args);
        if (r != nullptr)
            g_variant_unref(r);
    }
};
}  // namespace

TEST_F(Methods, EachActsOnTheHead)
{
    ok(MCPT_BUS_MANAGER_PATH, MANAGER, "Setup");
    EXPECT_FALSE(client->axis_bool(PAN, "Homed"));
    ok(MCPT_BUS_MANAGER_PATH, MANAGER, "Home");
    for (int axis : {PAN, TILT}) {
        EXPECT_TRUE(client->axis_bool(axis, "Homed"));
        GVariant *comp = client->property(axis_path(axis), AXIS, "SpeedCompensation");
        EXPECT_GE(g_variant_get_uint32(comp), 2048u);
        EXPECT_LE(g_variant_get_uint32(comp), 2253u);
        g_variant_unref(comp);
    }
    EXPECT_EQ(client->axis_int(TILT, "Position"), 12800);

    call_and_wait_finished(PAN, "MoveTo", g_variant_new("(ius)", 12800, 20000u, "short"));
    EXPECT_EQ(client->axis_int(PAN, "Position"), 12800);
    EXPECT_NEAR(static_cast<double>(head().physical(mcpt_sim::Axis::Pan).physical), 12800, 40);
    call_and_wait_finished(TILT, "MoveBy", g_variant_new("(iu)", -3200, 20000u));
    EXPECT_EQ(client->axis_int(TILT, "Position"), 9600);
    // Downwards across the level position: the sensor crossing is checked with what homing measured.
    call_and_wait_finished(TILT, "MoveTo", g_variant_new("(ius)", 16000, 20000u, "short"));
    call_and_wait_finished(TILT, "MoveTo", g_variant_new("(ius)", 6400, 20000u, "negative"));
    EXPECT_EQ(client->axis_string(TILT, "Status"), "ok");

    ok(axis_path(PAN), AXIS, "Run", g_variant_new("(i)", -5000));
    EXPECT_TRUE(client->axis_bool(PAN, "Moving"));
    call_and_wait_finished(PAN, "Stop", nullptr);
    EXPECT_FALSE(client->axis_bool(PAN, "Moving"));

    GVariant *poll = client->ok(axis_path(PAN), AXIS, "Poll");
    ASSERT_NE(poll, nullptr);
    gint32 position = 0;
    const gchar *status = nullptr;
    gboolean moving = TRUE;
    g_variant_get(poll, "(i&sb)", &position, &status, &moving);
    EXPECT_EQ(position, client->axis_int(PAN, "Position"));
    EXPECT_STREQ(status, "ok");
    EXPECT_FALSE(moving);
    g_variant_unref(poll);

    ok(axis_path(TILT), AXIS, "SetPowerModes", g_variant_new("(i)", MCPT_POWER_LIMITED));
    EXPECT_EQ(client->axis_int(TILT, "PowerModes"), MCPT_POWER_LIMITED);
    ok(axis_path(TILT), AXIS, "SetPowerModes", g_variant_new("(i)", MCPT_POWER_DEFAULT));
    EXPECT_EQ(client->axis_int(TILT, "PowerModes"), MCPT_POWER_DEFAULT);

    // VSTART of the pan motor (0x23) reads back what was written; XACTUAL (0x21) is the position.
    ok(axis_path(PAN), AXIS, "WriteRegister", g_variant_new("(yu)", 0x23, 7u));
    GVariant *reg = client->ok(axis_path(PAN), AXIS, "ReadRegister", g_variant_new("(y)", 0x23));
    ASSERT_NE(reg, nullptr);
    guint32 value = 0;
    g_variant_get(reg, "(u)", &value);
    EXPECT_EQ(value, 7u);
    g_variant_unref(reg);
    EXPECT_EQ(head().physical(mcpt_sim::Axis::Pan).xactual, client->axis_int(PAN, "Position"));

    ok(axis_path(TILT), AXIS, "Setup");
    EXPECT_FALSE(client->axis_bool(TILT, "Homed"));
    EXPECT_TRUE(client->axis_bool(TILT, "SetUp"));
    EXPECT_EQ(client->axis_int(TILT, "Position"), 0) << "the set-up restarts the counter";
}

TEST_F(Methods, RefuseArgumentsOutOfRange)
{
    struct Case {
        const char *method;
        GVariant *args;
        const char *why;
    };
    const Case cases[] = {
        {"MoveTo", g_variant_new("(ius)", -1, 1000u, "short"), "position below 0"},
        {"MoveTo", g_variant_new("(ius)", 51200, 1000u, "short"), "position at RotationSteps"},
        {"MoveTo", g_variant_new("(ius)", 100, 1000001u, "short"), "speed above MaxSpeed"},
        {"MoveTo", g_variant_new("(ius)", 100, 1000u, "up"), "unknown direction"},
        {"MoveTo", g_variant_new("(iu)", 100, 1000u), "missing argument"},
        {"MoveBy", g_variant_new("(iu)", 100, 4000000000u), "speed above MaxSpeed"},
        {"MoveBy", g_variant_new("(is)", 100, "fast"), "wrong type"},
        {"Run", g_variant_new("(i)", 1000001), "speed above MaxSpeed"},
        {"Run", g_variant_new("(i)", INT_MIN), "speed below -MaxSpeed"},
        {"SetPowerModes", g_variant_new("(i)", 2), "no such mode bit"},
        {"SetPowerModes", g_variant_new("(i)", -1), "all bits"},
        {"ReadRegister", g_variant_new("(u)", 300u), "address wider than a byte"},
        {"WriteRegister", g_variant_new("(y)", 0x23), "missing value"},
    };
    for (const Case &c : cases) {
        std::string message;
        EXPECT_EQ(client->fails(axis_path(PAN), AXIS, c.method, c.args, &message), INVALID_ARGS) << c.method << ": " << c.why;
    }
    // Nothing reached the head: the axis stands where it stood, still fine.
    EXPECT_FALSE(client->axis_bool(PAN, "Moving"));
    EXPECT_EQ(client->axis_string(PAN, "Status"), "ok");
}

TEST_F(Methods, CarryTheLibraryFailureWithItsMessage)
{
    // -5 from the library itself: no mode named, and the axis is not in the limited mode.
    std::string message;
    EXPECT_EQ(client->fails(axis_path(PAN), AXIS, "SetPowerModes", g_variant_new("(i)", 0), &message), ERROR + "Invalid");
    EXPECT_NE(message.find("library result -5"), std::string::npos) << message;

    struct Case {
        const char *path;
        const char *interface;
        const char *method;
        GVariant *args;
        std::string error;
        const char *message;  // the library's log line
    };
    const Case cases[] = {
        {MCPT_BUS_MANAGER_PATH, MANAGER, "Setup", nullptr, ERROR + "Register", "Failed to set motor register configurations"},
        {axis_path(TILT), AXIS, "Setup", nullptr, ERROR + "Register", "Failed to set motor register configurations"},
        {axis_path(PAN), AXIS, "MoveTo", g_variant_new("(ius)", 100, 1000u, "short"), ERROR + "Register", "Failed to set rampmode"},
        {axis_path(PAN), AXIS, "MoveBy", g_variant_new("(iu)", 100, 1000u), ERROR + "Register", "Failed to set rampmode"},
        {axis_path(TILT), AXIS, "Run", g_variant_new("(i)", 1000), ERROR + "Register", "Failed to set move speed"},
        {axis_path(PAN), AXIS, "Stop", nullptr, ERROR + "Register", "Failed to stop motor movement"},
        {axis_path(PAN), AXIS, "ReadRegister", g_variant_new("(y)", 0x21), ERROR + "Device", "library result -1"},
        {axis_path(PAN), AXIS, "WriteRegister", g_variant_new("(yu)", 0x23, 1u), ERROR + "Device", "library result -1"},
        {axis_path(PAN), AXIS, "SetPowerModes", g_variant_new("(i)", MCPT_POWER_LIMITED), ERROR + "Register", "Failed to set vmax to 0"},
    };
    head().set_transfer_faults({1, -1});  // every transfer fails
    for (const Case &c : cases) {
        std::string text;
        EXPECT_EQ(client->fails(c.path, c.interface, c.method, c.args, &text), c.error) << c.method;
        EXPECT_NE(text.find(c.message), std::string::npos) << c.method << ": " << text;
    }
    // Poll never fails in the library; it answers while the head does not.
    GVariant *poll = client->ok(axis_path(PAN), AXIS, "Poll");
    if (poll != nullptr)
        g_variant_unref(poll);

    // Homing that cannot see its sensor fails as a homing failure, and says so to every client.
    head().clear_faults();
    GVariant *power = client->ok(axis_path(PAN), AXIS, "SetPowerModes", g_variant_new("(i)", MCPT_POWER_DEFAULT));
    if (power != nullptr)
        g_variant_unref(power);
    head().set_sensor_dead(mcpt_sim::Axis::Tilt, true);
    size_t from = client->signals().size();
    EXPECT_EQ(client->fails(MCPT_BUS_MANAGER_PATH, MANAGER, "Home", nullptr, &message), ERROR + "Homing") << message;
    int at = client->wait_signal(MCPT_BUS_MANAGER_PATH, "HomingFinished", from);
    ASSERT_GE(at, 0);
    gboolean success = TRUE;
    const gchar *name = nullptr, *text = nullptr;
    g_variant_get(client->signals()[at].args, "(b&s&s)", &success, &name, &text);
    EXPECT_FALSE(success);
    EXPECT_EQ(std::string(name), ERROR + "Homing");
    EXPECT_FALSE(client->axis_bool(TILT, "Homed"));

    // The head mended, everything works again.
    head().clear_faults();
    GVariant *r = client->ok(MCPT_BUS_MANAGER_PATH, MANAGER, "Home");
    if (r != nullptr)
        g_variant_unref(r);
    EXPECT_TRUE(client->axis_bool(TILT, "Homed"));
    EXPECT_EQ(client->axis_string(TILT, "Status"), "ok");
}
