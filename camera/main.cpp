// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// mcpt-camera: the camera on the head. One capture pipeline (the simulated camera, or a real one)
// feeds an RTSP server (H.264) and an HTTP server (JPEG snapshot, MJPEG), both behind Digest login;
// the simulated camera follows the head as the head service (mcptd) reports it on the bus.
#include <gst/gst.h>
#include <syslog.h>
#include <unistd.h>

#include <string>

#include "camera_config.h"
#include "capture.h"
#include "head_state.h"
#include "http_server.h"
#include "mcpt_client/listen_address.h"
#include "mcpt_client/options.h"
#include "mcpt_client/users_file.h"
#include "rtsp_server.h"
#include "source.h"

namespace {
// Logs the setting's name along with its text, so a reader can tell which of the two listen
// settings was wrong. The caller uses host and port only after true.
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
    const mcpt_client::ProgramInfo info{"mcpt-camera", "- the camera on the pan/tilt head",
                                        "Exit status: 0 after SIGTERM or SIGINT; 1 cannot serve; 2 a usage error; 3 a "
                                        "bad key file or users file.\n"};
    mcpt_client::CommonOptions o;
    // GStreamer's option group initialises the library while the options are parsed, so no
    // gst_init call follows.
    const int status = mcpt_client::parse_options(argc, argv, info, nullptr, &o, gst_init_get_option_group());
    // A negative status means carry on; zero or more is the exit status to return at once.
    if (status >= 0)
        return status;
    openlog("mcpt-camera", LOG_PID | LOG_PERROR, LOG_DAEMON);
    camera::Config config;
    std::string error;
    if (!camera::load_config(o.config, &config, &error)) {
        syslog(LOG_ERR, "%s", error.c_str());
        return 3;
    }
    std::string rtsp_host, http_host;
    int rtsp_port = 0, http_port = 0;
    // The || stops at the first bad address, so only that one is logged, and nothing has been
    // opened yet.
    if (!address_of("RtspListen", config.rtsp_listen, &rtsp_host, &rtsp_port) ||
        !address_of("HttpListen", config.http_listen, &http_host, &http_port))
        return 3;
    std::map<std::string, std::string> users;
    if (!mcpt_client::load_users(config.users_file, &users, &error)) {
        syslog(LOG_ERR, "Users file %s", error.c_str());
        return 3;
    }

    // Locals are destroyed in reverse order, so head and capture must stay declared before the
    // servers and the source, which are handed references to them.
    camera::HeadState head(o.bus, o.bus_address);
    // Failing to reach the bus does not stop the program, unlike a capture or listen failure
    // below.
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
    // The socket file is tried only when a path is set and only after the TCP address is bound;
    // either failure ends the program with 1.
    if (!http.listen(http_host, http_port, &http_bound, &error) ||
        (!config.local_socket.empty() && !http.listen_local(config.local_socket, config.local_socket_group, &error))) {
        syslog(LOG_ERR, "Cannot listen for HTTP: %s", error.c_str());
        return 1;
    }
    // Created last, once capture runs and each server listens, and therefore destroyed first.
    camera::Source source(config, capture, head);
    source.start();
    // The bound addresses are logged, not the configured ones, so with port 0 the log shows the
    // port really in use.
    syslog(LOG_INFO, "Serving rtsp://%s%s and http://%s/snapshot.jpg, /mjpeg (%dx%d, %d frames a second)",
           rtsp_bound.c_str(), camera::RtspServer::PATH, http_bound.c_str(), config.width, config.height,
           config.framerate);

    mcpt_client::run_until_signal();
    // Closing a listening Unix socket leaves its file behind, so it is removed here by name.
    if (!config.local_socket.empty())
        unlink(config.local_socket.c_str());
    return 0;
}
