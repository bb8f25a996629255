#include "head_service.h"

#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "bus_names.h"
#include "exit_codes.h"
#include "mcpt-bus-generated.h"

namespace {
// Ends the tool from inside a call that cannot go on (the service refused it for a reason that is
// no library result, or went away). A progress thread may still be running: no destructors.
[[noreturn]] void give_up(int code, const std::string &text)
{
    std::fprintf(stderr, "mcpt: %s\n", text.c_str());
    std::fflush(nullptr);
    _exit(code);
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

class ServiceHead : public mcpt_head {
public:
    ServiceHead(GDBusConnection *c, McptBusManager *manager, McptBusAxis *pan, McptBusAxis *tilt)
        : connection_(c), manager_(manager), axes_{pan, tilt}
    {
        for (McptBusAxis *a : axes_)
            g_signal_connect(a, "failed", G_CALLBACK(on_failed), nullptr);
    }
    ~ServiceHead() override
    {
        for (McptBusAxis *a : axes_)
            g_object_unref(a);
        g_object_unref(manager_);
        g_object_unref(connection_);
    }
    const char *kind() const override { return "service"; }

    int setup(int axis, GKeyFile *) override
    {
        return result(mcpt_bus_axis_call_setup_sync(axes_[axis], nullptr, &error_));
    }
    // The service holds the axes set up already.
    int attach(int, GKeyFile *) override { return MCPT_OK; }
    int home(mcpt_homing_fn, void *) override
    {
        return result(mcpt_bus_manager_call_home_sync(manager_, nullptr, &error_));
    }

    int move_to(int axis, int32_t position, uint32_t speed, char direction) override
    {
        const char *way = direction == 'p' ? "positive" : direction == 'n' ? "negative" : "short";
        return result(mcpt_bus_axis_call_move_to_sync(axes_[axis], position, speed, way, nullptr, &error_));
    }
    int move_by(int axis, int32_t distance, uint32_t speed) override
    {
        return result(mcpt_bus_axis_call_move_by_sync(axes_[axis], distance, speed, nullptr, &error_));
    }
    int run(int axis, int32_t speed) override
    {
        return result(mcpt_bus_axis_call_run_sync(axes_[axis], speed, nullptr, &error_));
    }
    int stop(int axis) override { return result(mcpt_bus_axis_call_stop_sync(axes_[axis], nullptr, &error_)); }
    mcpt_move_end move_end(int) override { return mcpt_move_end::reached; }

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
        modes = mcpt_bus_axis_get_power_modes(axes_[axis]);
        return MCPT_OK;
    }
    int set_power_modes(int axis, int32_t modes) override
    {
        return result(mcpt_bus_axis_call_set_power_modes_sync(axes_[axis], modes, nullptr, &error_));
    }
    int read_register(int axis, int address, uint32_t &value) override
    {
        guint v = 0;
        int rc = result(mcpt_bus_axis_call_read_register_sync(axes_[axis], static_cast<guchar>(address), &v, nullptr,
                                                              &error_));
        value = v;
        return rc;
    }
    int write_register(int axis, int address, uint32_t value) override
    {
        return result(mcpt_bus_axis_call_write_register_sync(axes_[axis], static_cast<guchar>(address), value,
                                                             nullptr, &error_));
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
        const bool busy = g_error_matches(error_, MCPT_BUS_ERROR, MCPT_BUS_ERROR_BUSY);
        g_clear_error(&error_);
        if (r < 0) {
            // A failure the library logged nothing for is reported by the tool's own line alone.
            if (text.rfind(MCPT_BUS_RESULT_PREFIX, 0) != 0)
                syslog(LOG_ERR, "%s", text.c_str());
            return r;
        }
        if (bad_argument)
            give_up(MCPT_EXIT_USAGE, "the head service refused the request: " + text);
        give_up(MCPT_EXIT_TOOL, std::string("the head service") + (busy ? " is busy: " : ": ") + text);
    }

    GDBusConnection *connection_;
    McptBusManager *manager_;
    McptBusAxis *axes_[MCPT_NUM_AXES];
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
    g_free(owner);
    if (axes[0] == nullptr || axes[1] == nullptr) {
        for (McptBusAxis *a : axes)
            if (a != nullptr)
                g_object_unref(a);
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
    return std::make_unique<ServiceHead>(connection, manager, axes[0], axes[1]);
}
