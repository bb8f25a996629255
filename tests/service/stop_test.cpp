// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The emergency stop: Stop overtakes every call waiting for the head, cancels a homing that runs,
// and the service stops what runs when it ends.
#include <signal.h>

#include "mcpt.h"
#include "service_fixture.h"

using namespace servicetest;

namespace {
constexpr int PAN = 0, TILT = 1;

// Homing in real time takes seconds: long enough to stop it while it runs.
class StopRealTime : public ServiceTest {
protected:
    // Set in the constructor, which gtest runs before SetUp().
    StopRealTime()
    {
        service_env["MCPT_SIM_CLOCK"] = "real";
        // The limit also has to admit the run at 200000 below: a speed equal to MaxSpeed is
        // accepted, one above it is refused.
        service_key_text = example_keys_with_max_speed(200000);  // an axis that takes long to stand
    }
};

// Filled by the two callbacks below while the test iterates its context, in the same thread, so
// the counters need no lock. The -1 tells "no reply to the Stop yet" from a Stop answered before
// any queued call, which gives 0.
struct Replies {
    int moves = 0;          // replies to the queued calls so far
    int moves_before = -1;  // those that came before the Stop's
    bool stop_ok = false;
    std::string stop_error;
};

// Counts errors as well as results: the test waits for a fixed number of replies and would wait
// forever if a failed call were left out.
void on_move_reply(GObject *source, GAsyncResult *result, gpointer data)
{
    GVariant *r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    if (r != nullptr)
        g_variant_unref(r);
    ++static_cast<Replies *>(data)->moves;
}

void on_stop_reply(GObject *source, GAsyncResult *result, gpointer data)
{
    auto *replies = static_cast<Replies *>(data);
    GError *error = nullptr;
    GVariant *r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    replies->stop_ok = r != nullptr;
    if (error != nullptr)
        replies->stop_error = error->message;
    g_clear_error(&error);
    if (r != nullptr)
        g_variant_unref(r);
    // Replies are dispatched in the order they arrive, so the count at this moment is the number
    // of calls answered ahead of the Stop. Had 3 Polls been answered first, it would be 3.
    replies->moves_before = replies->moves;
}
}  // namespace

TEST_F(StopRealTime, ReachesTheHeadAheadOfAThousandQueuedRequests)
{
    constexpr int QUEUED = 1000;
    ASSERT_NE(client->move(PAN, "Run", g_variant_new("(i)", 200000)), 0u);
    ASSERT_TRUE(client->wait_for([&] { return client->axis_bool(PAN, "Moving"); }));
    // Entering the limited mode waits until the running axis stands: the owner is busy with it
    // while the queue fills up behind it.
    Replies replies;
    bool limited = false;
    // GDBus delivers a reply to the context that was the thread's default when the call was made.
    // With a context of its own, the test dispatches these replies only in its loop below.
    GMainContext *context = g_main_context_new();
    g_main_context_push_thread_default(context);
    g_dbus_connection_call(
        client->connection(), MCPT_BUS_NAME, axis_path(PAN), AXIS, "SetPowerModes",
        g_variant_new("(u)", MCPT_POWER_LIMITED), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, G_MAXINT, nullptr,
        [](GObject *source, GAsyncResult *result, gpointer data) {
            GVariant *r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
            *static_cast<bool *>(data) = r != nullptr;
            if (r != nullptr)
                g_variant_unref(r);
        },
        &limited);
    // The calls go out on one connection, which keeps their order, so the service receives the
    // Stop after all the Polls. G_MAXINT turns off the reply timeout, which a long queue could
    // otherwise reach.
    for (int i = 0; i < QUEUED; ++i)
        g_dbus_connection_call(client->connection(), MCPT_BUS_NAME, axis_path(TILT), AXIS, "Poll", nullptr, nullptr,
                               G_DBUS_CALL_FLAGS_NO_AUTO_START, G_MAXINT, nullptr, on_move_reply, &replies);
    g_dbus_connection_call(client->connection(), MCPT_BUS_NAME, axis_path(PAN), AXIS, "Stop", nullptr, nullptr,
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, G_MAXINT, nullptr, on_stop_reply, &replies);
    // Can be popped before any reply is in, as each call has already recorded its context.
    g_main_context_pop_thread_default(context);
    // Waits for the Stop and for all the Polls, since the callbacks write to locals of this test
    // and must not run after it returns.
    while (replies.moves < QUEUED || replies.moves_before < 0)
        g_main_context_iteration(context, TRUE);
    g_main_context_unref(context);
    EXPECT_TRUE(replies.stop_ok) << replies.stop_error;
    EXPECT_TRUE(limited);
    // Behind the queue the Stop would come after every one of the thousand calls.
    EXPECT_LT(replies.moves_before, QUEUED / 2) << "the Stop came after " << replies.moves_before << " calls";
}

