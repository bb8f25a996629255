// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// A stop cancels everything taken before it: the motion calls still queued are answered Stopped
// and never reach the head, and a GotoPreset taken before a StopAll moves nothing after the
// StopAll's reply. The judge is the simulated head's own registers: the stop writes VMAX 0, and
// every move writes its speed and its target, so any move after the stop's reply shows in them.
#include <random>

#include "service_fixture.h"

using namespace servicetest;

namespace {
constexpr int PAN = 0, TILT = 1;
const std::string STOPPED = MCPT_BUS_NAME ".Error.Stopped";
const char PRESETS[] = MCPT_BUS_NAME ".Presets";

// The answers to a batch of calls.
struct Answers {
    int count = 0, ok = 0, stopped = 0;
    std::vector<std::string> others;  // any other error
};

void on_answer(GObject *source, GAsyncResult *result, gpointer data)
{
    auto *a = static_cast<Answers *>(data);
    GError *error = nullptr;
    GVariant *r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    ++a->count;
    if (r != nullptr) {
        ++a->ok;
        g_variant_unref(r);
    } else {
        gchar *name = g_dbus_error_get_remote_error(error);
        if (name != nullptr && STOPPED == name)
            ++a->stopped;
        else
            a->others.push_back(error->message);
        g_free(name);
    }
    g_clear_error(&error);
}

void call(GDBusConnection *c, const char *path, const char *interface, const char *method, GVariant *args,
          Answers *answers)
{
    g_dbus_connection_call(c, MCPT_BUS_NAME, path, interface, method, args, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                           G_MAXINT, nullptr, on_answer, answers);
}

// What a move of the axis would change on the head.
struct Registers {
    int32_t vmax, xtarget;
    bool operator==(const Registers &o) const { return vmax == o.vmax && xtarget == o.xtarget; }
};

class StopGeneration : public ServiceTest {
protected:
    Registers registers(int axis)
    {
        const mcpt_sim::PhysicalState s = head().physical(axis == PAN ? mcpt_sim::Axis::Pan : mcpt_sim::Axis::Tilt);
        return {s.vmax, s.xtarget};
    }
    void wait_standing()
    {
        ASSERT_TRUE(client->wait_for([&] {
            return !client->axis_bool(PAN, "Moving") && !client->axis_bool(TILT, "Moving") &&
                   client->axis_uint64(PAN, "MoveId") == 0 && client->axis_uint64(TILT, "MoveId") == 0;
        }));
    }
    // Runs the context until the answers are in.
    static void until(GMainContext *context, const Answers &a, int count)
    {
        while (a.count < count)
            g_main_context_iteration(context, TRUE);
    }
};

// On the head's real clock a transfer takes its time (as on the bus of a real head), so the owner
// is still at the first of the queued moves when the stop comes.
class StopGenerationRealTime : public StopGeneration {
protected:
    StopGenerationRealTime() { service_env["MCPT_SIM_CLOCK"] = "real"; }
};
}  // namespace

TEST_F(StopGenerationRealTime, QueuedMovesTakenBeforeAStopNeverReachTheHead)
{
    constexpr int TRIALS = 100, QUEUED = 200;
    Client other(address);
    int dropped = 0;
    for (int trial = 0; trial < TRIALS; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        GMainContext *context = g_main_context_new();
        g_main_context_push_thread_default(context);
        Answers moves, ping, stop;
        // Distinct targets: a move that reached the head after the stop changes XTARGET.
        for (int i = 0; i < QUEUED; ++i)
            call(client->connection(), axis_path(PAN), AXIS, "MoveTo",
                 g_variant_new("(ius)", 1000 + 100 * i + trial % 2 * 50, 20000u, "short"), &moves);
        // The service answers a Ping on the same connection after it has taken every call before.
        call(client->connection(), "/", "org.freedesktop.DBus.Peer", "Ping", nullptr, &ping);
        until(context, ping, 1);
        call(other.connection(), axis_path(PAN), AXIS, "Stop", nullptr, &stop);
        until(context, stop, 1);
        const Registers at_stop = registers(PAN);
        until(context, moves, QUEUED);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
        ASSERT_EQ(stop.ok, 1);
        EXPECT_EQ(at_stop.vmax, 0) << "the stop reached the head before its reply";
        EXPECT_TRUE(registers(PAN) == at_stop) << "a move reached the head after the stop's reply: VMAX "
                                               << registers(PAN).vmax << ", XTARGET " << registers(PAN).xtarget;
        EXPECT_EQ(moves.ok + moves.stopped, QUEUED) << (moves.others.empty() ? "" : moves.others[0]);
        dropped += moves.stopped;
    }
    // Most of them were still queued when the stop came.
    EXPECT_GT(dropped, TRIALS * QUEUED / 2);
}

