// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// What the service publishes after each kind of call: the property changes that a call causes go
// out before its reply, the values after a move has ended are the head's own, a Poll sent right
// behind another call of the same client answers after that call ran, a call reads nothing back
// that it did not need, and the calls still waiting when the service ends are answered.
#include "mcpt.h"
#include "service_fixture.h"

using namespace servicetest;

namespace {
constexpr int PAN = 0;

// In real time, so that the polls of a moving axis come a poll interval apart as on the real head.
class PublishedState : public ServiceTest {
protected:
    PublishedState()
    {
        service_env["MCPT_SIM_CLOCK"] = "real";
        service_key_text = example_keys_with_max_speed(200000);  // moves that publish many positions
    }
};
constexpr uint32_t SPEED = 100000;

// A Poll's answer: position and whether the axis moves.
struct Polled {
    int32_t position = 0;
    bool moving = false;
};

Polled poll(Client &c)
{
    Polled p;
    GVariant *r = c.ok(axis_path(PAN), AXIS, "Poll");
    if (r != nullptr) {
        const gchar *status = nullptr;
        gboolean moving = FALSE;
        g_variant_get(r, "(i&sb)", &p.position, &status, &moving);
        p.moving = moving != FALSE;
        g_variant_unref(r);
    }
    return p;
}

// True when one PropertiesChanged of the pan axis after index `from` set MoveId to `id` and Moving
// to true.
bool published_move(Client &c, size_t from, uint64_t id)
{
    const auto &signals = c.signals();
    for (size_t i = from; i < signals.size(); ++i) {
        GVariant *v = nullptr, *m = nullptr;
        if (signals[i].path != axis_path(PAN) || !changed_property(signals[i], "MoveId", &v))
            continue;
        const bool moving = changed_property(signals[i], "Moving", &m) && g_variant_get_boolean(m);
        const bool match = g_variant_get_uint64(v) == id && moving;
        g_variant_unref(v);
        if (m != nullptr)
            g_variant_unref(m);
        if (match)
            return true;
    }
    return false;
}

struct Case {
    const char *name;
    const char *method;
    int32_t argument;    // MoveTo: destination; MoveBy: distance; Run: speed (stopped once it runs)
    const char *result;  // of its MoveFinished
};

const Case CASES[] = {
    {"MoveTo", "MoveTo", 12800, "reached"},
    {"MoveBy", "MoveBy", -7000, "reached"},
    {"RunThenStop", "Run", 20000, "stopped"},
};

GVariant *arguments(const Case &c)
{
    if (std::string(c.method) == "MoveTo")
        return g_variant_new("(ius)", c.argument, SPEED, "short");
    if (std::string(c.method) == "MoveBy")
        return g_variant_new("(iu)", c.argument, SPEED);
    return g_variant_new("(i)", c.argument);
}

// The replies of a move and the Polls sent right behind it.
constexpr int POLLS = 8;
struct Replies {
    bool move_ok = false;
    int answered = 0;  // the move's reply and the Polls'
    int moving = 0;    // Polls that saw the axis move
};

void on_move(GObject *source, GAsyncResult *result, gpointer data)
{
    auto *replies = static_cast<Replies *>(data);
    GVariant *r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    replies->move_ok = r != nullptr;
    ++replies->answered;
    if (r != nullptr)
        g_variant_unref(r);
}

void on_poll(GObject *source, GAsyncResult *result, gpointer data)
{
    auto *replies = static_cast<Replies *>(data);
    GVariant *r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    ++replies->answered;
    if (r == nullptr)
        return;
    gint32 position = 0;
    const gchar *status = nullptr;
    gboolean moving = FALSE;
    g_variant_get(r, "(i&sb)", &position, &status, &moving);
    replies->moving += moving ? 1 : 0;
    g_variant_unref(r);
}
}  // namespace

TEST_F(PublishedState, AfterEachKindOfCallThePublishedValuesAreTheHeads)
{
    const int32_t rotation = client->axis_int(PAN, "RotationSteps");
    for (const Case &c : CASES) {
        SCOPED_TRACE(c.name);
        const int32_t start = poll(*client).position;
        const size_t from = client->signals().size();
        const uint64_t id = client->move(PAN, c.method, arguments(c));
        ASSERT_NE(id, 0u);
        // The call's changes came before its reply: a client that reads its proxy's cached
        // properties on the reply sees the new move.
        EXPECT_TRUE(published_move(*client, from, id));
        EXPECT_EQ(client->axis_uint64(PAN, "MoveId"), id);
        EXPECT_TRUE(client->axis_bool(PAN, "Moving"));
        if (std::string(c.result) == "stopped") {
            ASSERT_TRUE(client->wait_for([&] { return head().physical(mcpt_sim::Axis::Pan).speed != 0; }));
            GVariant *r = client->ok(axis_path(PAN), AXIS, "Stop");
            ASSERT_NE(r, nullptr);
            g_variant_unref(r);
        }
        const Client::Finish f = client->finished(PAN, id);
        ASSERT_TRUE(f.seen);
        EXPECT_EQ(f.result, c.result);
        // Once the move has ended, the properties are what the head says now.
        const Polled now = poll(*client);
        EXPECT_FALSE(now.moving);
        EXPECT_EQ(f.position, now.position);
        EXPECT_TRUE(client->wait_for([&] {
            return client->axis_int(PAN, "Position") == now.position && !client->axis_bool(PAN, "Moving") &&
                   client->axis_uint64(PAN, "MoveId") == 0;
        }));
        if (std::string(c.method) == "MoveTo") {
            EXPECT_EQ(now.position, c.argument);
        } else if (std::string(c.method) == "MoveBy") {
            EXPECT_EQ(now.position, ((start + c.argument) % rotation + rotation) % rotation);
        }
    }
}

