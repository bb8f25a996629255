// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// mcpt-web: the head's control page in a browser. It serves the page, a JSON API and a WebSocket
// over HTTP with digest login on one side and is a client of the head service (mcptd) on the bus on
// the other.
#include <syslog.h>

#include <string>

#include "camera_proxy.h"
#include "controller.h"
#include "head_link.h"
#include "mcpt_client/listen_address.h"
#include "mcpt_client/options.h"
#include "mcpt_client/users_file.h"
#include "page_location.h"
#include "web_config.h"
#include "web_server.h"

int main(int argc, char **argv)
{
    g_autofree gchar *listen = nullptr;
    const GOptionEntry own[] = {
        {"listen", 0, 0, G_OPTION_ARG_STRING, &listen, "Listen here instead of the key file's Listen", "ADDR:PORT"},
        {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
    };
    const mcpt_client::ProgramInfo info{"mcpt-web", "- the pan/tilt head's control page",
                                        "Exit status: 0 after SIGTERM or SIGINT; 1 cannot serve; 2 a usage error; 3 a "
                                        "bad key file or users file.\n"};
    mcpt_client::CommonOptions o;
    const int status = mcpt_client::parse_options(argc, argv, info, own, &o);
    if (status >= 0)
        return status;
    openlog("mcpt-web", LOG_PID | LOG_PERROR, LOG_DAEMON);
    web::Config config;
    std::string error;
    if (!web::load_config(o.config, &config, &error)) {
        syslog(LOG_ERR, "%s", error.c_str());
        return 3;
    }
    if (listen != nullptr)
        config.listen = listen;
    std::string host;
    int port = 0;
    if (!mcpt_client::split_listen(config.listen, &host, &port)) {
        syslog(LOG_ERR, "Not ADDRESS:PORT: %s", config.listen.c_str());
        return 2;
    }
    // The page's files: a front-end without them would answer 404 for its page.
    std::string looked;
    g_autofree gchar *program = g_file_read_link("/proc/self/exe", nullptr);
    if (!web::find_page(program != nullptr ? program : "", config.page_dir, &config.page_dir, &looked)) {
        syslog(LOG_ERR, "The page's files (index.html) are in none of: %s (set [Server] PageDir)", looked.c_str());
        return 1;
    }
    std::map<std::string, std::string> users;
    if (!mcpt_client::load_users(config.users_file, &users, &error)) {
        syslog(LOG_ERR, "Users file %s", error.c_str());
        return 3;
    }
    g_debug("%zu users may log in; the page's files are in %s", users.size(), config.page_dir.c_str());

    web::HeadLink head(o.bus, o.bus_address);
    if (!head.start(&error))
        syslog(LOG_WARNING, "The message bus is not reachable yet (%s); trying again every second", error.c_str());
    web::Controller controller(head);
    web::WebServer server(head, controller, std::move(users), config.realm, config.page_dir);
    web::CameraProxy camera(config.camera_socket);
    camera.attach(server.soup());
    std::string bound;
    mcpt_client::SoupLimits limits;
    limits.connections = config.connections;
    limits.request_seconds = static_cast<unsigned>(config.request_seconds);
    int exit_status = 0;
    const auto deaf = [&exit_status](const std::string &why) {
        // Deaf for good: ending lets the supervisor start the front-end again.
        syslog(LOG_ERR, "The HTTP server stops: %s", why.c_str());
        exit_status = 1;
        mcpt_client::quit_main_loop();
    };
    if (!server.listen(host, port, limits, &bound, &error, deaf)) {
        syslog(LOG_ERR, "Cannot listen on %s: %s", config.listen.c_str(), error.c_str());
        return 1;
    }
    syslog(LOG_INFO, "Listening on %s", bound.c_str());
    mcpt_client::run_until_signal();
    return exit_status;
}
