// mcpt-mqtt: one head's service on an MQTT broker, so that a fleet of heads on many machines is
// driven and watched from one place (see docs/mqtt.md).
#include <glib-unix.h>
#include <syslog.h>

#include <cstdio>
#include <string>

#include "bridge.h"
#include "bus_connection.h"
#include "mcpt_version.h"

namespace {

struct Options {
    gchar *config = nullptr;
    gchar *broker = nullptr;
    gchar *head_id = nullptr;
    gboolean system = FALSE;
    gboolean session = FALSE;
    gboolean version = FALSE;
    gchar *address = nullptr;
    ~Options()
    {
        g_free(config);
        g_free(broker);
        g_free(head_id);
        g_free(address);
    }
};

bool parse_options(int &argc, char **&argv, Options &o)
{
    const GOptionEntry entries[] = {
        {"config", 'c', 0, G_OPTION_ARG_FILENAME, &o.config, "The bridge's key file", "FILE"},
        {"broker", 0, 0, G_OPTION_ARG_STRING, &o.broker, "The broker, mqtt://host:port or mqtts://host:port", "URL"},
        {"head-id", 0, 0, G_OPTION_ARG_STRING, &o.head_id, "This head's id in the topics", "ID"},
        {"system", 0, 0, G_OPTION_ARG_NONE, &o.system, "The head service on the system bus (the default)", nullptr},
        {"session", 0, 0, G_OPTION_ARG_NONE, &o.session, "The head service on the session bus", nullptr},
        {"bus-address", 0, 0, G_OPTION_ARG_STRING, &o.address, "The head service on the bus at this address", "ADDR"},
        {"version", 0, 0, G_OPTION_ARG_NONE, &o.version, "Print the version and exit", nullptr},
        {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
    };
    GOptionContext *context = g_option_context_new("- the pan/tilt head on an MQTT broker");
    g_option_context_add_main_entries(context, entries, nullptr);
    g_option_context_set_description(context, "Exit status: 0 after SIGTERM or SIGINT; 1 no bus, or the bus went away; 2 a usage error;\n"
                                              "78 a key file that is missing or wrong.\n");
    GError *error = nullptr;
    bool ok = g_option_context_parse(context, &argc, &argv, &error) != FALSE;
    g_option_context_free(context);
    if (!ok) {
        std::fprintf(stderr, "mcpt-mqtt: %s (see 'mcpt-mqtt --help')\n", error->message);
        g_error_free(error);
        return false;
    }
    if (o.version)
        return true;  // nothing else is looked at
    int buses = (o.system ? 1 : 0) + (o.session ? 1 : 0) + (o.address != nullptr ? 1 : 0);
    if (buses > 1 || argc > 1 || o.config == nullptr) {
        std::fprintf(stderr, "mcpt-mqtt: %s (see 'mcpt-mqtt --help')\n",
                     o.config == nullptr ? "--config FILE is needed" : "choose one of --system, --session, --bus-address");
        return false;
    }
    return true;
}

GDBusConnection *connect_bus(const Options &o)
{
    std::string error;
    GDBusConnection *c = mcpt_bus_open(o.address != nullptr ? McptBusKind::address
                                       : o.session              ? McptBusKind::session
                                                                : McptBusKind::system,
                                       o.address != nullptr ? o.address : "", &error);
    if (c == nullptr)
        syslog(LOG_ERR, "Cannot connect to the message bus: %s", error.c_str());
    return c;
}

struct Run {
    GMainLoop *loop;
    int exit_code;
};

// Without its bus the bridge can reach no head: it ends (exit 1), and its service manager starts
// it again.
void on_bus_closed(GDBusConnection *, gboolean, GError *, gpointer data)
{
    auto *run = static_cast<Run *>(data);
    syslog(LOG_ERR, "The message bus connection closed");
    run->exit_code = 1;
    g_main_loop_quit(run->loop);
}

gboolean on_quit(gpointer data)
{
    g_main_loop_quit(static_cast<Run *>(data)->loop);
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char **argv)
{
    Options o;
    if (!parse_options(argc, argv, o))
        return 2;
    if (o.version) {
        std::printf("mcpt-mqtt %s\n", MCPT_VERSION_STRING);
        return 0;
    }
    openlog("mcpt-mqtt", LOG_PID | LOG_PERROR, LOG_DAEMON);
    mqttbridge::BridgeOverrides overrides;
    overrides.broker_url = o.broker != nullptr ? o.broker : "";
    overrides.head_id = o.head_id != nullptr ? o.head_id : "";
    mqttbridge::BridgeConfig config;
    std::string error;
    if (!mqttbridge::load_bridge_config(o.config, overrides, &config, &error)) {
        syslog(LOG_ERR, "%s", error.c_str());
        return 78;
    }
    GDBusConnection *bus = connect_bus(o);
    if (bus == nullptr)
        return 1;
    Run run{g_main_loop_new(nullptr, FALSE), 0};
    {
        mqttbridge::Bridge bridge(config, bus);
        if (!bridge.start(&error)) {
            syslog(LOG_ERR, "%s", error.c_str());
            run.exit_code = 78;
        } else {
            syslog(LOG_INFO, "Head %s on the broker %s:%d, topics under %s/%s", config.head_id.c_str(),
                   config.broker.host.c_str(), config.broker.port, config.prefix.c_str(), config.head_id.c_str());
            guint term = g_unix_signal_add(SIGTERM, on_quit, &run);
            guint intr = g_unix_signal_add(SIGINT, on_quit, &run);
            gulong closed = g_signal_connect(bus, "closed", G_CALLBACK(on_bus_closed), &run);
            g_main_loop_run(run.loop);
            g_signal_handler_disconnect(bus, closed);
            g_source_remove(term);
            g_source_remove(intr);
            bridge.finish();
        }
    }
    g_main_loop_unref(run.loop);
    g_object_unref(bus);
    closelog();
    return run.exit_code;
}
