// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Every method of the service: what it does to the head, its error for arguments out of range,
// and the library's failure as a named error with the service's own message.
#include <climits>

#include "mcpt.h"
#include "service_fixture.h"

using namespace servicetest;

namespace {
// The standard D-Bus error for bad arguments, kept apart from the service's own errors, whose
// names are built from the prefix below: ERROR + "Homing" ends in ".Error.Homing".
const std::string INVALID_ARGS = "org.freedesktop.DBus.Error.InvalidArgs";
const std::string ERROR = MCPT_BUS_NAME ".Error.";
constexpr int PAN = 0, TILT = 1;

// Wraps the client's calls for the tests below: a move that has to reach its target, and a call
// whose reply holds nothing of interest.
class Methods : public ServiceTest {
protected:
    // A move that must run to its end.
    void move_and_wait(int axis, const char *method, GVariant *args)
    {
        const uint64_t id = client->move(axis, method, args);
        // Id 0 stands for no move, so there would be no end to wait for. The assertion leaves only
        // this helper; the calling test records the failure and goes on.
        ASSERT_NE(id, 0u) << method;
        EXPECT_EQ(client->finished(axis, id).result, "reached") << method;
    }
    void ok(const char *path, const char *interface, const char *method, GVariant *args = nullptr)
    {
        // The reply belongs to the caller and has to be released. It is null when the call failed,
        // hence the check.
        GVariant *r = client->ok(path, interface, method, args);
        if (r != nullptr)
            g_variant_unref(r);
    }
};
}  // namespace

TEST_F(Methods, EachActsOnTheHead)
{
    // One long sequence in which each step builds on the last: homing needs the set-up, the tilt
    // moves need homing, and the expected positions follow from the moves before them.
    ok(MCPT_BUS_MANAGER_PATH, MANAGER, "SetUp");
    EXPECT_FALSE(client->axis_bool(PAN, "Homed"));
    ASSERT_EQ(client->home(), "");
    for (int axis : {PAN, TILT}) {
        EXPECT_TRUE(client->axis_bool(axis, "Homed"));
        GVariant *comp = client->property(axis_path(axis), AXIS, "SpeedCompensation");
        EXPECT_GE(g_variant_get_uint32(comp), 2048u);
        EXPECT_LE(g_variant_get_uint32(comp), 2253u);
        g_variant_unref(comp);
    }
    // Homing leaves the tilt at 12800 and not at 0. The relative move below starts from there:
    // 12800 - 3200 = 9600.
    EXPECT_EQ(client->axis_int(TILT, "Position"), 12800);

    move_and_wait(PAN, "MoveTo", g_variant_new("(ius)", 12800, 20000u, "short"));
    EXPECT_EQ(client->axis_int(PAN, "Position"), 12800);
    // Position is only the service's count of steps. This compares it with where the simulated
    // axis really is, allowing 40 microsteps of difference.
    EXPECT_NEAR(static_cast<double>(head().physical(mcpt_sim::Axis::Pan).physical), 12800, 40);
    move_and_wait(TILT, "MoveBy", g_variant_new("(iu)", -3200, 20000u));
    EXPECT_EQ(client->axis_int(TILT, "Position"), 9600);
    // Downwards across the level position: the sensor crossing is checked with what homing measured.
    move_and_wait(TILT, "MoveTo", g_variant_new("(ius)", 16000, 20000u, "short"));
    // From 16000 down to 6400 the axis passes 12800, where homing left it. The Status check that
    // follows would show a crossing found in the wrong place.
    move_and_wait(TILT, "MoveTo", g_variant_new("(ius)", 6400, 20000u, "negative"));
    EXPECT_EQ(client->axis_string(TILT, "Status"), "ok");

    // A run of the pan has no target, so only the Stop below ends it, and its result is "stopped"
    // where the moves above gave "reached".
    const uint64_t run = client->move(PAN, "Run", g_variant_new("(i)", -5000));
    EXPECT_TRUE(client->axis_bool(PAN, "Moving"));
    ok(axis_path(PAN), AXIS, "Stop");
    EXPECT_EQ(client->finished(PAN, run).result, "stopped");
    EXPECT_FALSE(client->axis_bool(PAN, "Moving"));

    GVariant *poll = client->ok(axis_path(PAN), AXIS, "Poll");
    ASSERT_NE(poll, nullptr);
    gint32 position = 0;
    const gchar *status = nullptr;
    // Starts as TRUE, the opposite of what is expected, so the check below can't pass on a value
    // that was never filled in.
    gboolean moving = TRUE;
    // The status string is lent by the reply, not copied, so the reply is released only after the
    // last comparison.
    g_variant_get(poll, "(i&sb)", &position, &status, &moving);
    EXPECT_EQ(position, client->axis_int(PAN, "Position"));
    EXPECT_STREQ(status, "ok");
    EXPECT_FALSE(moving);
    g_variant_unref(poll);

    // Sets the limited mode and then the default again, so that the rest of the test runs with the
    // tilt in its normal mode.
    ok(axis_path(TILT), AXIS, "SetPowerModes", g_variant_new("(u)", MCPT_POWER_LIMITED));
    EXPECT_EQ(client->axis_uint(TILT, "PowerModes"), static_cast<uint32_t>(MCPT_POWER_LIMITED));
    ok(axis_path(TILT), AXIS, "SetPowerModes", g_variant_new("(u)", MCPT_POWER_DEFAULT));
    EXPECT_EQ(client->axis_uint(TILT, "PowerModes"), static_cast<uint32_t>(MCPT_POWER_DEFAULT));

    // VSTART of the pan motor (0x23) reads back what was written; XACTUAL (0x21) is the position.
    ok(axis_path(PAN), REGISTERS, "WriteRegister", g_variant_new("(yu)", 0x23, 7u));
    EXPECT_TRUE(client->axis_bool(PAN, "Homed")) << "VSTART neither moves the motor nor redefines its position";
    // Reads the register back through the service, which shows that the value 7 reached the head
    // and was not merely accepted.
    GVariant *reg = client->ok(axis_path(PAN), REGISTERS, "ReadRegister", g_variant_new("(y)", 0x23));
    ASSERT_NE(reg, nullptr);
    guint32 value = 0;
    g_variant_get(reg, "(u)", &value);
    EXPECT_EQ(value, 7u);
    g_variant_unref(reg);
    EXPECT_EQ(head().physical(mcpt_sim::Axis::Pan).xactual, client->axis_int(PAN, "Position"));

    // Comes last because a set-up discards the tilt's reference; the tilt moves above would be
    // refused after it.
    ok(axis_path(TILT), AXIS, "SetUp");
    EXPECT_FALSE(client->axis_bool(TILT, "Homed"));
    EXPECT_TRUE(client->axis_bool(TILT, "SetUp"));
    EXPECT_EQ(client->axis_int(TILT, "Position"), 0) << "the set-up restarts the counter";
}