TEST_F(StopGenerationRealTime, AStopOfOneAxisLeavesTheOtherAxissCalls)
{
    constexpr int QUEUED = 50;
    Client other(address);
    GMainContext *context = g_main_context_new();
    g_main_context_push_thread_default(context);
    Answers moves, ping, stop;
    for (int i = 0; i < QUEUED; ++i)
        call(client->connection(), axis_path(PAN), AXIS, "MoveTo",
             g_variant_new("(ius)", 1000 + 100 * i, 20000u, "short"), &moves);
    call(client->connection(), "/", "org.freedesktop.DBus.Peer", "Ping", nullptr, &ping);
    until(context, ping, 1);
    call(other.connection(), axis_path(TILT), AXIS, "Stop", nullptr, &stop);
    until(context, stop, 1);
    until(context, moves, QUEUED);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    EXPECT_EQ(stop.ok, 1);
    EXPECT_EQ(moves.ok, QUEUED) << moves.stopped << " dropped by the tilt's stop";
    EXPECT_EQ(registers(PAN).xtarget, 1000 + 100 * (QUEUED - 1));
}

TEST_F(StopGenerationRealTime, AGotoPresetTakenBeforeAStopAllMovesNothingAfterItsReply)
{
    constexpr int TRIALS = 100;
    ASSERT_EQ(client->home(), "");
    g_variant_unref(
        client->ok(MCPT_BUS_MANAGER_PATH, PRESETS, "SavePresetAt", g_variant_new("(sii)", "a", 10000, 8000)));
    g_variant_unref(
        client->ok(MCPT_BUS_MANAGER_PATH, PRESETS, "SavePresetAt", g_variant_new("(sii)", "b", 30000, 18000)));
    Client other(address);
    std::mt19937 random(31);
    std::uniform_int_distribution<int> delay_us(0, 3000);
    int dropped = 0;
    for (int trial = 0; trial < TRIALS; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        GMainContext *context = g_main_context_new();
        g_main_context_push_thread_default(context);
        Answers go, ping, stop;
        call(client->connection(), MCPT_BUS_MANAGER_PATH, PRESETS, "GotoPreset",
             g_variant_new("(su)", trial % 2 == 0 ? "a" : "b", 20000u), &go);
        // The StopAll comes after the service took the GotoPreset (the bus may pass on the calls
        // of two connections in either order), while its moves may still wait for the main loop.
        call(client->connection(), "/", "org.freedesktop.DBus.Peer", "Ping", nullptr, &ping);
        until(context, ping, 1);
        g_usleep(static_cast<gulong>(delay_us(random)));
        call(other.connection(), MCPT_BUS_MANAGER_PATH, MANAGER, "StopAll", nullptr, &stop);
        until(context, stop, 1);
        const Registers at_stop[] = {registers(PAN), registers(TILT)};
        until(context, go, 1);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
        ASSERT_EQ(stop.ok, 1);
        for (int axis : {PAN, TILT}) {
            EXPECT_EQ(at_stop[axis].vmax, 0) << "axis " << axis;
            EXPECT_TRUE(registers(axis) == at_stop[axis]) << "axis " << axis << " moved after the StopAll's reply";
        }
        EXPECT_EQ(go.ok + go.stopped, 1) << (go.others.empty() ? "" : go.others[0]);
        dropped += go.stopped;
        wait_standing();
    }
    // How often the race went either way depends on the machine: the GotoPresets that were dropped.
    RecordProperty("dropped", dropped);
}
