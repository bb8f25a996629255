// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "head_service.h"

#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "bus_names.h"
#include "context.h"
#include "exit_codes.h"
#include "mcpt_client/head_client.h"
#include "mcpt_registers.h"

namespace {
// Ends the tool from inside a call that cannot go on (the service refused it for a reason that is
// no library result, or went away). A progress thread may still be running: no destructors.
[[noreturn]] void give_up(int code, const std::string &text)
{
    std::fprintf(stderr, "mcpt: %s\n", text.c_str());
    std::fflush(nullptr);
    _exit(code);
}

// What a failure's message says beyond its result, which the tool's own line repeats: the service
// begins the message of a library failure with the result and adds, after "; ", what the call met.
void show_details(const std::string &text)
{
    if (text.rfind(MCPT_BUS_RESULT_PREFIX, 0) != 0) {
        syslog(LOG_ERR, "%s", text.c_str());
        return;
    }
    const size_t details = text.find("; ");
    if (details != std::string::npos)
        syslog(LOG_ERR, "%s", text.c_str() + details + 2);
}

void dispatch()
{
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

namespace calls = mcpt_client::calls;
using mcpt_client::CallResult;

// How long the end of a move may come after the axis was seen standing.
constexpr gint64 MOVE_END_WAIT_US = 5 * G_USEC_PER_SEC;

// The end of the last move this tool started on an axis, from its MoveFinished.
struct MoveEnd {
    guint64 id = 0;  // the move this tool started; 0 none
    bool seen = false;
    mcpt_move_end end = mcpt_move_end::reached;
};

mcpt_move_end end_of(const std::string &result)
{
    if (result == mcpt_bus_move_result_word(MCPT_BUS_MOVE_STOPPED))
        return mcpt_move_end::stopped;
    if (result == mcpt_bus_move_result_word(MCPT_BUS_MOVE_SUPERSEDED))
        return mcpt_move_end::superseded;
    if (result == mcpt_bus_move_result_word(MCPT_BUS_MOVE_FAILED))
        return mcpt_move_end::failed;
    return mcpt_move_end::reached;
}

// The end of homing, from HomingFinished.
struct HomingEnd {
    bool done = false;
    int result = MCPT_OK;
};

// Between two looks at the published homing state: a pause of real time, since the head's clock
// may be the simulated head's virtual one, which only the service's homing is to advance.
constexpr auto HOMING_LOOK_PAUSE = std::chrono::milliseconds(10);

// The service through the client layer's HeadClient, on the connection the tool found it on; every
// call blocks (call_sync), and the signals are read while the tool dispatches.
class ServiceHead : public mcpt_head {
public:
    explicit ServiceHead(std::unique_ptr<mcpt_client::HeadClient> head) : head_(std::move(head))
    {
        // Homing and the limited power mode's wait for the lock take as long as they take.
        head_->set_call_timeout(G_MAXINT);
        mcpt_client::HeadClient::Events &events = head_->events;
        // A failure found by the service while it polls (a position error, missed sensor triggers)
        // shows on stderr as the library's own message does when the tool drives the head itself.
        events.failed = [](int, const std::string &message) { syslog(LOG_ERR, "%s", message.c_str()); };
        events.move_finished = [this](int axis, uint64_t id, int32_t, const std::string &result) {
            MoveEnd &end = ends_[axis];
            if (id != end.id)
                return;
            end.seen = true;
            end.end = end_of(result);
        };
        events.homing_finished = [this](bool success, const std::string &name, const std::string &message) {
            on_homing_finished(success, name, message);
        };
    }
    ~ServiceHead() override { head_->events = {}; }
    const char *kind() const override { return "service"; }

    int setup(int axis, GKeyFile *) override { return result(head_->call_sync(calls::set_up(axis))); }
    // The service holds the axes set up already.
    int attach(int, GKeyFile *) override { return MCPT_OK; }
    // Home answers once homing has started; while it runs the service publishes each axis's
    // position, motion and phase, and its end comes as HomingFinished. A watch that asks to stop
    // stops both axes (StopAll), which cancels the homing.
    int home(mcpt_homing_fn watch, void *user) override
    {
        homing_ = HomingEnd{};
        const int rc = result(head_->call_sync(calls::home()));
        bool cancelling = false;
        while (rc == MCPT_OK && !homing_.done && !closed()) {
            if (g_main_context_iteration(nullptr, FALSE))
                continue;
            const mcpt_homing_progress p = homing_progress();
            if (watch != nullptr && !cancelling && watch(&p, user) != 0) {
                cancelling = true;
                result(head_->call_sync(calls::stop_all()));
            }
            std::this_thread::sleep_for(HOMING_LOOK_PAUSE);
        }
        if (rc == MCPT_OK && !homing_.done)
            give_up(MCPT_EXIT_TOOL, "the head service ended while homing ran");
        return rc != MCPT_OK ? rc : homing_.result;
    }

    int move_to(int axis, int32_t position, uint32_t speed, char direction) override
    {
        const char *way = direction == 'p' ? "positive" : direction == 'n' ? "negative" : "short";
        return started(axis, head_->call_sync(calls::move_to(axis, position, speed, way)));
    }
    int move_by(int axis, int32_t distance, uint32_t speed) override
    {
        return started(axis, head_->call_sync(calls::move_by(axis, distance, speed)));
    }
    int run(int axis, int32_t speed) override { return started(axis, head_->call_sync(calls::run(axis, speed))); }
    int stop(int axis) override { return result(head_->call_sync(calls::stop(axis))); }
    // The service says how each move ended; its MoveFinished may come just after the axis stood.
    mcpt_move_end move_end(int axis) override
    {
        MoveEnd &e = ends_[axis];
        const gint64 deadline = g_get_monotonic_time() + MOVE_END_WAIT_US;
        while (e.id != 0 && !e.seen && g_get_monotonic_time() < deadline && !closed()) {
            if (!g_main_context_iteration(nullptr, FALSE))
                g_usleep(1000);
        }
        return e.seen ? e.end : mcpt_move_end::reached;
    }

    int read(int axis, mcpt_axis_reading &out) override
    {
        const CallResult r = head_->call_sync(calls::poll(axis));
        const int rc = result(r);
        if (rc != MCPT_OK)
            return rc;
        gint position = 0;
        const gchar *status = "";
        gboolean moving = FALSE;
        g_variant_get(r.reply.get(), "(i&sb)", &position, &status, &moving);
        out.position = position;
        out.failed = std::strcmp(status, mcpt_bus_status_word(false)) != 0;
        out.moving = moving != FALSE;
        return MCPT_OK;
    }
    int power_modes(int axis, int &modes) override
    {
        dispatch();  // the property changes of the calls before
        modes = static_cast<int>(head_->axis(axis).power_modes);
        return MCPT_OK;
    }
    int set_power_modes(int axis, int32_t modes) override
    {
        return result(head_->call_sync(calls::set_power_modes(axis, static_cast<uint32_t>(modes))));
    }
    int read_register(int axis, int address, uint32_t &value) override
    {
        const CallResult r =
            head_->call_sync(calls::read_register(registers_of(axis, address), static_cast<uint8_t>(address)));
        const int rc = result(r);
        guint v = 0;
        if (rc == MCPT_OK)
            g_variant_get(r.reply.get(), "(u)", &v);
        value = v;
        return rc;
    }
    bool ramp_speed(int, int32_t &) override { return false; }
    int write_register(int axis, int address, uint32_t value) override
    {
        return result(
            head_->call_sync(calls::write_register(registers_of(axis, address), static_cast<uint8_t>(address), value)));
    }
    int homing_result(int axis, mcpt_homing_result &out) override
    {
        dispatch();
        const mcpt_client::AxisState s = head_->axis(axis);
        out.homed = s.homed ? 1 : 0;
        out.speed_comp = s.speed_compensation;
        out.sensor_width = s.sensor_width;
        return MCPT_OK;
    }

private:
    bool closed() const { return g_dbus_connection_is_closed(head_->connection()); }
    void on_homing_finished(bool success, const std::string &name, const std::string &message)
    {
        homing_.done = true;
        if (success)
            return;
        g_autoptr(GError) error = g_dbus_error_new_for_dbus_error(name.c_str(), message.c_str());
        const int r = mcpt_bus_result_for_error(error);
        const bool cancelled = g_error_matches(error, MCPT_BUS_ERROR, MCPT_BUS_ERROR_CANCELLED);
        homing_.result = cancelled ? MCPT_ERR_CANCELLED : r < 0 ? r : MCPT_ERR_HOMING;
        if (!cancelled)
            show_details(message);
    }
    // What the service last published of the homing that runs.
    mcpt_homing_progress homing_progress() const
    {
        mcpt_homing_progress p{};
        for (int axis = 0; axis < MCPT_NUM_AXES; ++axis) {
            const mcpt_client::AxisState s = head_->axis(axis);
            p.position[axis] = s.position;
            p.moving[axis] = s.moving ? 1 : 0;
            p.phase[axis] = mcpt_bus_homing_phase_of(s.homing_phase.c_str());
        }
        return p;
    }
    // The controller-wide registers are the manager's, the others the axis's own.
    static int registers_of(int axis, int address)
    {
        return (address & 0xFF) < mcpt_slot_address(0, MCPT_SLOT_RAMPMODE) ? mcpt_client::MANAGER : axis;
    }
    // A move the service started: its end is the MoveFinished of that id.
    int started(int axis, const CallResult &r)
    {
        ends_[axis] = MoveEnd{};
        const int rc = result(r);
        if (rc == MCPT_OK)
            ends_[axis].id = r.move_id();
        return rc;
    }
    // A call's outcome as a library result. A library failure shows the library's message (as the
    // library logs it) and returns its result; any other failure ends the tool.
    int result(const CallResult &call)
    {
        dispatch();
        if (call.ok())
            return MCPT_OK;
        const int r = mcpt_bus_result_for_code(call.code);
        const std::string text = call.message;
        const bool bad_argument = call.is(mcpt_client::CALL_INVALID_ARGS);
        // The service's own rules: homing runs, the axis is not set up or not homed.
        const bool busy = call.is(MCPT_BUS_ERROR_BUSY);
        const bool not_set_up = call.is(MCPT_BUS_ERROR_NOT_SET_UP);
        const bool not_homed = call.is(MCPT_BUS_ERROR_NOT_HOMED);
        const bool refused = busy || not_set_up || not_homed;
        if (r < 0) {
            // A failure that met nothing more than its result is reported by the tool's own line alone.
            show_details(text);
            return r;
        }
        if (bad_argument)
            give_up(MCPT_EXIT_USAGE, "the head service refused the request: " + text);
        // Each refusal says what to run next.
        if (refused)
            give_up(MCPT_EXIT_REFUSED,
                    "the head service refused the command: " + text +
                        (not_set_up ? "; set the head up first: '" + mcpt_hint("setup") + "' (or home it: '" +
                                          mcpt_hint("home --wait") + "')"
                         : not_homed ? "; home the head first: '" + mcpt_hint("home --wait") + "'"
                                     : std::string("; homing runs: run the command again once it has ended")));
        give_up(MCPT_EXIT_TOOL, "the head service: " + text);
    }

    std::unique_ptr<mcpt_client::HeadClient> head_;
    MoveEnd ends_[MCPT_NUM_AXES];
    HomingEnd homing_;
};
}  // namespace

std::unique_ptr<mcpt_head> mcpt_head_service(GDBusConnection *connection, mcpt_service_facts *facts)
{
    auto head = std::make_unique<mcpt_client::HeadClient>(connection);
    g_object_unref(connection);  // the client holds its own reference
    std::string error;
    if (!head->start(&error) || !head->present())
        return nullptr;
    const mcpt_client::ManagerState m = head->manager();
    facts->simulated_head = m.simulated_head;
    facts->key_file = m.key_file;
    facts->configuration = head->configuration();
    return std::make_unique<ServiceHead>(std::move(head));
}
