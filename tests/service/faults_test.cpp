// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The service on a failing head: transfers that fail while an axis moves, a controller reset. It
// keeps serving, says what failed, and its state matches the head afterwards.
#include "service_fixture.h"

using namespace servicetest;

namespace {
constexpr int PAN = 0, TILT = 1;

class Faults : public ServiceTest {
protected:
    void ok(const char *path, const char *interface, const char *method, GVariant *args = nullptr)
    {
        GVariant *r = client->ok(path, interface, method, args);
        if (r != nullptr)
            g_variant_unref(r);
    }
    // The service's view of the axis equals the head's, once both stand.
    void expect_consistent(int axis)
    {
        EXPECT_FALSE(client->axis_bool(axis, "Moving"));
        const auto physical = head().physical(axis == PAN ? mcpt_sim::Axis::Pan : mcpt_sim::Axis::Tilt);
        EXPECT_TRUE(physical.standstill);
        EXPECT_EQ(client->axis_int(axis, "Position"), physical.xactual);
    }
};
}  // namespace

TEST_F(Faults, FailingTransfersDuringAMoveLeaveTheServiceServing)
{
    ASSERT_EQ(client->home(), "");
    const uint64_t run = client->move(PAN, "Run", g_variant_new("(i)", 6000));
    head().set_transfer_faults({2, -1});  // every second transfer fails, polls included
    // Calls still get answers: a poll (unreachable when its position read failed), and a stop that
    // may fail, saying so in the service's words.
    const std::string poll_error = client->fails(axis_path(PAN), AXIS, "Poll");
    EXPECT_TRUE(poll_error.empty() || poll_error == MCPT_BUS_NAME ".Error.HeadUnreachable") << poll_error;
    std::string message;
    const std::string stop_error = client->fails(axis_path(PAN), AXIS, "Stop", nullptr, &message);
    EXPECT_TRUE(stop_error.empty() || stop_error == MCPT_BUS_NAME ".Error.Register") << stop_error;
    if (!stop_error.empty()) {
        EXPECT_EQ(message.rfind("library result -4: ", 0), 0u) << message;
    }
    EXPECT_EQ(client->axis_string(TILT, "Name"), "tilt");

    head().clear_faults();
    ok(axis_path(PAN), AXIS, "Stop");
    // The run ends once, whether the failing head failed the axis first or the stop ended it.
    const std::string end = client->finished(PAN, run).result;
    EXPECT_TRUE(end == "stopped" || end == "failed") << end;
    EXPECT_TRUE(client->wait_for([&] { return !client->axis_bool(PAN, "Moving"); }));
    expect_consistent(PAN);
    const uint64_t go = client->move(PAN, "MoveTo", g_variant_new("(ius)", 12800, 20000u, "short"));
    EXPECT_EQ(client->finished(PAN, go).result, "reached");
    EXPECT_EQ(client->axis_int(PAN, "Position"), 12800);
    expect_consistent(PAN);
}

// A head that answers no read: Poll fails with HeadUnreachable and Status says "unreachable" for
// as long as it lasts; the log says so once when it begins and once when it ends, however often
// the axis is read meanwhile.
TEST_F(Faults, AHeadThatDoesNotAnswerIsUnreachableAndLoggedOnce)
{
    auto count = [](const std::string &text, const std::string &what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    };
    ASSERT_EQ(client->axis_string(PAN, "Status"), "ok");
    const size_t logged_before = count(service_log(), "Failed to get motor position");
    head().set_transfer_faults({1, -1});
    for (int i = 0; i < 20; ++i) {
        std::string message;
        EXPECT_EQ(client->fails(axis_path(PAN), AXIS, "Poll", nullptr, &message),
                  MCPT_BUS_NAME ".Error.HeadUnreachable");
        EXPECT_EQ(message.rfind("The pan axis does not answer", 0), 0u) << message;
    }
    EXPECT_EQ(client->axis_string(PAN, "Status"), "unreachable");
    head().clear_faults();
    GVariant *poll = client->ok(axis_path(PAN), AXIS, "Poll");
    ASSERT_NE(poll, nullptr);
    const gchar *status = nullptr;
    g_variant_get(poll, "(i&sb)", nullptr, &status, nullptr);
    EXPECT_STREQ(status, "ok");
    g_variant_unref(poll);
    EXPECT_EQ(client->axis_string(PAN, "Status"), "ok");
    const std::string log = service_log();
    EXPECT_EQ(count(log, "The pan axis does not answer"), 1u) << log;
    EXPECT_EQ(count(log, "The pan axis answers again"), 1u) << log;
    // The library's own line once per axis (an idle look reads the tilt too), not once per read.
    EXPECT_LE(count(log, "Failed to get motor position") - logged_before, 2u) << log;
}

// A failed read of the standstill bit shows a standing axis as moving while no move runs; a move
// started after that must still wait to see the motor go, not end at once where the axis stood.
TEST_F(Faults, MotionSeenWhileNoMoveRanDoesNotEndTheNextMove)
{
    ASSERT_EQ(client->home(), "");
    const int32_t start = client->axis_int(PAN, "Position");
    head().set_transfer_faults({0, 0x6F});  // pan DRV_STATUS
    ok(axis_path(PAN), AXIS, "Poll");
    EXPECT_TRUE(client->wait_for([&] { return client->axis_bool(PAN, "Moving"); }));
    head().clear_faults();
    ok(axis_path(PAN), AXIS, "Poll");
    ASSERT_TRUE(client->wait_for([&] { return !client->axis_bool(PAN, "Moving"); }));

    const int32_t target = start + 12800;
    const uint64_t go = client->move(PAN, "MoveTo", g_variant_new("(ius)", target, 20000u, "short"));
    const Client::Finish end = client->finished(PAN, go);
    EXPECT_EQ(end.result, "reached");
    EXPECT_EQ(end.position, target);
    expect_consistent(PAN);
}

