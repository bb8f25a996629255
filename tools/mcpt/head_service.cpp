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
#include "mcpt-bus-generated.h"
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

// A failure found by the service while it polls (a position error, missed sensor triggers) shows
// on stderr as the library's own message does when the tool drives the head itself.
void on_failed(McptBusAxis *, const gchar *message, gpointer)
{
    syslog(LOG_ERR, "%s", message);
}

// How long the end of a move may come after the axis was seen standing.
constexpr gint64 MOVE_END_WAIT_US = 5 * G_USEC_PER_SEC;

// The end of the last move this tool started on an axis, from its MoveFinished.
struct MoveEnd {
    guint64 id = 0;  // the move this tool started; 0 none
    bool seen = false;
    mcpt_move_end end = mcpt_move_end::reached;
};

mcpt_move_end end_of(const char *result)
{
    if (std::strcmp(result, mcpt_bus_move_result_word(MCPT_BUS_MOVE_STOPPED)) == 0)
        return mcpt_move_end::stopped;
    if (std::strcmp(result, mcpt_bus_move_result_word(MCPT_BUS_MOVE_SUPERSEDED)) == 0)
        return mcpt_move_end::superseded;
    if (std::strcmp(result, mcpt_bus_move_result_word(MCPT_BUS_MOVE_FAILED)) == 0)
        return mcpt_move_end::failed;
    return mcpt_move_end::reached;
}

void on_move_finished(McptBusAxis *, guint64 id, gint, const gchar *result, gpointer data)
{
    auto *end = static_cast<MoveEnd *>(data);
    if (id != end->id)
        return;
    end->seen = true;
    end->end = end_of(result);
}

// The end of homing, from HomingFinished.
struct HomingEnd {
    bool done = false;
    int result = MCPT_OK;
};

void on_homing_finished(McptBusManager *, gboolean success, const gchar *name, const gchar *message, gpointer data)
{
    auto *end = static_cast<HomingEnd *>(data);
    end->done = true;
    if (success)
        return;
    GError *error = g_dbus_error_new_for_dbus_error(name, message);
    const int r = mcpt_bus_result_for_error(error);
    const bool cancelled = g_error_matches(error, MCPT_BUS_ERROR, MCPT_BUS_ERROR_CANCELLED);
    g_error_free(error);
    end->result = cancelled ? MCPT_ERR_CANCELLED : r < 0 ? r : MCPT_ERR_HOMING;
    if (!cancelled)
        show_details(message);
}

// Between two looks at the published homing state: a pause of real time, since the head's clock
// may be the simulated head's virtual one, which only the service's homing is to advance.
constexpr auto HOMING_LOOK_PAUSE = std::chrono::milliseconds(10);

class ServiceHead : public mcpt_head {
public:
    ServiceHead(GDBusConnection *c, McptBusManager *manager, McptBusAxis *pan, McptBusAxis *tilt,
                McptBusRegisters *controller, McptBusRegisters *pan_registers, McptBusRegisters *tilt_registers)
        : connection_(c), manager_(manager), axes_{pan, tilt}, controller_(controller),
          registers_{pan_registers, tilt_registers}
    {
        for (int axis = 0; axis < MCPT_NUM_AXES; ++axis) {
            g_signal_connect(axes_[axis], "failed", G_CALLBACK(on_failed), nullptr);
            g_signal_connect(axes_[axis], "move-finished", G_CALLBACK(on_move_finished), &ends_[axis]);
        }
        g_signal_connect(manager_, "homing-finished", G_CALLBACK(on_homing_finished), &homing_);
    }
    ~ServiceHead() override
    {
        for (int axis = 0; axis < MCPT_NUM_AXES; ++axis) {
            g_object_unref(axes_[axis]);
            g_object_unref(registers_[axis]);
        }
        g_object_unref(controller_);
        g_object_unref(manager_);
        g_object_unref(connection_);
    }
    const char *kind() const override { return "service"; }

