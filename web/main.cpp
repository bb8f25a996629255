// mcpt-web: the head's control page in a browser. It serves the page, a JSON API and a WebSocket
// over HTTP with digest login on one side and is a client of the head service (mcptd) on the bus on
// the other.
#include <glib-unix.h>
#include <syslog.h>

#include <cstdio>
#include <string>

#include "config.h"  // the ONVIF front-end's: split_listen
#include "web_config.h"
#include "controller.h"
#include "head_link.h"
#include "users_file.h"
#include "web_server.h"
#include "mcpt_version.h"

namespace {
struct Options {
    gchar *config = nullptr, *listen = nullptr, *bus_address = nullptr;
    gboolean system = FALSE, session = FALSE, version = FALSE;
    ~Options()
    {
        g_free(config);
        g_free(listen);
        g_free(bus_address);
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
        {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
    };
    GOptionContext *context = g_option_context_new("- the pan/tilt head's control page");
    g_option_context_add_main_entries(context, entries, nullptr);
    g_option_context_set_description(context, "Exit status: 0 after SIGTERM or SIGINT; 1 cannot serve; 2 a usage "
                                              "error; 3 a bad key file or users file.\n");
    GError *error = nullptr;
    const bool ok = g_option_context_parse(context, &argc, &argv, &error) != FALSE;
    g_option_context_free(context);
    if (!ok) {
        std::fprintf(stderr, "mcpt-web: %s (see 'mcpt-web --help')\n", error->message);
        g_clear_error(&error);
        return false;
    }
    if (o.version)
        return true;  // nothing else is looked at
    const int buses = (o.system ? 1 : 0) + (o.session ? 1 : 0) + (o.bus_address != nullptr ? 1 : 0);
    if (buses > 1 || argc > 1 || o.config == nullptr) {
        std::fprintf(stderr, "mcpt-web: --config FILE is required, and at most one of --system, --session, "
                             "--bus-address (see 'mcpt-web --help')\n");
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
    openlog("mcpt-web", LOG_PID | LOG_PERROR, LOG_DAEMON);
    Options o;
    if (!parse_options(argc, argv, o))
        return 2;
    if (o.version) {
        std::printf("mcpt-web %s\n", MCPT_VERSION_STRING);
        return 0;
    }
    web::Config config;
    std::string error;
    if (!web::load_config(o.config, &config, &error)) {
        syslog(LOG_ERR, "%s", error.c_str());
        return 3;
    }
    if (o.listen != nullptr)
        config.listen = o.listen;
    std::string host;
    int port = 0;
    if (!onvif::split_listen(config.listen, &host, &port)) {
        syslog(LOG_ERR, "Not ADDRESS:PORT: %s", config.listen.c_str());
        return 2;
    }
    std::map<std::string, std::string> users;
    if (!onvif::load_users(config.users_file, &users, &error)) {
        syslog(LOG_ERR, "Users file %s", error.c_str());
        return 3;
    }

    const web::BusKind kind = o.bus_address != nullptr ? web::BusKind::address
                              : o.session              ? web::BusKind::session
                                                       : web::BusKind::system;
    web::HeadLink head(kind, o.bus_address != nullptr ? o.bus_address : "");
    if (!head.start(&error))
        syslog(LOG_WARNING, "The message bus is not reachable yet (%s); trying again every second", error.c_str());
    web::Controller controller(head);
    web::WebServer server(head, controller, std::move(users), config.realm, config.page_dir);
    std::string bound;
    if (!server.listen(host, port, &bound, &error)) {
        syslog(LOG_ERR, "Cannot listen on %s: %s", config.listen.c_str(), error.c_str());
        return 1;
    }
    syslog(LOG_INFO, "Listening on %s", bound.c_str());

    GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
    g_unix_signal_add(SIGTERM, on_quit_signal, loop);
    g_unix_signal_add(SIGINT, on_quit_signal, loop);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    return 0;
}
