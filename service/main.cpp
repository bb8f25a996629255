// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// mcptd: the pan/tilt head service. It owns the head through the library in this one process and
// offers it on D-Bus as io.wrenfall.PanTilt1 (see io.wrenfall.PanTilt1.xml and docs/service.md).
#include <glib-unix.h>
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "axis_limits.h"
#include "bus_connection.h"
#include "bus_names.h"
#include "bus_service.h"
#include "head_owner.h"
#include "head_ownership.h"
#include "key_file.h"
#include "mcpt_ext.h"
#include "preset_service.h"
#include "private_bus.h"
#include "required_keys.h"
#include "sim_launch.h"

namespace {
struct Options {
    gboolean session = FALSE;
    gchar *address = nullptr;
    gchar *private_bus = nullptr;
    gboolean sim = FALSE;
    gchar *config = nullptr;
    gchar *state_dir = nullptr;
    gint exit_when_idle = 0;
    gboolean version = FALSE;
    gboolean debug = FALSE;
    ~Options()
    {
        g_free(address);
        g_free(private_bus);
        g_free(config);
        g_free(state_dir);
    }
};

// Parses the options; false (and a message on stderr) on a usage error.
bool parse_options(int &argc, char **&argv, Options &o)
{
    const GOptionEntry entries[] = {
        {"session", 0, 0, G_OPTION_ARG_NONE, &o.session, "Serve on the session bus instead of the system bus", nullptr},
        {"address", 0, 0, G_OPTION_ARG_STRING, &o.address, "Serve on the message bus at this D-Bus address", "ADDR"},
        {"private-bus", 0, 0, G_OPTION_ARG_FILENAME, &o.private_bus,
         "Start a message bus of its own listening on this socket path, and serve there", "PATH"},
        {"sim", 0, 0, G_OPTION_ARG_NONE, &o.sim, "Drive the simulated head (as 'mcpt --sim' does)", nullptr},
        {"config", 'c', 0, G_OPTION_ARG_FILENAME, &o.config,
         "Key file (default: $MCPT_CONFIG, else " MCPT_SYSTEM_KEY_FILE "; with --sim the example key file)", "FILE"},
        {"state-dir", 0, 0, G_OPTION_ARG_FILENAME, &o.state_dir,
         "Keep the homing results here (default: $STATE_DIRECTORY; with --sim beside the simulated head's state file)",
         "DIR"},
        {"exit-when-idle", 0, 0, G_OPTION_ARG_INT, &o.exit_when_idle,
         "Exit after this many seconds without a call while nothing moves", "SECONDS"},
        {"version", 0, 0, G_OPTION_ARG_NONE, &o.version, "Print the version of the service and its library, and exit",
         nullptr},
        {"debug", 0, 0, G_OPTION_ARG_NONE, &o.debug, "Say on stderr what the service decides and why", nullptr},
        {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
    };
    GOptionContext *context = g_option_context_new("- the pan/tilt head service");
    g_option_context_add_main_entries(context, entries, nullptr);
    g_option_context_set_description(
        context, "Serves io.wrenfall.PanTilt1 on the system bus unless told otherwise.\n"
                 "Starting sets the head up (or attaches to a head that kept its registers) and never homes\n"
                 "unless the key file's [Service] group says HomeOnStart=true.\n"
                 "Exit status: 0 after SIGTERM, SIGINT or the idle time; 1 no bus, no head, or the bus name\n"
                 "taken; 2 a usage error; 78 no readable key file, or (on a real head)\n"
                 "a key file without a key that setting the head up requires.\n");
    GError *error = nullptr;
    bool ok = g_option_context_parse(context, &argc, &argv, &error) != FALSE;
    g_option_context_free(context);
    if (!ok) {
        std::fprintf(stderr, "mcptd: %s (see 'mcptd --help')\n", error->message);
        g_clear_error(&error);
        return false;
    }
    if (o.version)
        return true;  // nothing else is looked at
    int buses = (o.session ? 1 : 0) + (o.address != nullptr ? 1 : 0) + (o.private_bus != nullptr ? 1 : 0);
    if (buses > 1 || argc > 1 || o.exit_when_idle < 0) {
        std::fprintf(stderr, "mcptd: choose at most one of --session, --address, --private-bus (see 'mcptd --help')\n");
        return false;
    }
    return true;
}

// Exit code of a missing or unreadable key file (EX_CONFIG).
constexpr int EXIT_CONFIG = 78;

// The key file: --config, $MCPT_CONFIG, else the system's. Only the simulated head falls back to the
// example key file: a real head is never driven by a file written for another.
GKeyFile *load_keys(const Options &o, std::string &path)
{
    const char *env = std::getenv("MCPT_CONFIG");
    path = o.config != nullptr ? o.config : env != nullptr && *env != '\0' ? env : "";
    const char *why = o.config != nullptr ? "--config" : !path.empty() ? "$MCPT_CONFIG" : nullptr;
    if (path.empty() && o.sim)
        path = mcpt_find_file(MCPT_INSTALL_DATADIR "/pantilt.conf", MCPT_BUILD_KEY_FILE);
    else if (path.empty())
        path = MCPT_SYSTEM_KEY_FILE;
    g_debug("Key file %s (%s)", path.c_str(),
            why != nullptr ? why
            : o.sim        ? "the example, for the simulated head"
                           : "the system's");
    if (path.empty()) {
        syslog(LOG_ERR, "Key file: none found; name one with --config");
        return nullptr;
    }
    std::string error;
    GKeyFile *keys = mcpt_load_key_file(path, &error);
    if (keys == nullptr) {
        syslog(LOG_ERR, "%s", error.c_str());
        return nullptr;
    }
    // The simulated head serves any key file, so that the library's refusal of one can be seen
    // through the service (SetUp answers with its message).
    const std::string missing = o.sim ? "" : mcpt_missing_required_key(keys);
    if (!missing.empty()) {
        syslog(LOG_ERR, "Key file %s: %s is not set; set the head's keys there (man 5 pantilt.conf)", path.c_str(),
               missing.c_str());
        g_key_file_free(keys);
        return nullptr;
    }
    return keys;
}

// Where the homing results ("homing") and the presets ("presets") are kept: --state-dir, systemd's
// StateDirectory=, or beside the simulated head's state file. Empty: nowhere (each start begins not
// homed, without presets).
std::string state_file_path(const Options &o, const std::string &sim_state, const char *name)
{
    const char *systemd = std::getenv("STATE_DIRECTORY");
    std::string dir = o.state_dir != nullptr ? o.state_dir : systemd != nullptr ? systemd : "";
    // systemd may list several directories, separated by colons: the first is ours.
    dir = dir.substr(0, dir.find(':'));
    if (!dir.empty()) {
        g_debug("The %s are kept in %s/%s (%s)", name, dir.c_str(), name,
                o.state_dir != nullptr ? "--state-dir" : "$STATE_DIRECTORY");
        return dir + "/" + name;
    }
    if (!sim_state.empty()) {
        g_debug("The %s are kept beside the simulated head's state file", name);
        return sim_state + "." + name;
    }
    syslog(LOG_WARNING, "No state directory (--state-dir): the %s are not kept across restarts", name);
    return "";
}

McptBusKind bus_kind(const Options &o)
{
    return o.address != nullptr ? McptBusKind::address : o.session ? McptBusKind::session : McptBusKind::system;
}

// The address of the bus the service serves on, for its owner file.
std::string bus_address(const Options &o)
{
    if (o.private_bus != nullptr)
        return std::string("unix:path=") + o.private_bus;
    return mcpt_bus_address_of(bus_kind(o), o.address != nullptr ? o.address : "");
}

GDBusConnection *connect_bus(const Options &o, PrivateBus &private_bus)
{
    std::string message;
    GDBusConnection *c = nullptr;
    if (o.private_bus != nullptr)
        c = private_bus.start(o.private_bus, &message);
    else
        c = mcpt_bus_open(bus_kind(o), o.address != nullptr ? o.address : "", &message);
    if (c == nullptr)
        syslog(LOG_ERR, "Cannot connect to the message bus: %s%s", message.c_str(),
               o.session ? " (no session bus here? '--private-bus PATH' starts a bus of the service's own)" : "");
    return c;
}

struct Run {
    GMainLoop *loop = nullptr;
    int exit_code = 0;
    BusService *service = nullptr;
    int idle_seconds = 0;
};

gboolean on_quit_signal(gpointer data)
{
    g_main_loop_quit(static_cast<Run *>(data)->loop);
    return G_SOURCE_CONTINUE;
}

void on_name_lost(GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *, GVariant *,
                  gpointer data)
{
    auto *run = static_cast<Run *>(data);
    syslog(LOG_ERR, "Lost the bus name %s", MCPT_BUS_NAME);
    run->exit_code = 1;
    g_main_loop_quit(run->loop);
}

void on_connection_closed(GDBusConnection *, gboolean, GError *, gpointer data)
{
    auto *run = static_cast<Run *>(data);
    syslog(LOG_ERR, "The message bus connection closed");
    run->exit_code = 1;
    g_main_loop_quit(run->loop);
}

gboolean on_idle_check(gpointer data)
{
    auto *run = static_cast<Run *>(data);
    if (run->service->idle_for(run->idle_seconds)) {
        syslog(LOG_INFO, "Idle for %d s; exiting", run->idle_seconds);
        g_main_loop_quit(run->loop);
    }
    return G_SOURCE_CONTINUE;
}

// Asks the bus for the name, before the library touches the head: one owner only. False (logged,
// with the owner's pid when the bus knows it) when another has it or the bus refuses. Once the name
// is ours, the owner file names the bus (at `address`).
bool own_name(GDBusConnection *connection, HeadOwnership &ownership, const std::string &address)
{
    GError *error = nullptr;
    GVariant *r =
        g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "RequestName", g_variant_new("(su)", MCPT_BUS_NAME, 4u /* DO_NOT_QUEUE */),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (r == nullptr) {
        syslog(LOG_ERR, "Cannot own the bus name %s: %s", MCPT_BUS_NAME, error->message);
        g_clear_error(&error);
        return false;
    }
    guint32 reply = 0;
    g_variant_get(r, "(u)", &reply);
    g_variant_unref(r);
    if (reply == 1 /* PRIMARY_OWNER */ || reply == 4 /* ALREADY_OWNER */) {
        ownership.publish(address);
        return true;
    }
    r = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "GetConnectionUnixProcessID", g_variant_new("(s)", MCPT_BUS_NAME),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    guint32 pid = 0;
    if (r != nullptr) {
        g_variant_get(r, "(u)", &pid);
        g_variant_unref(r);
    }
    if (pid != 0)
        syslog(LOG_ERR, "Cannot own the bus name %s: the service with pid %u serves the head", MCPT_BUS_NAME, pid);
    else
        syslog(LOG_ERR, "Cannot own the bus name %s: another service has it", MCPT_BUS_NAME);
    return false;
}

// Serves the head on the connection until a signal, the idle time, the loss of the name or of the
// bus ends it. The exit code.
int serve(const Options &o, GDBusConnection *connection, GKeyFile *keys, const AxisLimits limits[MCPT_NUM_AXES],
          const std::string &key_path, const std::string &sim_state, HeadOwnership &ownership)
{
    Run run;
    run.loop = g_main_loop_new(nullptr, FALSE);
    run.exit_code = 1;
    {
        BusService service(keys, limits, key_path, sim_state);
        HeadOwner owner(keys, HomingStore(state_file_path(o, sim_state, "homing"), sim_state),
                        [&service](std::unique_ptr<HeadReport> r) { service.post(std::move(r)); });
        service.attach(&owner);
        run.service = &service;
        std::string error;
        std::unique_ptr<HeadReport> first;
        // SIGTERM and SIGINT from the start on: one that comes while the head is being opened ends
        // the service cleanly once it serves.
        guint term = g_unix_signal_add(SIGTERM, on_quit_signal, &run);
        guint intr = g_unix_signal_add(SIGINT, on_quit_signal, &run);
        // The objects are in place before the name is ours; the calls that come before the first
        // state wait in the main loop, which runs only once that state is published.
        PresetService presets(service, PresetStore(state_file_path(o, sim_state, "presets")));
        if (!service.export_objects(connection, &error) || !presets.export_object(connection, &error)) {
            syslog(LOG_ERR, "Cannot export the objects: %s", error.c_str());
        } else if (!own_name(connection, ownership, bus_address(o))) {
            service.attach(nullptr);
        } else if (!owner.start(&error, &first)) {
            syslog(LOG_ERR, "Cannot open the head: %s", error.c_str());
        } else {
            service.deliver(std::move(first));
            syslog(LOG_INFO, "Serving %s", MCPT_BUS_NAME);
            run.exit_code = 0;
            g_dbus_connection_set_exit_on_close(connection, FALSE);
            gulong closed = g_signal_connect(connection, "closed", G_CALLBACK(on_connection_closed), &run);
            guint name = g_dbus_connection_signal_subscribe(connection, "org.freedesktop.DBus", "org.freedesktop.DBus",
                                                            "NameLost", "/org/freedesktop/DBus", MCPT_BUS_NAME,
                                                            G_DBUS_SIGNAL_FLAGS_NONE, on_name_lost, &run, nullptr);
            guint idle = 0;
            if (o.exit_when_idle > 0) {
                run.idle_seconds = o.exit_when_idle;
                idle = g_timeout_add_seconds(1, on_idle_check, &run);
            }
            // Homing at start only on a head that had to be set up: a restart on a head that kept
            // its registers (after a crash, an idle exit) keeps what it had.
            if (owner.set_up_at_start() && g_key_file_get_boolean(keys, "Service", "HomeOnStart", nullptr)) {
                syslog(LOG_INFO, "HomeOnStart: homing both axes");
                service.home(nullptr);
            }
            g_main_loop_run(run.loop);
            if (idle != 0)
                g_source_remove(idle);
            g_dbus_connection_signal_unsubscribe(connection, name);
            g_signal_handler_disconnect(connection, closed);
        }
        g_source_remove(term);
        g_source_remove(intr);
        // The owner stops both axes and finishes the request that runs; the others are refused,
        // and so is any call that still comes in. Its last reports are delivered before the
        // objects go.
        service.stop_accepting();
        service.refuse(owner.shut_down());
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        service.unexport_objects();
    }
    g_main_loop_unref(run.loop);
    return run.exit_code;
}
}  // namespace

int main(int argc, char **argv)
{
    // Option parsing removes what it takes from argv; a re-execution needs all of it.
    gchar **original_argv = g_strdupv(argv);
    Options o;
    if (!parse_options(argc, argv, o)) {
        g_strfreev(original_argv);
        return 2;
    }
    if (o.debug)
        g_log_set_debug_enabled(TRUE);
    if (o.version) {
        std::printf("mcptd %s (library %s)\n", MCPT_VERSION_STRING, mcpt_version());
        g_strfreev(original_argv);
        return 0;
    }
    if (o.sim && !mcpt_sim_loaded()) {
        int rc = mcpt_sim_reexec(original_argv);
        g_strfreev(original_argv);
        return rc;
    }
    g_strfreev(original_argv);

    // On the system bus the journal takes stderr already; elsewhere the messages show on stderr.
    const bool system_bus = !o.session && o.address == nullptr && o.private_bus == nullptr;
    openlog("mcptd", LOG_PID | (system_bus ? 0 : LOG_PERROR), LOG_DAEMON);
    g_debug("Serving on the %s", system_bus  ? "system bus"
                                 : o.session ? "session bus"
                                 : o.address ? "bus given by --address"
                                             : "private bus of its own");
    std::string key_path;
    GKeyFile *keys = load_keys(o, key_path);
    if (keys == nullptr)
        return EXIT_CONFIG;
    const char *state = std::getenv("MCPT_SIM_STATE");
    const std::string sim_state = mcpt_sim_loaded() && state != nullptr ? state : "";
    AxisLimits limits[MCPT_NUM_AXES];
    std::string limits_error;
    if (!mcpt_read_axis_limits(keys, mcpt_sim_loaded(), limits, &limits_error)) {
        syslog(LOG_ERR, "Key file %s: %s", key_path.c_str(), limits_error.c_str());
        g_key_file_free(keys);
        return EXIT_CONFIG;
    }
    // One service per head, whatever bus each is on: the head is taken before any bus or transfer.
    HeadOwnership ownership(sim_state);
    if (!ownership.take()) {
        g_key_file_free(keys);
        return 1;
    }

    int exit_code = 1;
    PrivateBus private_bus;
    if (GDBusConnection *connection = connect_bus(o, private_bus)) {
        exit_code = serve(o, connection, keys, limits, key_path, sim_state, ownership);
        g_dbus_connection_flush_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
    }
    g_key_file_free(keys);
    closelog();
    return exit_code;
}
