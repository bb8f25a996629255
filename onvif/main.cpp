// mcpt-onvifd: the head as an ONVIF PTZ device. It serves ONVIF over HTTP/SOAP and WS-Discovery on
// one side and is a client of the head service (mcptd) on the bus on the other.
#include <glib-unix.h>
#include <glib/gstdio.h>
#include <syslog.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config.h"
#include "discovery.h"
#include "front_end.h"
#include "head_client.h"
#include "http_server.h"
#include "home_store.h"
#include "preset_migration.h"
#include "mcpt_client/listen_address.h"
#include "mcpt_client/users_file.h"
#include "mcpt_version.h"

namespace {
struct Options {
    gchar *config = nullptr, *listen = nullptr, *bus_address = nullptr, *state_dir = nullptr;
    gboolean system = FALSE, session = FALSE, version = FALSE;
    ~Options()
    {
        g_free(config);
        g_free(listen);
        g_free(bus_address);
        g_free(state_dir);
    }
};

bool parse_options(int &argc, char **&argv, Options &o)
{
    const GOptionEntry entries[] = {
        {"config", 'c', 0, G_OPTION_ARG_FILENAME, &o.config, "The front-end's key file", "FILE"},
        {"listen", 0, 0, G_OPTION_ARG_STRING, &o.listen, "Listen here instead of the key file's Listen", "ADDR:PORT"},
        {"system", 0, 0, G_OPTION_ARG_NONE, &o.system, "Reach the head service on the system bus (the default)", nullptr},
        {"session", 0, 0, G_OPTION_ARG_NONE, &o.session, "Reach the head service on the session bus", nullptr},
        {"bus-address", 0, 0, G_OPTION_ARG_STRING, &o.bus_address, "Reach the head service on this bus", "ADDR"},
        {"version", 0, 0, G_OPTION_ARG_NONE, &o.version, "Print the version and exit", nullptr},
        {"state-dir", 0, 0, G_OPTION_ARG_FILENAME, &o.state_dir, "Where the home position is kept (default: the current folder)",
         "DIR"},
        {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
    };
    GOptionContext *context = g_option_context_new("- the pan/tilt head as an ONVIF PTZ device");
    g_option_context_add_main_entries(context, entries, nullptr);
    g_option_context_set_description(context, "Exit status: 0 after SIGTERM or SIGINT; 1 cannot serve; 2 a usage "
                                              "error; 3 a bad key file or users file.\n");
    GError *error = nullptr;
    bool ok = g_option_context_parse(context, &argc, &argv, &error) != FALSE;
    g_option_context_free(context);
    if (!ok) {
        std::fprintf(stderr, "mcpt-onvifd: %s (see 'mcpt-onvifd --help')\n", error->message);
        g_clear_error(&error);
        return false;
    }
    if (o.version)
        return true;  // nothing else is looked at
    int buses = (o.system ? 1 : 0) + (o.session ? 1 : 0) + (o.bus_address != nullptr ? 1 : 0);
    if (buses > 1 || argc > 1 || o.config == nullptr) {
        std::fprintf(stderr, "mcpt-onvifd: --config FILE is required, and at most one of --system, --session, "
                             "--bus-address (see 'mcpt-onvifd --help')\n");
        return false;
    }
    return true;
}

gboolean on_quit_signal(gpointer loop)
{
    g_main_loop_quit(static_cast<GMainLoop *>(loop));
    return G_SOURCE_CONTINUE;
}
}  // namespace

int main(int argc, char **argv)
{
    openlog("mcpt-onvifd", LOG_PID | LOG_PERROR, LOG_DAEMON);
    Options o;
    if (!parse_options(argc, argv, o))
        return 2;
    if (o.version) {
        std::printf("mcpt-onvifd %s\n", MCPT_VERSION_STRING);
        return 0;
    }
    onvif::Config config;
    std::string error;
    if (!onvif::load_config(o.config, &config, &error)) {
        syslog(LOG_ERR, "%s", error.c_str());
        return 3;
    }
    if (o.listen != nullptr)
        config.listen = o.listen;
    std::string host;
    int port = 0;
    if (!mcpt_client::split_listen(config.listen, &host, &port)) {
        syslog(LOG_ERR, "Not ADDRESS:PORT: %s", config.listen.c_str());
        return 2;
    }
    std::map<std::string, std::string> users;
    if (!mcpt_client::load_users(config.users_file, &users, &error)) {
        syslog(LOG_ERR, "Users file %s", error.c_str());
        return 3;
    }
    std::string state_dir = o.state_dir != nullptr ? o.state_dir : ".";
    if (g_mkdir_with_parents(state_dir.c_str(), 0700) != 0) {
        syslog(LOG_ERR, "Cannot create the state directory %s", state_dir.c_str());
        return 1;
    }
    onvif::HomeStore home(state_dir + "/home.conf");
    if (!home.load(&error)) {
        syslog(LOG_ERR, "Home position %s", error.c_str());
        return 3;
    }
    // The presets of an earlier release, kept by the front-end itself: the home position stays
    // here, the presets go to the head service once it is there.
    const std::string old_presets = state_dir + "/presets.conf";
    std::vector<onvif::OldPreset> migrating;
    const bool migrate = g_file_test(old_presets.c_str(), G_FILE_TEST_EXISTS);
    if (migrate) {
        std::optional<onvif::Pose> old_home;
        if (!onvif::read_old_presets(old_presets, &migrating, &old_home, &error)) {
            syslog(LOG_ERR, "Presets %s", error.c_str());
            return 3;
        }
        if (old_home && !home.home() && !home.set_home(*old_home)) {
            syslog(LOG_ERR, "Cannot keep the home position of %s in %s/home.conf", old_presets.c_str(), state_dir.c_str());
            return 1;
        }
    }

    onvif::BusKind kind = o.bus_address != nullptr ? onvif::BusKind::address
                          : o.session              ? onvif::BusKind::session
                                                   : onvif::BusKind::system;
    onvif::HeadClient head(kind, o.bus_address != nullptr ? o.bus_address : "");
    onvif::PresetMigration migration(head, old_presets, std::move(migrating));
    if (migrate)
        head.on_service_ready = [&migration] { migration.attempt(); };
    if (!head.start(&error))
        syslog(LOG_WARNING, "The message bus is not reachable yet (%s); trying again every second", error.c_str());

    // The nonces seen are kept in the state directory, so that a token captured before a restart
    // does not pass once after it.
    onvif::Authenticator auth(std::move(users), config.security, state_dir + "/nonces");
    if (!auth.load(g_get_real_time(), &error)) {
        syslog(LOG_ERR, "Nonces %s", error.c_str());
        return 1;
    }
    onvif::FrontEnd front_end(config, head, home, auth);
    onvif::HttpServer http(front_end, config);
    GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
    int exit_status = 0;
    http.on_fatal([&exit_status, loop](const std::string &why) {
        // Deaf for good: ending lets the supervisor start the front-end again.
        syslog(LOG_ERR, "The HTTP server stops: %s", why.c_str());
        exit_status = 1;
        g_main_loop_quit(loop);
    });
    std::string bound;
    if (!http.listen(host, port, &bound, &error)) {
        syslog(LOG_ERR, "Cannot listen on %s: %s", config.listen.c_str(), error.c_str());
        return 1;
    }
    syslog(LOG_INFO, "Listening on %s", bound.c_str());

    std::unique_ptr<onvif::Discovery> discovery;
    if (config.discovery) {
        discovery = std::make_unique<onvif::Discovery>(config, http.port());
        if (!discovery->start(&error)) {
            syslog(LOG_ERR, "Cannot start WS-Discovery on port %d: %s", config.discovery_port, error.c_str());
            return 1;
        }
        syslog(LOG_INFO, "WS-Discovery on UDP port %d as %s", discovery->port(), discovery->address().c_str());
    }

    g_unix_signal_add(SIGTERM, on_quit_signal, loop);
    g_unix_signal_add(SIGINT, on_quit_signal, loop);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    discovery.reset();  // says Bye when enabled
    head.on_service_ready = nullptr;
    return exit_status;
}