TEST_F(Methods, RefuseArgumentsOutOfRange)
{
    // The argument values are floating references, as g_variant_new returns them, and a D-Bus call
    // takes such a reference over. Each row therefore serves for one call only.
    struct Case {
        const char *method;
        GVariant *args;
        const char *why;
    };
    // At 200 characters the word alone fills the limit that is checked below, so a message that
    // quoted it whole with any text around it would be too long.
    const std::string long_word(200, 'x');
    // Many rows lie just past a limit: position 51200 where the last valid one is 51199, speed
    // 1000001, or 16 * 51200 + 1 = 819201 microsteps. Others aim at the arithmetic: 4000000000
    // turns negative in a signed 32-bit integer, and INT_MIN has no positive counterpart, so a
    // check that negates it overflows.
    const Case cases[] = {
        {"MoveTo", g_variant_new("(ius)", -1, 1000u, "short"), "position below 0"},
        {"MoveTo", g_variant_new("(ius)", 51200, 1000u, "short"), "position at RotationSteps"},
        {"MoveTo", g_variant_new("(ius)", 100, 1000001u, "short"), "speed above MaxSpeed"},
        {"MoveTo", g_variant_new("(ius)", 100, 0u, "short"), "speed 0"},
        {"MoveTo", g_variant_new("(ius)", 100, 1000u, "up"), "unknown direction"},
        {"MoveTo", g_variant_new("(ius)", 100, 1000u, long_word.c_str()), "a long unknown direction"},
        {"MoveTo", g_variant_new("(iu)", 100, 1000u), "missing argument"},
        {"MoveBy", g_variant_new("(iu)", 100, 4000000000u), "speed above MaxSpeed"},
        {"MoveBy", g_variant_new("(iu)", 100, 0u), "speed 0"},
        {"MoveBy", g_variant_new("(iu)", INT_MIN, 1000u), "far beyond the turns allowed"},
        {"MoveBy", g_variant_new("(iu)", 16 * 51200 + 1, 1000u), "one microstep beyond 16 turns"},
        {"MoveBy", g_variant_new("(is)", 100, "fast"), "wrong type"},
        {"Run", g_variant_new("(i)", 0), "speed 0"},
        {"Run", g_variant_new("(i)", 1000001), "speed above MaxSpeed"},
        {"Run", g_variant_new("(i)", INT_MIN), "speed below -MaxSpeed"},
        {"SetPowerModes", g_variant_new("(u)", 0u), "no mode"},
        {"SetPowerModes", g_variant_new("(u)", 2u), "no such mode bit"},
        {"SetPowerModes", g_variant_new("(u)", 0xFFFFFFFFu), "all bits"},
        {"SetPowerModes", g_variant_new("(i)", 1), "signed"},
    };
    for (const Case &c : cases) {
        std::string message;
        // All rows go to the pan, which may move before homing. The tilt could answer NotHomed
        // instead, and that would hide whether the argument itself was refused.
        EXPECT_EQ(client->fails(axis_path(PAN), AXIS, c.method, c.args, &message), INVALID_ARGS)
            << c.method << ": " << c.why;
        EXPECT_LE(message.size(), 200u) << c.method << ": " << c.why << ": the caller's text comes back cut short";
    }
    // Registers: an address beyond the object's own block, or the wrong arguments.
    struct RegisterCase {
        const char *path;
        const char *method;
        GVariant *args;
        const char *why;
    };
    // Each axis object reaches only its own registers. The tilt's XACTUAL at 0x41 is the same
    // register as the pan's at 0x21, one block of 0x20 higher, so a slip in the address would
    // touch the other motor. The last two rows have the wrong signature rather than a wrong
    // address.
    const RegisterCase register_cases[] = {
        {axis_path(PAN), "ReadRegister", g_variant_new("(y)", 0x41), "tilt XACTUAL through pan"},
        {axis_path(PAN), "WriteRegister", g_variant_new("(yu)", 0x4D, 40000u), "tilt XTARGET through pan"},
        {axis_path(PAN), "WriteRegister", g_variant_new("(yu)", 0x77, 0u), "a tilt driver register through pan"},
        {axis_path(TILT), "WriteRegister", g_variant_new("(yu)", 0x27, 1000u), "pan VMAX through tilt"},
        {axis_path(TILT), "ReadRegister", g_variant_new("(y)", 0x00), "GCONF through an axis"},
        {MCPT_BUS_MANAGER_PATH, "WriteRegister", g_variant_new("(yu)", 0x21, 0u), "pan XACTUAL through the manager"},
        {MCPT_BUS_MANAGER_PATH, "ReadRegister", g_variant_new("(y)", 0x80), "beyond every block"},
        {axis_path(PAN), "ReadRegister", g_variant_new("(u)", 300u), "address wider than a byte"},
        {axis_path(PAN), "WriteRegister", g_variant_new("(y)", 0x23), "missing value"},
    };
    for (const RegisterCase &c : register_cases)
        EXPECT_EQ(client->fails(c.path, REGISTERS, c.method, c.args), INVALID_ARGS) << c.why;
    // The refused write carried 40000, so a target of 0 shows that it was stopped before the head
    // and not just answered with an error.
    EXPECT_EQ(head().physical(mcpt_sim::Axis::Tilt).xtarget, 0) << "the write through pan never reached tilt";
    // Nothing reached the head: the axis stands where it stood, still fine.
    EXPECT_FALSE(client->axis_bool(PAN, "Moving"));
    EXPECT_EQ(client->axis_string(PAN, "Status"), "ok");
}

