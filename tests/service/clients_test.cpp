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

struct Pending {
    bool done = false;
    GVariant *reply = nullptr;
    GError *error = nullptr;
};

void on_reply(GObject *source, GAsyncResult *result, gpointer data)
{
    auto *p = static_cast<Pending *>(data);
    p->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &p->error);
    p->done = true;
}

// Starts a call without waiting for it; the reply lands in *p when the client's context runs.
void call_async(Client &c, GMainContext *context, const char *path, const char *interface, const char *method,
                GVariant *args, Pending *p)
{
    g_main_context_push_thread_default(context);
    g_dbus_connection_call(c.connection(), MCPT_BUS_NAME, path, interface, method, args, nullptr,
                           G_DBUS_CALL_FLAGS_NONE, G_MAXINT, nullptr, on_reply, p);
    g_main_context_pop_thread_default(context);
}

void finish_pending(Pending &p)
{
    if (p.reply != nullptr)
        g_variant_unref(p.reply);
    g_clear_error(&p.error);
}
}  // namespace

TEST_F(ClientsRealTime, SecondClientIsAnsweredAtOnceWhileHomingRuns)
{
    Client other(address);
    GMainContext *context = g_main_context_new();
    Pending home;
    call_async(*client, context, MCPT_BUS_MANAGER_PATH, MANAGER, "Home", nullptr, &home);
    ASSERT_TRUE(other.wait_for([&] { return manager_homing(other); }, 30000));

    // The head is busy: a move is refused at once, a poll and the properties answer from the last
    // state, and homing still runs after those answers.
    std::string message;
    EXPECT_EQ(other.fails(axis_path(PAN), AXIS, "MoveTo", g_variant_new("(ius)", 100, 1000u, "short"), &message), BUSY);
    EXPECT_EQ(other.fails(MCPT_BUS_MANAGER_PATH, MANAGER, "Home", nullptr), BUSY);
    EXPECT_EQ(other.fails(axis_path(TILT), AXIS, "ReadRegister", g_variant_new("(y)", 0x41)), BUSY);
    GVariant *poll = other.ok(axis_path(TILT), AXIS, "Poll");
    if (poll != nullptr)
        g_variant_unref(poll);
    EXPECT_EQ(other.axis_string(TILT, "Status"), "ok");
    EXPECT_TRUE(manager_homing(other)) << "homing ended before the answers came";

    while (!home.done)
        g_main_context_iteration(context, TRUE);
    EXPECT_NE(home.reply, nullptr) << (home.error != nullptr ? home.error->message : "");
    finish_pending(home);
    g_main_context_unref(context);
    // Both clients heard the end of homing.
    EXPECT_GE(client->wait_signal(MCPT_BUS_MANAGER_PATH, "HomingFinished"), 0);
    EXPECT_GE(other.wait_signal(MCPT_BUS_MANAGER_PATH, "HomingFinished"), 0);
    EXPECT_FALSE(manager_homing(other));
}

TEST_F(Clients, TwoClientsMoveBothAxesAndEachSeesBothMoves)
{
    Client other(address);
    GVariant *a = client->ok(axis_path(PAN), AXIS, "MoveTo", g_variant_new("(ius)", 25600, 20000u, "positive"));
    GVariant *b = other.ok(axis_path(TILT), AXIS, "MoveTo", g_variant_new("(ius)", 20000, 20000u, "short"));
    ASSERT_TRUE(a != nullptr && b != nullptr);
    g_variant_unref(a);
    g_variant_unref(b);
    for (Client *c : {client.get(), &other}) {
        EXPECT_GE(c->wait_signal(axis_path(PAN), "MoveFinished"), 0);
        EXPECT_GE(c->wait_signal(axis_path(TILT), "MoveFinished"), 0);
        EXPECT_EQ(c->axis_int(PAN, "Position"), 25600);
        EXPECT_EQ(c->axis_int(TILT, "Position"), 20000);
    }
}

TEST_F(Clients, ClientThatVanishesMidMoveLeavesTheServiceWhole)
{
    {
        Client runner(address);
        GVariant *r = runner.ok(axis_path(PAN), AXIS, "Run", g_variant_new("(i)", 8000));
        ASSERT_NE(r, nullptr);
        g_variant_unref(r);
    }  // gone, with its connection, while the axis runs
    EXPECT_TRUE(client->axis_bool(PAN, "Moving"));
    size_t from = client->signals().size();
    GVariant *stop = client->ok(axis_path(PAN), AXIS, "Stop");
    if (stop != nullptr)
        g_variant_unref(stop);
    ASSERT_GE(client->wait_signal(axis_path(PAN), "MoveFinished", from), 0);
    EXPECT_FALSE(client->axis_bool(PAN, "Moving"));
    EXPECT_EQ(client->axis_int(PAN, "Position"), head().physical(mcpt_sim::Axis::Pan).xactual);

    // A client that asks for homing and leaves at once: homing runs to its end all the same.
    {
        Client homer(address);
        GMainContext *context = g_main_context_new();
        Pending home;
        call_async(homer, context, MCPT_BUS_MANAGER_PATH, MANAGER, "Home", nullptr, &home);
        g_dbus_connection_flush_sync(homer.connection(), nullptr, nullptr);
        homer.close();
        while (!home.done)
            g_main_context_iteration(context, TRUE);  // the call ends locally with the connection
        finish_pending(home);
        g_main_context_unref(context);
    }
    ASSERT_GE(client->wait_signal(MCPT_BUS_MANAGER_PATH, "HomingFinished", from), 0);
    EXPECT_TRUE(client->axis_bool(PAN, "Homed"));
    EXPECT_TRUE(client->axis_bool(TILT, "Homed"));
    from = client->signals().size();
    GVariant *move = client->ok(axis_path(TILT), AXIS, "MoveTo", g_variant_new("(ius)", 6400, 20000u, "short"));
    if (move != nullptr)
        g_variant_unref(move);
    ASSERT_GE(client->wait_signal(axis_path(TILT), "MoveFinished", from), 0);
    EXPECT_EQ(client->axis_int(TILT, "Position"), 6400);
    EXPECT_EQ(client->axis_string(TILT, "Status"), "ok");
}
