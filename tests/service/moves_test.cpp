// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Every move that the service accepted ends with exactly one MoveFinished, which says how it ended.
#include "mcpt.h"
#include "service_fixture.h"

using namespace servicetest;

namespace {
constexpr int PAN = 0, TILT = 1;

class Moves : public ServiceTest {
protected:
    void call(int axis, const char *interface, const char *method, GVariant *args)
    {
        GVariant *r = client->ok(axis_path(axis), interface, method, args);
        if (r != nullptr)
            g_variant_unref(r);
    }
};
}  // namespace

TEST_F(Moves, ASupersededMoveEndsOnceAndTheOneThatTookOverRunsToItsEnd)
{
    ASSERT_EQ(client->home(), "");
    // The first two are long, even on the head's virtual clock, which runs fast while an axis moves
    // (hundreds of times real time while the service polls alone, and a loaded machine can hold the
    // test back between two calls for a tenth of a second): at 100 microsteps/s each lasts minutes.
    const uint64_t first = client->move(PAN, "MoveTo", g_variant_new("(ius)", 40000, 100u, "positive"));
    const uint64_t second = client->move(PAN, "MoveTo", g_variant_new("(ius)", 1000, 100u, "negative"));
    // The end of the move that was taken over goes out before the reply of the one that took over.
    EXPECT_EQ(client->finishes(PAN)[first], 1);
    const uint64_t third = client->move(PAN, "MoveBy", g_variant_new("(iu)", 2000, 20000u));
    EXPECT_EQ(client->finished(PAN, first).result, "superseded");
    EXPECT_EQ(client->finished(PAN, second).result, "superseded");
    const Client::Finish end = client->finished(PAN, third);
    EXPECT_EQ(end.result, "reached");
    EXPECT_EQ(end.position, client->axis_int(PAN, "Position"));
    for (uint64_t id : {first, second, third})
        EXPECT_EQ(client->finishes(PAN)[id], 1) << id;
    EXPECT_EQ(client->axis_uint64(PAN, "MoveId"), 0u);
}

TEST_F(Moves, ARegisterWriteThatMovesTheMotorTakesTheAxisOverAndItsReference)
{
    ASSERT_EQ(client->home(), "");
    const uint64_t run = client->move(PAN, "Run", g_variant_new("(i)", 3000));
    // XACTUAL redefines the position: the axis is no longer where the reference says.
    call(PAN, REGISTERS, "WriteRegister", g_variant_new("(yu)", 0x21, 0u));
    EXPECT_EQ(client->finished(PAN, run).result, "superseded");
    EXPECT_FALSE(client->axis_bool(PAN, "Homed"));
    EXPECT_TRUE(client->axis_bool(TILT, "Homed")) << "the other axis keeps its reference";
    EXPECT_NE(service_log().find("XACTUAL"), std::string::npos) << service_log();
    call(PAN, AXIS, "Stop", nullptr);
    // The bounded axis, its reference gone the same way, may no longer move.
    call(TILT, REGISTERS, "WriteRegister", g_variant_new("(yu)", 0x54, 0u));  // tilt SW_MODE
    EXPECT_FALSE(client->axis_bool(TILT, "Homed"));
    EXPECT_EQ(client->fails(axis_path(TILT), AXIS, "MoveBy", g_variant_new("(iu)", 100, 1000u)),
              MCPT_BUS_NAME ".Error.NotHomed");
}