TEST_F(Methods, CarryTheLibraryFailureInTheServicesOwnWords)
{
    std::string message;
    // The messages are compared by their beginning only. This one is spelled out in full, while
    // the device message below ends after the result code and leaves the rest of its text open.
    const std::string REGISTER_FAILED = "library result -4: a register step of the command failed";
    const std::string DEVICE_FAILED = "library result -1: ";
    struct Case {
        const char *path;
        const char *interface;
        const char *method;
        GVariant *args;
        std::string error;
        std::string message;  // how the service's message begins
        const char *library;  // the library's log line, which may follow as a detail
    };
    // The order of the rows matters, since each runs on what the one before left behind. The moves
    // use the pan, which needs no homing, so the register failure is what they meet and not a
    // refusal.
    const Case cases[] = {
        {axis_path(PAN), AXIS, "MoveTo", g_variant_new("(ius)", 100, 1000u, "short"), ERROR + "Register",
         REGISTER_FAILED, "Failed to set rampmode"},
        {axis_path(PAN), AXIS, "MoveBy", g_variant_new("(iu)", 100, 1000u), ERROR + "Register", REGISTER_FAILED,
         "Failed to set rampmode"},
        {axis_path(PAN), AXIS, "Run", g_variant_new("(i)", 1000), ERROR + "Register", REGISTER_FAILED,
         "Failed to set move speed"},
        {axis_path(PAN), AXIS, "Stop", nullptr, ERROR + "Register", REGISTER_FAILED, "Failed to stop motor movement"},
        {axis_path(PAN), REGISTERS, "ReadRegister", g_variant_new("(y)", 0x21), ERROR + "Device", DEVICE_FAILED, ""},
        {axis_path(PAN), REGISTERS, "WriteRegister", g_variant_new("(yu)", 0x23, 1u), ERROR + "Device", DEVICE_FAILED,
         ""},
        {axis_path(PAN), AXIS, "SetPowerModes", g_variant_new("(u)", MCPT_POWER_LIMITED), ERROR + "Register",
         REGISTER_FAILED, "Failed to set vmax to 0"},
        // A set-up that fails leaves the axes not set up: last.
        {axis_path(TILT), AXIS, "SetUp", nullptr, ERROR + "Register", REGISTER_FAILED,
         "Failed to set motor register configurations"},
        {MCPT_BUS_MANAGER_PATH, MANAGER, "SetUp", nullptr, ERROR + "Register", REGISTER_FAILED,
         "Failed to set motor register configurations"},
    };
    head().set_transfer_faults({1, -1});  // every transfer fails
    for (const Case &c : cases) {
        std::string text;
        EXPECT_EQ(client->fails(c.path, c.interface, c.method, c.args, &text), c.error) << c.method;
        // Searching backwards from position 0 can only match at the very start of the text, so
        // this tests that the message begins with the expected words.
        EXPECT_EQ(text.rfind(c.message, 0), 0u) << c.method << ": " << text;
        // The rows with an empty string expect no particular log line, so only the message's
        // beginning is checked for them.
        if (*c.library != '\0') {
            EXPECT_NE(text.find(std::string("; the library logged: ") + c.library), std::string::npos)
                << c.method << ": " << text;
        }
    }
    // Poll says that the head does not answer, and so does the axis's Status.
    std::string text;
    // Unlike the commands in the table, Poll does not pass on a library result: the same failed
    // transfers come back as HeadUnreachable.
    EXPECT_EQ(client->fails(axis_path(PAN), AXIS, "Poll", nullptr, &text), ERROR + "HeadUnreachable");
    EXPECT_EQ(text.rfind("The pan axis does not answer", 0), 0u) << text;
    EXPECT_EQ(client->axis_string(PAN, "Status"), "unreachable");

    // Homing that cannot see its sensor fails as a homing failure, and says so to every client.
    head().clear_faults();
    // The table asked for the limited mode on the pan while no transfer got through. Asking for
    // the default now, with the head answering again, puts the axis in a known mode before homing.
    GVariant *power = client->ok(axis_path(PAN), AXIS, "SetPowerModes", g_variant_new("(u)", MCPT_POWER_DEFAULT));
    if (power != nullptr)
        g_variant_unref(power);
    // Only the tilt's sensor is dead and transfers work again, so the failure below can come only
    // from homing and not from the bus to the head.
    head().set_sensor_dead(mcpt_sim::Axis::Tilt, true);
    // home() returns the name of the error, or an empty string on success, as the last homing
    // below expects.
    EXPECT_EQ(client->home(&message), ERROR + "Homing") << message;
    EXPECT_FALSE(client->axis_bool(TILT, "Homed"));
    // A failed homing leaves the tilt without a reference, so a move with perfectly valid
    // arguments is still refused.
    EXPECT_EQ(client->fails(axis_path(TILT), AXIS, "MoveTo", g_variant_new("(ius)", 100, 1000u, "short")),
              ERROR + "NotHomed");

    // The head mended, everything works again.
    head().clear_faults();
    EXPECT_EQ(client->home(), "");
    EXPECT_TRUE(client->axis_bool(TILT, "Homed"));
    EXPECT_EQ(client->axis_string(TILT, "Status"), "ok");
}