TEST_F(PublishedState, PollsRightBehindAMoveOfTheSameClientAnswerAfterTheMoveStarted)
{
    // All calls go out before any reply comes back: no Poll may overtake the move, whether the
    // move goes to the head owner from the connection's filter (MoveBy) or through the main loop
    // (Run).
    struct Move {
        const char *method;
        GVariant *(*arguments)();
    } moves[] = {{"MoveBy", [] { return g_variant_new("(iu)", 25600, SPEED); }},
                 {"Run", [] { return g_variant_new("(i)", static_cast<int32_t>(SPEED)); }}};
    for (const Move &m : moves) {
        SCOPED_TRACE(m.method);
        ASSERT_TRUE(client->wait_for([&] { return !poll(*client).moving; }));
        Replies replies;
        GDBusConnection *c = client->connection();
        GMainContext *context = g_main_context_new();
        g_main_context_push_thread_default(context);
        g_dbus_connection_call(c, MCPT_BUS_NAME, axis_path(PAN), AXIS, m.method, m.arguments(), nullptr,
                               G_DBUS_CALL_FLAGS_NO_AUTO_START, 60000, nullptr, on_move, &replies);
        for (int i = 0; i < POLLS; ++i)
            g_dbus_connection_call(c, MCPT_BUS_NAME, axis_path(PAN), AXIS, "Poll", nullptr, nullptr,
                                   G_DBUS_CALL_FLAGS_NO_AUTO_START, 60000, nullptr, on_poll, &replies);
        while (replies.answered < POLLS + 1)
            g_main_context_iteration(context, TRUE);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
        EXPECT_TRUE(replies.move_ok);
        EXPECT_EQ(replies.moving, POLLS);
        GVariant *r = client->ok(axis_path(PAN), AXIS, "Stop");
        ASSERT_NE(r, nullptr);
        g_variant_unref(r);
    }
}

TEST_F(PublishedState, StopsOfAStandingAxisMakeOnlyTheirOwnTransfers)
{
    // A stop writes one register; reading the axes back after it (or after a stop woke the idle
    // owner) would add five to ten transfers per stop. The idle head is looked at once a second (ten
    // transfers), which may fall into the run once.
    constexpr uint64_t STOPS = 20, OWN = 1, IDLE_LOOK = 10;
    ASSERT_FALSE(poll(*client).moving);
    const uint64_t before = head().transfers();
    for (uint64_t i = 0; i < STOPS; ++i) {
        GVariant *r = client->ok(axis_path(PAN), AXIS, "Stop");
        ASSERT_NE(r, nullptr);
        g_variant_unref(r);
    }
    EXPECT_LE(head().transfers() - before, STOPS * OWN + IDLE_LOOK);
}

TEST_F(PublishedState, CallsStillQueuedWhenTheServiceEndsAreAnsweredStopping)
{
    // Entering the limited mode waits until the running axis stands: the Polls queue up behind it,
    // most of them handed to the owner by the connection's filter.
    constexpr int QUEUED = 200;
    ASSERT_NE(client->move(PAN, "Run", g_variant_new("(i)", 200000)), 0u);
    ASSERT_TRUE(client->wait_for([&] { return client->axis_bool(PAN, "Moving"); }));
    struct Answers {
        int answered = 0, stopping = 0;
        std::vector<std::string> others;  // any other error
    } answers;
    GMainContext *context = g_main_context_new();
    g_main_context_push_thread_default(context);
    auto on_answer = [](GObject *source, GAsyncResult *result, gpointer data) {
        auto *a = static_cast<Answers *>(data);
        GError *error = nullptr;
        GVariant *r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        ++a->answered;
        if (r != nullptr)
            g_variant_unref(r);
        if (error == nullptr)
            return;
        gchar *name = g_dbus_error_get_remote_error(error);
        if (name != nullptr && std::string(name) == mcpt_bus_error_name(MCPT_BUS_ERROR_STOPPING))
            ++a->stopping;
        else
            a->others.push_back(error->message);
        g_free(name);
        g_error_free(error);
    };
    g_dbus_connection_call(client->connection(), MCPT_BUS_NAME, axis_path(PAN), AXIS, "SetPowerModes",
                           g_variant_new("(u)", MCPT_POWER_LIMITED), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 60000,
                           nullptr, on_answer, &answers);
    for (int i = 0; i < QUEUED; ++i)
        g_dbus_connection_call(client->connection(), MCPT_BUS_NAME, axis_path(PAN), AXIS, "Poll", nullptr, nullptr,
                               G_DBUS_CALL_FLAGS_NO_AUTO_START, 60000, nullptr, on_answer, &answers);
    // Once the first answer is back every call has reached the service; the Polls keep the owner
    // busy a while longer (each reads the head), and the service is told to end meanwhile.
    while (answers.answered == 0)
        g_main_context_iteration(context, TRUE);
    stop_service();
    while (answers.answered < QUEUED + 1)
        g_main_context_iteration(context, TRUE);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    EXPECT_GT(answers.stopping, 0);
    EXPECT_TRUE(answers.others.empty()) << answers.others.size() << " calls got another error, the first: "
                                        << (answers.others.empty() ? "" : answers.others.front());
}