TEST_F(Moves, TheLimitedModeStopsAMoveAndRefusesMovesUntilItIsLeft)
{
    ASSERT_EQ(client->home(), "");
    const int32_t start = client->axis_int(TILT, "Position");
    const uint64_t move = client->move(TILT, "MoveBy", g_variant_new("(iu)", 6000, 2000u));
    ASSERT_TRUE(client->wait_for([&] { return client->axis_int(TILT, "Position") > start + 500; }));
    call(TILT, AXIS, "SetPowerModes", g_variant_new("(u)", MCPT_POWER_LIMITED));
    // The axis stands: its move has ended, whatever the mode.
    const Client::Finish end = client->finished(TILT, move);
    EXPECT_EQ(end.result, "stopped");
    EXPECT_LT(end.position, start + 6000);
    EXPECT_EQ(client->axis_uint64(TILT, "MoveId"), 0u);
    const uint64_t transfers = head().transfers();
    std::string message;
    EXPECT_EQ(client->fails(axis_path(TILT), AXIS, "MoveBy", g_variant_new("(iu)", 100, 2000u), &message),
              MCPT_BUS_NAME ".Error.Limited");
    EXPECT_NE(message.find("limited power mode"), std::string::npos) << message;
    EXPECT_EQ(head().transfers(), transfers) << "the refused move reached the head";
    // Leaving the mode takes nothing up again.
    call(TILT, AXIS, "SetPowerModes", g_variant_new("(u)", MCPT_POWER_DEFAULT));
    const int32_t halted = head().physical(mcpt_sim::Axis::Tilt).xactual;
    EXPECT_EQ(head().physical(mcpt_sim::Axis::Tilt).vmax, 0);
    const uint64_t next = client->move(TILT, "MoveBy", g_variant_new("(iu)", 100, 2000u));
    ASSERT_NE(next, 0u);
    EXPECT_EQ(client->finished(TILT, next).position, halted + 100);
    EXPECT_EQ(client->finishes(TILT)[move], 1);
}

TEST_F(Moves, ASetUpWhileAnAxisMovesIsBusyAndWritesNothing)
{
    const uint64_t run = client->move(PAN, "Run", g_variant_new("(i)", 10000));
    ASSERT_TRUE(client->wait_for([&] { return head().physical(mcpt_sim::Axis::Pan).xactual > 1000; }));
    for (const char *path : {axis_path(PAN), MCPT_BUS_MANAGER_PATH}) {
        std::string message;
        EXPECT_EQ(client->fails(path, path == axis_path(PAN) ? AXIS : MANAGER, "SetUp", nullptr, &message),
                  MCPT_BUS_NAME ".Error.Busy")
            << path;
        EXPECT_NE(message.find("pan axis moves"), std::string::npos) << message;
    }
    // The counter runs on (a set-up would have restarted it at 0), and so does the run.
    EXPECT_GT(head().physical(mcpt_sim::Axis::Pan).xactual, 1000);
    EXPECT_NE(head().physical(mcpt_sim::Axis::Pan).vmax, 0);
    // The tilt stands: it may be set up while the pan runs.
    call(TILT, AXIS, "SetUp", nullptr);
    call(PAN, AXIS, "Stop", nullptr);
    EXPECT_EQ(client->finished(PAN, run).result, "stopped");
    ASSERT_TRUE(client->wait_for([&] { return !client->axis_bool(PAN, "Moving"); }));
    call(PAN, AXIS, "SetUp", nullptr);
    EXPECT_EQ(head().physical(mcpt_sim::Axis::Pan).xactual, 0);
}

TEST_F(Moves, BeforeHomingOnlyTheJoinedAxisMoves)
{
    EXPECT_EQ(client->fails(axis_path(TILT), AXIS, "MoveTo", g_variant_new("(ius)", 20000, 1000u, "short")),
              MCPT_BUS_NAME ".Error.NotHomed");
    EXPECT_EQ(client->fails(axis_path(TILT), AXIS, "Run", g_variant_new("(i)", 1000)), MCPT_BUS_NAME ".Error.NotHomed");
    EXPECT_EQ(head().physical(mcpt_sim::Axis::Tilt).xtarget, 0) << "the refused move reached nothing";
    const uint64_t pan = client->move(PAN, "MoveBy", g_variant_new("(iu)", 1000, 20000u));
    EXPECT_EQ(client->finished(PAN, pan).result, "reached");
}

TEST_F(Moves, ARunOfTheBoundedAxisStopsAtTheEndOfItsTravel)
{
    ASSERT_EQ(client->home(), "");
    const uint64_t up = client->move(TILT, "Run", g_variant_new("(i)", 40000));
    const Client::Finish end = client->finished(TILT, up);
    EXPECT_EQ(end.result, "reached");
    EXPECT_EQ(end.position, client->axis_int(TILT, "MaxPosition"));
    const uint64_t down = client->move(TILT, "Run", g_variant_new("(i)", -40000));
    EXPECT_EQ(client->finished(TILT, down).position, client->axis_int(TILT, "MinPosition"));
}
