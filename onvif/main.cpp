// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// mcpt-onvifd: the head as an ONVIF PTZ device. It serves ONVIF over HTTP/SOAP and WS-Discovery on
// one side and is a client of the head service (mcptd) on the bus on the other.
#include <glib/gstdio.h>
#include <syslog.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config.h"
#include "discovery.h"
#include "front_end.h"
#include "head_client.h"
#include "home_store.h"
#include "http_server.h"
#include "mcpt_client/listen_address.h"
#include "mcpt_client/options.h"
#include "mcpt_client/users_file.h"
#include "preset_migration.h"

namespace {
// The state directory: the home position, and the presets of an earlier release that go to the
// head service once it is there. -1 to go on, else the exit status.
int open_state(const std::string &state_dir, onvif::HomeStore &home, std::vector<onvif::OldPreset> *migrating,
               bool *migrate)
{
    std::string error;
    if (g_mkdir_with_parents(state_dir.c_str(), 0700) != 0) {
        syslog(LOG_ERR, "Cannot create the state directory %s", state_dir.c_str());
        return 1;
    }
    if (!home.load(&error)) {
        syslog(LOG_ERR, "Home position %s", error.c_str());
        return 3;
    }
    const std::string old_presets = state_dir + "/presets.conf";
    *migrate = g_file_test(old_presets.c_str(), G_FILE_TEST_EXISTS);
    if (!*migrate)
        return -1;
    std::optional<onvif::Pose> old_home;
    if (!onvif::read_old_presets(old_presets, migrating, &old_home, &error)) {
        syslog(LOG_ERR, "Presets %s", error.c_str());
        return 3;
    }
    if (old_home && !home.home() && !home.set_home(*old_home)) {
        syslog(LOG_ERR, "Cannot keep the home position of %s in %s/home.conf", old_presets.c_str(), state_dir.c_str());
        return 1;
    }
    g_debug("%zu presets of %s go to the head service once it is there", migrating->size(), old_presets.c_str());
    return -1;
}
}  // namespace

int main(int argc, char **argv)
{
    g_autofree gchar *listen = nullptr;
    g_autofree gchar *state_option = nullptr;
    const GOptionEntry own[] = {
        {"listen", 0, 0, G_OPTION_ARG_STRING, &listen, "Listen here instead of the key file's Listen", "ADDR:PORT"},
        {"state-dir", 0, 0, G_OPTION_ARG_FILENAME, &state_option,
         "Where the home position is kept (default: the current folder)", "DIR"},
        {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
    };
    const mcpt_client::ProgramInfo info{"mcpt-onvifd", "- the pan/tilt head as an ONVIF PTZ device",
                                        "Exit status: 0 after SIGTERM or SIGINT; 1 cannot serve; 2 a usage error; 3 a "
                                        "bad key file or users file.\n"};
    mcpt_client::CommonOptions o;
    int status = mcpt_client::parse_options(argc, argv, info, own, &o);
    if (status >= 0)
        return status;
    openlog("mcpt-onvifd", LOG_PID | LOG_PERROR, LOG_DAEMON);
    onvif::Config config;
    std::string error;
    if (!onvif::load_config(o.config, &config, &error)) {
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
    std::map<std::string, std::string> users;
    if (!mcpt_client::load_users(config.users_file, &users, &error)) {
        syslog(LOG_ERR, "Users file %s", error.c_str());
        return 3;
    }
    const std::string state_dir = state_option != nullptr ? state_option : ".";
    onvif::HomeStore home(state_dir + "/home.conf");
    std::vector<onvif::OldPreset> migrating;
    bool migrate = false;
    if ((status = open_state(state_dir, home, &migrating, &migrate)) >= 0)
        return status;

    onvif::HeadClient head(o.bus, o.bus_address);
    onvif::PresetMigration migration(head, state_dir + "/presets.conf", std::move(migrating));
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
    int exit_status = 0;
    http.on_fatal([&exit_status](const std::string &why) {
        // Deaf for good: ending lets the supervisor start the front-end again.
        syslog(LOG_ERR, "The HTTP server stops: %s", why.c_str());
        exit_status = 1;
        mcpt_client::quit_main_loop();
    });
    std::string bound;
    if (!http.listen(host, port, &bound, &error)) {
        syslog(LOG_ERR, "Cannot listen on %s: %s", config.listen.c_str(), error.c_str());
        return 1;
    }
    syslog(LOG_INFO, "Listening on %s", bound.c_str());
    std::unique_ptr<onvif::Discovery> discovery;
    if (config.discovery) {
        discovery = std::make_unique<onvif::Discovery>(config, http.port(), host);
        if (!discovery->start(&error)) {
            syslog(LOG_ERR, "Cannot start WS-Discovery on port %d: %s", config.discovery_port, error.c_str());
            return 1;
        }
        syslog(LOG_INFO, "WS-Discovery on UDP port %d as %s", discovery->port(), discovery->address().c_str());
    }
    mcpt_client::run_until_signal();
    discovery.reset();  // says Bye when enabled
    head.on_service_ready = nullptr;
    return exit_status;
}
