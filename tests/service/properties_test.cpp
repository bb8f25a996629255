// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Property changes while an axis moves (at a bounded rate) and at the end of the move.
#include <atomic>
#include <thread>

#include "mcpt_version.h"
#include "service_fixture.h"

using namespace servicetest;

namespace {
class Properties : public ServiceTest {};

struct Change {
    bool has_position = false, has_moving = false;
    int32_t position = 0;
    bool moving = false;
};

Change read_change(const Client::Signal &s)
{
    Change c;
    GVariant *v = nullptr;
    if (changed_property(s, "Position", &v)) {
        c.has_position = true;
        c.position = g_variant_get_int32(v);
        g_variant_unref(v);
    }
    if (changed_property(s, "Moving", &v)) {
        c.has_moving = true;
        c.moving = g_variant_get_boolean(v);
        g_variant_unref(v);
    }
    return c;
}
}  // namespace

TEST_F(Properties, ChangeWhileAMoveRunsAtABoundedRateAndAtItsEnd)
{
    constexpr int32_t DISTANCE = 20000;
    constexpr uint32_t SPEED = 10000;  // two seconds of the head's clock
    const char *pan = axis_path(0);
    size_t from = client->signals().size();
    GVariant *r = client->ok(pan, AXIS, "MoveBy", g_variant_new("(iu)", DISTANCE, SPEED));
    ASSERT_NE(r, nullptr);
    g_variant_unref(r);
    // A second client polls the axis flat out meanwhile: its answers are fresh, the published
    // changes keep their rate.
    std::atomic<bool> stop{false};
    std::atomic<int> polls{0};
    Client poller(address);
    std::thread polling([&] {
        while (!stop) {
            GVariant *p = poller.call(pan, AXIS, "Poll", nullptr, nullptr);
            if (p != nullptr)
                g_variant_unref(p);
            ++polls;
        }
    });
    const int finished = client->wait_signal(pan, "MoveFinished", from);
    stop = true;
    polling.join();
    ASSERT_GE(finished, 0);
    EXPECT_GT(polls, 0);

    const auto &signals = client->signals();
    int positions_while_moving = 0, last_position = -1, moving_edges = 0;
    bool moving = false, monotonic = true, ended_before_finish = false;
    for (size_t i = from; i < static_cast<size_t>(finished); ++i) {
        if (signals[i].path != pan)
            continue;
        const Change c = read_change(signals[i]);
        if (c.has_moving && c.moving != moving) {
            moving = c.moving;
            ++moving_edges;
            ended_before_finish = !moving;
        }
        if (c.has_position) {
            if (moving)
                ++positions_while_moving;
            monotonic = monotonic && c.position > last_position;
            last_position = c.position;
        }
    }
    EXPECT_EQ(moving_edges, 2) << "Moving went true, then false";
    EXPECT_TRUE(ended_before_finish) << "the end of the move shows in the properties before MoveFinished";
    EXPECT_TRUE(monotonic);
    EXPECT_EQ(last_position, DISTANCE);
    // At most one change per publish interval (100 ms of the head's clock) while the axis moves,
    // rather than one per 20 ms poll; a few for the ramps' rounding.
    const int interval_ms = 100, move_ms = DISTANCE * 1000 / static_cast<int>(SPEED);
    EXPECT_GE(positions_while_moving, move_ms / interval_ms / 2);
    EXPECT_LE(positions_while_moving, move_ms / interval_ms + 5);

    guint64 id = 0;
    gint32 end = 0;
    const gchar *result = nullptr;
    g_variant_get(signals[finished].args, "(ti&s)", &id, &end, &result);
    EXPECT_EQ(end, DISTANCE);
    EXPECT_STREQ(result, "reached");
    EXPECT_EQ(client->axis_int(0, "Position"), DISTANCE);
    EXPECT_FALSE(client->axis_bool(0, "Moving"));
    // The other axis did not move, so none of its properties changed.
    for (size_t i = from; i < signals.size(); ++i)
        EXPECT_NE(signals[i].path, axis_path(1)) << signals[i].member;
}

TEST_F(Properties, AMoveCutShortByHomingFinishesStoppedAndASetUpWaitsForIt)
{
    const uint64_t id = client->move(0, "Run", g_variant_new("(i)", 4000));
    ASSERT_NE(id, 0u);
    // A set-up would restart the counter under way: Busy, and the run goes on.
    EXPECT_EQ(client->fails(MCPT_BUS_MANAGER_PATH, MANAGER, "SetUp"), MCPT_BUS_NAME ".Error.Busy");
    EXPECT_EQ(client->axis_uint64(0, "MoveId"), id);
    GVariant *r = client->ok(MCPT_BUS_MANAGER_PATH, MANAGER, "Home");
    if (r != nullptr)
        g_variant_unref(r);
    EXPECT_EQ(client->finished(0, id).result, "stopped");
    EXPECT_EQ(client->finishes(0)[id], 1);
    ASSERT_GE(client->wait_signal(MCPT_BUS_MANAGER_PATH, "HomingFinished"), 0);
    EXPECT_FALSE(client->axis_bool(0, "Moving"));
}

// The versions a client reads to know what it talks to: the service's, and its library's (in the
// build tree both are the version of the headers the test was built with).
TEST_F(Properties, TheManagerNamesTheVersionsOfTheServiceAndItsLibrary)
{
    for (const char *name : {"Version", "LibraryVersion"}) {
        GVariant *v = client->property(MCPT_BUS_MANAGER_PATH, MANAGER, name);
        ASSERT_NE(v, nullptr) << name;
        EXPECT_STREQ(g_variant_get_string(v, nullptr), MCPT_VERSION_STRING) << name;
        g_variant_unref(v);
    }
}