TEST_F(Faults, ControllerResetMidMoveIsReportedAndHomingMendsIt)
{
    ASSERT_EQ(client->home(), "");
    size_t from = client->signals().size();
    ok(axis_path(TILT), AXIS, "Run", g_variant_new("(i)", 3000));
    head().reset_controller();
    // The reset stops the motor: the move ends, both axes have failed and say why.
    const int finished = client->wait_signal(axis_path(TILT), "MoveFinished", from);
    ASSERT_GE(finished, 0) << service_log();
    guint64 id = 0;
    gint32 position = 0;
    const gchar *result = nullptr;
    g_variant_get(client->signals()[finished].args, "(ti&s)", &id, &position, &result);
    EXPECT_STREQ(result, "failed");
    for (int axis : {PAN, TILT}) {
        const int at = client->wait_signal(axis_path(axis), "Failed", from);
        ASSERT_GE(at, 0) << axis;
        const gchar *message = nullptr;
        g_variant_get(client->signals()[at].args, "(&s)", &message);
        EXPECT_NE(std::string(message).find("Motion controller was reset"), std::string::npos) << message;
        EXPECT_EQ(client->axis_string(axis, "Status"), "failed");
    }
    EXPECT_TRUE(client->wait_for([&] { return !client->axis_bool(TILT, "Moving"); }));
    // The registers are gone: nothing moves before a set-up.
    for (int axis : {PAN, TILT}) {
        EXPECT_FALSE(client->axis_bool(axis, "Homed"));
        EXPECT_FALSE(client->axis_bool(axis, "SetUp"));
    }
    EXPECT_EQ(client->fails(axis_path(PAN), AXIS, "Run", g_variant_new("(i)", 1000)), MCPT_BUS_NAME ".Error.NotSetUp");

    // Homing starts with a full set-up, which is what the controller needs after a reset.
    ASSERT_EQ(client->home(), "");
    for (int axis : {PAN, TILT}) {
        EXPECT_TRUE(client->axis_bool(axis, "Homed"));
        EXPECT_EQ(client->axis_string(axis, "Status"), "ok");
        expect_consistent(axis);
    }
    from = client->signals().size();
    ok(axis_path(TILT), AXIS, "MoveTo", g_variant_new("(ius)", 6400, 20000u, "short"));
    ASSERT_GE(client->wait_signal(axis_path(TILT), "MoveFinished", from), 0);
    EXPECT_EQ(client->axis_int(TILT, "Position"), 6400);
}

// A reset that one axis's set-up meets is expected for that axis (it programs itself), but costs
// the other axis its registers: the service tells that axis alone, in its own words.
TEST_F(Faults, AResetMetByOneAxissSetUpIsReportedForTheOtherAxis)
{
    for (int axis : {PAN, TILT}) {
        const int other = axis == PAN ? TILT : PAN;
        SCOPED_TRACE(mcpt_bus_axis_word(axis));
        ASSERT_EQ(client->home(), "");
        // The owner has just served a call: its next look at the idle head is a second away, so the
        // set-up is the first to meet the reset.
        ok(axis_path(other), AXIS, "Poll");
        const size_t from = client->signals().size();
        head().reset_controller();
        ok(axis_path(axis), AXIS, "SetUp");
        const int at = client->wait_signal(axis_path(other), "Failed", from);
        ASSERT_GE(at, 0) << service_log();
        const gchar *message = nullptr;
        g_variant_get(client->signals()[at].args, "(&s)", &message);
        EXPECT_EQ(std::string(message), std::string("Motion controller was reset: the ") + mcpt_bus_axis_word(other) +
                                            " axis lost its registers and must be set up again");
        EXPECT_TRUE(client->wait_for([&] { return !client->axis_bool(other, "SetUp"); }));
        EXPECT_EQ(client->axis_string(other, "Status"), "failed");
        EXPECT_TRUE(client->axis_bool(axis, "SetUp"));
        EXPECT_EQ(client->axis_string(axis, "Status"), "ok");
        EXPECT_EQ(client->wait_signal(axis_path(axis), "Failed", from, 0), -1) << "the axis set up has not failed";
    }
}

TEST_F(Faults, DriverErrorFailsItsAxisAndIsReported)
{
    ASSERT_EQ(client->home(), "");
    size_t from = client->signals().size();
    head().raise_status(0x2);  // the pan motor's driver error
    // The next transfer shows it: the service's own poll of the idle head, or a call.
    GVariant *poll = client->ok(axis_path(PAN), AXIS, "Poll");
    if (poll != nullptr)
        g_variant_unref(poll);
    const int at = client->wait_signal(axis_path(PAN), "Failed", from);
    ASSERT_GE(at, 0) << service_log();
    const gchar *message = nullptr;
    g_variant_get(client->signals()[at].args, "(&s)", &message);
    EXPECT_NE(std::string(message).find("Pan motor driver error"), std::string::npos) << message;
    EXPECT_EQ(client->axis_string(PAN, "Status"), "failed");
    EXPECT_EQ(client->axis_string(TILT, "Status"), "ok");
    ASSERT_EQ(client->home(), "");
    EXPECT_EQ(client->axis_string(PAN, "Status"), "ok");
}
