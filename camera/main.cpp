// mcpt-camera: the camera on the head. One capture pipeline (the simulated camera, or a real one)
// feeds an RTSP server (H.264) and an HTTP server (JPEG snapshot, MJPEG), both behind Digest login;
// the simulated camera follows the head as the head service (mcptd) reports it on the bus.
#include <glib-unix.h>
#include <gst/gst.h>
#include <syslog.h>

#include <cstdio>
#include <string>

#include "camera_config.h"
#include "mcpt_client/listen_address.h"
#include "mcpt_client/users_file.h"
#include "capture.h"
#include "head_state.h"
#include "http_server.h"
#include "rtsp_server.h"
#include "source.h"
#include "mcpt_version.h"

namespace {
struct Options {
    gchar *config = nullptr, *bus_address = nullptr;
    gboolean system = FALSE, session = FALSE, version = FALSE;
    ~Options()
    {
        g_free(config);
        g_free(bus_address);
    }
};

bool parse_options(int &argc, char **&argv, Options &o)
{
    const GOptionEntry entries[] = {
        {"config", 'c', 0, G_OPTION_ARG_FILENAME, &o.config, "The camera's key file", "FILE"},
        {"system", 0, 0, G_OPTION_ARG_NONE, &o.system, "Reach the head service on the system bus (the default)", nullptr},
        {"session", 0, 0, G_OPTION_ARG_NONE, &o.session, "Reach the head service on the session bus", nullptr},
        {"bus-address", 0, 0, G_OPTION_ARG_STRING, &o.bus_address, "Reach the head service on this bus", "ADDR"},
        {"version", 0, 0, G_OPTION_ARG_NONE, &o.version, "Print the version and exit", nullptr},
        {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
    };
    GOptionContext *context = g_option_context_new("- the camera on the pan/tilt head");
    g_option_context_add_main_entries(context, entries, nullptr);
    g_option_context_add_group(context, gst_init_get_option_group());
    g_option_context_set_description(context, "Exit status: 0 after SIGTERM or SIGINT; 1 cannot serve; 2 a usage "
                                              "error; 3 a bad key file or users file.\n");
    GError *error = nullptr;
    const bool ok = g_option_context_parse(context, &argc, &argv, &error) != FALSE;
    g_option_context_free(context);
    if (!ok) {
        std::fprintf(stderr, "mcpt-camera: %s (see 'mcpt-camera --help')\n", error->message);
        g_clear_error(&error);
        return false;
    }
    if (o.version)
        return true;  // nothing else is looked at
    const int buses = (o.system ? 1 : 0) + (o.session ? 1 : 0) + (o.bus_address != nullptr ? 1 : 0);
    if (buses > 1 || argc > 1 || o.config == nullptr) {
        std::fprintf(stderr, "mcpt-camera: --config FILE is required, and at most one of --system, --session, "
                             "--bus-address (see 'mcpt-camera --help')\n");
        return false;
    }
    return true;
}

gboolean on_quit_signal(gpointer loop)
{
    g_main_loop_quit(static_cast<GMainLoop *>(loop));
    return G_SOURCE_CONTINUE;
}

bool address_of(const std::string &key, const std::string &listen, std::string *host, int *port)
{
    if (mcpt_client::split_listen(listen, host, port))
        return true;
    syslog(LOG_ERR, "[Server] %s is not ADDRESS:PORT: %s", key.c_str(), listen.c_str());
    return false;
}
}  // namespace

int main(int argc, char **argv)
{
    openlog("mcpt-camera", LOG_PID | LOG_PERROR, LOG_DAEMON);
    Options o;
    if (!parse_options(argc, argv, o))
        return 2;
    if (o.version) {
        std::printf("mcpt-camera %s\n", MCPT_VERSION_STRING);
        return 0;
    }
    camera::Config config;
    std::string error;
    if (!camera::load_config(o.config, &config, &error)) {
        syslog(LOG_ERR, "%s", error.c_str());
        return 3;
    }
    std::string rtsp_host, http_host;
    int rtsp_port = 0, http_port = 0;
    if (!address_of("RtspListen", config.rtsp_listen, &rtsp_host, &rtsp_port) ||
        !address_of("HttpListen", config.http_listen, &http_host, &http_port))
        return 3;
    std::map<std::string, std::string> users;
    if (!mcpt_client::load_users(config.users_file, &users, &error)) {
        syslog(LOG_ERR, "Users file %s", error.c_str());
        return 3;
    }

    const McptBusKind kind = o.bus_address != nullptr ? McptBusKind::address
                             : o.session              ? McptBusKind::session
                                                      : McptBusKind::system;
    camera::HeadState head(kind, o.bus_address != nullptr ? o.bus_address : "");
    if (!head.start(&error))
        syslog(LOG_WARNING, "The message bus is not reachable yet (%s); trying again every second", error.c_str());

    camera::Capture capture(config);
    if (!capture.start(&error)) {
        syslog(LOG_ERR, "Cannot capture: %s", error.c_str());
        return 1;
    }
    camera::RtspServer rtsp(capture, users, config.realm);
    camera::HttpServer http(capture, users, config.realm, config.framerate);
    std::string rtsp_bound, http_bound;
    if (!rtsp.listen(rtsp_host, rtsp_port, &rtsp_bound, &error)) {
        syslog(LOG_ERR, "Cannot listen on %s: %s", config.rtsp_listen.c_str(), error.c_str());
        return 1;
    }
    if (!http.listen(http_host, http_port, &http_bound, &error) ||
        (!config.local_socket.empty() && !http.listen_local(config.local_socket, config.local_socket_group, &error))) {
        syslog(LOG_ERR, "Cannot listen for HTTP: %s", error.c_str());
        return 1;
    }
    camera::Source source(config, capture, head);
    source.start();
    syslog(LOG_INFO, "Serving rtsp://%s%s and http://%s/snapshot.jpg, /mjpeg (%dx%d, %d frames a second)",
           rtsp_bound.c_str(), camera::RtspServer::PATH, http_bound.c_str(), config.width, config.height,
           config.framerate);

    GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
    g_unix_signal_add(SIGTERM, on_quit_signal, loop);
    g_unix_signal_add(SIGINT, on_quit_signal, loop);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    if (!config.local_socket.empty())
        unlink(config.local_socket.c_str());
    return 0;
}
