// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Several clients at once, and clients that go away while the head works for them.
#include "mcpt.h"
#include "service_fixture.h"

using namespace servicetest;

namespace {
constexpr int PAN = 0, TILT = 1;
const std::string BUSY = MCPT_BUS_NAME ".Error.Busy";

class Clients : public ServiceTest {};

// Homing in real time takes seconds: long enough for a second client to meet it running.
class ClientsRealTime : public ServiceTest {
protected:
    ClientsRealTime() { service_env["MCPT_SIM_CLOCK"] = "real"; }
};

bool manager_homing(Client &c)
{
    GVariant *v = c.property(MCPT_BUS_MANAGER_PATH, MANAGER, "Homing");
    bool homing = v != nullptr && g_variant_get_boolean(v);
    if (v != nullptr)
        g_variant_unref(v);
    return homing;
}

}  // namespace

TEST_F(ClientsRealTime, SecondClientIsAnsweredAtOnceWhileHomingRuns)
{
    Client other(address);
    GVariant *r = client->ok(MCPT_BUS_MANAGER_PATH, MANAGER, "Home");
    ASSERT_NE(r, nullptr) << "Home answers at once";
    g_variant_unref(r);
    ASSERT_TRUE(manager_homing(other));

    // The head is busy: a move is refused at once, a poll and the properties answer from the last
    // state, and homing still runs after those answers.
    std::string message;
    EXPECT_EQ(other.fails(axis_path(PAN), AXIS, "MoveTo", g_variant_new("(ius)", 100, 1000u, "short"), &message), BUSY);
    EXPECT_EQ(other.fails(MCPT_BUS_MANAGER_PATH, MANAGER, "Home", nullptr), BUSY);
    EXPECT_EQ(other.fails(axis_path(TILT), REGISTERS, "ReadRegister", g_variant_new("(y)", 0x41)), BUSY);
    GVariant *poll = other.ok(axis_path(TILT), AXIS, "Poll");
    if (poll != nullptr)
        g_variant_unref(poll);
    EXPECT_EQ(other.axis_string(TILT, "Status"), "ok");
    EXPECT_TRUE(manager_homing(other)) << "homing ended before the answers came";

    // Both clients hear the end of homing; meanwhile the axes moved and said so.
    EXPECT_GE(client->wait_signal(MCPT_BUS_MANAGER_PATH, "HomingFinished"), 0);
    EXPECT_GE(other.wait_signal(MCPT_BUS_MANAGER_PATH, "HomingFinished"), 0);
    EXPECT_FALSE(manager_homing(other));
    bool moved = false, phase = false;
    for (const Client::Signal &s : other.signals()) {
        GVariant *v = nullptr;
        if (changed_property(s, "Moving", &v)) {
            moved = moved || g_variant_get_boolean(v);
            g_variant_unref(v);
        }
        if (changed_property(s, "HomingPhase", &v)) {
            phase = phase || std::string(g_variant_get_string(v, nullptr)) == "searching";
            g_variant_unref(v);
        }
    }
    EXPECT_TRUE(moved) << "Moving published while homing ran";
    EXPECT_TRUE(phase) << "HomingPhase published while homing ran";
    EXPECT_EQ(other.axis_string(PAN, "HomingPhase"), "idle");
}

TEST_F(Clients, TwoClientsMoveBothAxesAndEachSeesBothMoves)
{
    ASSERT_EQ(client->home(), "");
    Client other(address);
    const uint64_t a = client->move(PAN, "MoveTo", g_variant_new("(ius)", 25600, 20000u, "positive"));
    const uint64_t b = other.move(TILT, "MoveTo", g_variant_new("(ius)", 20000, 20000u, "short"));
    ASSERT_TRUE(a != 0 && b != 0);
    EXPECT_NE(a, b) << "move ids are the service's, not the axis's";
    for (Client *c : {client.get(), &other}) {
        EXPECT_EQ(c->finished(PAN, a).result, "reached");
        EXPECT_EQ(c->finished(TILT, b).result, "reached");
        EXPECT_EQ(c->axis_int(PAN, "Position"), 25600);
        EXPECT_EQ(c->axis_int(TILT, "Position"), 20000);
    }
}

TEST_F(Clients, ARunEndsWhenItsCallerLeavesTheBus)
{
    ASSERT_EQ(client->home(), "");
    uint64_t id = 0;
    {
        Client runner(address);
        // A move to a destination is not tied to its caller.
        const uint64_t go = runner.move(TILT, "MoveTo", g_variant_new("(ius)", 20000, 5000u, "short"));
        ASSERT_NE(go, 0u);
        id = runner.move(PAN, "Run", g_variant_new("(i)", 8000));
        ASSERT_NE(id, 0u);
        EXPECT_TRUE(client->axis_bool(PAN, "Moving"));
    }  // gone, with its connection, while the axes move
    const Client::Finish run = client->finished(PAN, id);
    EXPECT_EQ(run.result, "stopped");
    EXPECT_TRUE(client->wait_for([&] { return !client->axis_bool(PAN, "Moving"); }));
    EXPECT_EQ(client->axis_int(PAN, "Position"), head().physical(mcpt_sim::Axis::Pan).xactual);
    EXPECT_TRUE(head().physical(mcpt_sim::Axis::Pan).standstill);
    EXPECT_TRUE(client->wait_for([&] { return client->axis_int(TILT, "Position") == 20000; }))
        << "the tilt move ran to its end";

    // A client that asks for homing and leaves at once: homing runs to its end all the same.
    const size_t from = client->signals().size();
    {
        Client homer(address);
        GVariant *r = homer.ok(MCPT_BUS_MANAGER_PATH, MANAGER, "Home");
        if (r != nullptr)
            g_variant_unref(r);
    }
    ASSERT_GE(client->wait_signal(MCPT_BUS_MANAGER_PATH, "HomingFinished", from), 0);
    EXPECT_TRUE(client->wait_for([&] { return !manager_homing(*client); }));
    EXPECT_TRUE(client->axis_bool(PAN, "Homed"));
    EXPECT_TRUE(client->axis_bool(TILT, "Homed"));
}