// The parameter is the signal that ends the service.
class StopOnExit : public ServiceTest, public ::testing::WithParamInterface<int> {};

TEST_P(StopOnExit, EndingTheServiceStopsARunningAxis)
{
    const uint64_t run = client->move(PAN, "Run", g_variant_new("(i)", 8000));
    ASSERT_NE(run, 0u);
    // Shows that the axis really runs, otherwise the zero expected after the end would prove
    // nothing.
    ASSERT_NE(head().physical(mcpt_sim::Axis::Pan).vmax, 0);
    stop_service(GetParam());
    EXPECT_EQ(head().physical(mcpt_sim::Axis::Pan).vmax, 0) << "the speed limit is 0: the axis stops";
    EXPECT_EQ(client->finished(PAN, run, 10000).result, "stopped");
}

INSTANTIATE_TEST_SUITE_P(Signals, StopOnExit, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int> &p) {
                             // Puts the signal's name in the test's name in place of an index.
                             return p.param == SIGTERM ? "SIGTERM" : "SIGINT";
                         });

TEST_F(StopRealTime, StopDuringHomingCancelsItAndBothAxesHalt)
{
    struct Case {
        const char *path;
        const char *interface;
        const char *method;
    };
    // The first case stops tilt only, yet must cancel the whole homing and halt pan too.
    const Case cases[] = {{axis_path(TILT), AXIS, "Stop"}, {MCPT_BUS_MANAGER_PATH, MANAGER, "StopAll"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.method);
        // Taken before Home, so that in the second pass the search skips the HomingFinished of the
        // first.
        const size_t from = client->signals().size();
        GVariant *r = client->ok(MCPT_BUS_MANAGER_PATH, MANAGER, "Home");
        ASSERT_NE(r, nullptr);
        g_variant_unref(r);
        // Both axes are on their way.
        ASSERT_TRUE(client->wait_for([&] {
            return client->axis_string(PAN, "HomingPhase") != "idle" && client->axis_bool(PAN, "Moving") &&
                   client->axis_bool(TILT, "Moving");
        })) << service_log();
        r = client->ok(c.path, c.interface, c.method);
        ASSERT_NE(r, nullptr) << "allowed while homing runs";
        g_variant_unref(r);
        const int at = client->wait_signal(MCPT_BUS_MANAGER_PATH, "HomingFinished", from);
        ASSERT_GE(at, 0);
        // Starts as TRUE, so the check below needs the value from the signal.
        gboolean success = TRUE;
        const gchar *name = nullptr, *text = nullptr;
        // The & in the format borrows the strings from the signal's arguments, so they are not
        // freed here.
        g_variant_get(client->signals()[at].args, "(b&s&s)", &success, &name, &text);
        EXPECT_FALSE(success);
        EXPECT_STREQ(name, MCPT_BUS_NAME ".Error.Cancelled");
        for (int axis : {PAN, TILT}) {
            EXPECT_FALSE(client->axis_bool(axis, "Homed"));
            EXPECT_EQ(head().physical(axis == PAN ? mcpt_sim::Axis::Pan : mcpt_sim::Axis::Tilt).vmax, 0);
        }
        // VMAX 0 only orders the halt, and the axes still need time to slow down on the real
        // clock. Waiting here also lets the second case begin with both axes at rest.
        EXPECT_TRUE(client->wait_for(
            [&] {
                return head().physical(mcpt_sim::Axis::Pan).standstill &&
                       head().physical(mcpt_sim::Axis::Tilt).standstill;
            },
            10000))
            << "both axes halt";
    }
}