    int setup(int axis, GKeyFile *) override
    {
        return result(mcpt_bus_axis_call_set_up_sync(axes_[axis], nullptr, &error_));
    }
    // The service holds the axes set up already.
    int attach(int, GKeyFile *) override { return MCPT_OK; }
    // Home answers once homing has started; while it runs the service publishes each axis's
    // position, motion and phase, and its end comes as HomingFinished. A watch that asks to stop
    // stops both axes (StopAll), which cancels the homing.
    int home(mcpt_homing_fn watch, void *user) override
    {
        homing_ = HomingEnd{};
        const int rc = result(mcpt_bus_manager_call_home_sync(manager_, nullptr, &error_));
        bool cancelling = false;
        while (rc == MCPT_OK && !homing_.done && !g_dbus_connection_is_closed(connection_)) {
            if (g_main_context_iteration(nullptr, FALSE))
                continue;
            const mcpt_homing_progress p = homing_progress();
            if (watch != nullptr && !cancelling && watch(&p, user) != 0) {
                cancelling = true;
                result(mcpt_bus_manager_call_stop_all_sync(manager_, nullptr, &error_));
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
        guint64 id = 0;
        return started(axis, id, mcpt_bus_axis_call_move_to_sync(axes_[axis], position, speed, way, &id, nullptr, &error_));
    }
    int move_by(int axis, int32_t distance, uint32_t speed) override
    {
        guint64 id = 0;
        return started(axis, id, mcpt_bus_axis_call_move_by_sync(axes_[axis], distance, speed, &id, nullptr, &error_));
    }
    int run(int axis, int32_t speed) override
    {
        guint64 id = 0;
        return started(axis, id, mcpt_bus_axis_call_run_sync(axes_[axis], speed, &id, nullptr, &error_));
    }
    int stop(int axis) override { return result(mcpt_bus_axis_call_stop_sync(axes_[axis], nullptr, &error_)); }
    // The service says how each move ended; its MoveFinished may come just after the axis stood.
    mcpt_move_end move_end(int axis) override
    {
        MoveEnd &e = ends_[axis];
        const gint64 deadline = g_get_monotonic_time() + MOVE_END_WAIT_US;
        while (e.id != 0 && !e.seen && g_get_monotonic_time() < deadline && !g_dbus_connection_is_closed(connection_)) {
            if (!g_main_context_iteration(nullptr, FALSE))
                g_usleep(1000);
        }
        return e.seen ? e.end : mcpt_move_end::reached;
    }

    int read(int axis, mcpt_axis_reading &out) override
    {
        gint position = 0;
        gchar *status = nullptr;
        gboolean moving = FALSE;
        int rc = result(mcpt_bus_axis_call_poll_sync(axes_[axis], &position, &status, &moving, nullptr, &error_));
        if (rc != MCPT_OK)
            return rc;
        out.position = position;
        out.failed = std::strcmp(status, mcpt_bus_status_word(true)) == 0;
        out.moving = moving != FALSE;
        g_free(status);
        return MCPT_OK;
    }
    int power_modes(int axis, int &modes) override
    {
        dispatch();  // the property changes of the calls before
        modes = static_cast<int>(mcpt_bus_axis_get_power_modes(axes_[axis]));
        return MCPT_OK;
    }
    int set_power_modes(int axis, int32_t modes) override
    {
        return result(
            mcpt_bus_axis_call_set_power_modes_sync(axes_[axis], static_cast<guint>(modes), nullptr, &error_));
    }
    int read_register(int axis, int address, uint32_t &value) override
    {
        guint v = 0;
        int rc = result(mcpt_bus_registers_call_read_register_sync(registers_of(axis, address),
                                                                   static_cast<guchar>(address), &v, nullptr, &error_));
        value = v;
        return rc;
    }
    int write_register(int axis, int address, uint32_t value) override
    {
        return result(mcpt_bus_registers_call_write_register_sync(registers_of(axis, address),
                                                                  static_cast<guchar>(address), value, nullptr,
                                                                  &error_));
    }
    int homing_result(int axis, mcpt_homing_result &out) override
    {
        dispatch();
        out.homed = mcpt_bus_axis_get_homed(axes_[axis]) ? 1 : 0;
        out.speed_comp = mcpt_bus_axis_get_speed_compensation(axes_[axis]);
        out.sensor_width = mcpt_bus_axis_get_sensor_width(axes_[axis]);
        return MCPT_OK;
    }

private:
    // What the service last published of the homing that runs.
    mcpt_homing_progress homing_progress() const
    {
        mcpt_homing_progress p{};
        for (int axis = 0; axis < MCPT_NUM_AXES; ++axis) {
            p.position[axis] = mcpt_bus_axis_get_position(axes_[axis]);
            p.moving[axis] = mcpt_bus_axis_get_moving(axes_[axis]) ? 1 : 0;
            p.phase[axis] = mcpt_bus_homing_phase_of(mcpt_bus_axis_get_homing_phase(axes_[axis]));
        }
        return p;
    }
    // The controller-wide registers are the manager's, the others the axis's own.
    McptBusRegisters *registers_of(int axis, int address) const
    {
        return (address & 0xFF) < mcpt_slot_address(0, MCPT_SLOT_RAMPMODE) ? controller_ : registers_[axis];
    }
    // A move the service started: its end is the MoveFinished of that id.
    int started(int axis, guint64 id, gboolean ok)
    {
        ends_[axis] = MoveEnd{};
        const int rc = result(ok);
        if (rc == MCPT_OK)
            ends_[axis].id = id;
        return rc;
    }
    // A call's outcome as a library result. A library failure shows the library's message (as the
    // library logs it) and returns its result; any other failure ends the tool.
    int result(gboolean ok)
    {
        dispatch();
        if (ok)
            return MCPT_OK;
        const int r = mcpt_bus_result_for_error(error_);
        g_dbus_error_strip_remote_error(error_);
        const std::string text = error_->message;
        const bool bad_argument = g_error_matches(error_, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS);
        // The service's own rules: homing runs, the axis is not set up or not homed.
        const bool busy = g_error_matches(error_, MCPT_BUS_ERROR, MCPT_BUS_ERROR_BUSY);
        const bool not_set_up = g_error_matches(error_, MCPT_BUS_ERROR, MCPT_BUS_ERROR_NOT_SET_UP);
        const bool not_homed = g_error_matches(error_, MCPT_BUS_ERROR, MCPT_BUS_ERROR_NOT_HOMED);
        const bool refused = busy || not_set_up || not_homed;
        g_clear_error(&error_);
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

    GDBusConnection *connection_;
    McptBusManager *manager_;
    McptBusAxis *axes_[MCPT_NUM_AXES];
    McptBusRegisters *controller_;
    McptBusRegisters *registers_[MCPT_NUM_AXES];
    MoveEnd ends_[MCPT_NUM_AXES];
    HomingEnd homing_;
    GError *error_ = nullptr;
};
}  // namespace

std::unique_ptr<mcpt_head> mcpt_head_service(GDBusConnection *connection, mcpt_service_facts *facts)
{
    // Registered before any call, so that the service's errors arrive with their codes.
    (void)mcpt_bus_error_quark();
    const GDBusProxyFlags flags = G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START;
    McptBusManager *manager =
        mcpt_bus_manager_proxy_new_sync(connection, flags, MCPT_BUS_NAME, MCPT_BUS_MANAGER_PATH, nullptr, nullptr);
    gchar *owner = manager != nullptr ? g_dbus_proxy_get_name_owner(G_DBUS_PROXY(manager)) : nullptr;
    McptBusAxis *axes[MCPT_NUM_AXES] = {nullptr, nullptr};
    for (int axis = 0; owner != nullptr && axis < MCPT_NUM_AXES; ++axis)
        axes[axis] = mcpt_bus_axis_proxy_new_sync(connection, flags, MCPT_BUS_NAME, mcpt_bus_axis_path(axis), nullptr,
                                                  nullptr);
    McptBusRegisters *registers[MCPT_NUM_AXES + 1] = {nullptr, nullptr, nullptr};  // pan, tilt, controller
    for (int i = 0; owner != nullptr && i <= MCPT_NUM_AXES; ++i)
        registers[i] = mcpt_bus_registers_proxy_new_sync(connection, flags, MCPT_BUS_NAME,
                                                         i < MCPT_NUM_AXES ? mcpt_bus_axis_path(i) : MCPT_BUS_MANAGER_PATH,
                                                         nullptr, nullptr);
    g_free(owner);
    if (axes[0] == nullptr || axes[1] == nullptr || registers[0] == nullptr || registers[1] == nullptr ||
        registers[2] == nullptr) {
        for (McptBusAxis *a : axes)
            if (a != nullptr)
                g_object_unref(a);
        for (McptBusRegisters *r : registers)
            if (r != nullptr)
                g_object_unref(r);
        if (manager != nullptr)
            g_object_unref(manager);
        g_object_unref(connection);
        return nullptr;
    }
    // Homing and the limited power mode's wait for the lock take as long as they take.
    for (GDBusProxy *p : {G_DBUS_PROXY(manager), G_DBUS_PROXY(axes[0]), G_DBUS_PROXY(axes[1])})
        g_dbus_proxy_set_default_timeout(p, G_MAXINT);
    const gchar *head = mcpt_bus_manager_get_simulated_head(manager);
    const gchar *key_file = mcpt_bus_manager_get_key_file(manager);
    facts->simulated_head = head != nullptr ? head : "";
    facts->key_file = key_file != nullptr ? key_file : "";
    GVariant *configuration = mcpt_bus_manager_get_configuration(manager);
    facts->configuration = configuration != nullptr ? g_variant_ref(configuration) : nullptr;
    return std::make_unique<ServiceHead>(connection, manager, axes[0], axes[1], registers[2], registers[0],
                                         registers[1]);
}
