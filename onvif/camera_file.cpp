// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "camera_file.h"

#include "mcpt_client/key_reader.h"
#include "mcpt_client/listen_address.h"

namespace onvif {

namespace {
// Reads the camera's key file over the defaults of a fresh CameraFile, and builds the addresses
// handed to clients from a server's host and port. Bad values are recorded in the KeyReader with
// fail(), and load_camera_file() takes the outcome from it once, at the end.
void read_listen(mcpt_client::KeyReader &r, const char *key, std::string *host, int *port)
{
    std::string listen;
    r.string("Server", key, &listen);
    if (!listen.empty() && !mcpt_client::split_listen(listen, host, port))
        r.fail("Server", key, "is not ADDRESS:PORT");
}
}  // namespace

bool load_camera_file(const std::string &path, CameraFile *c, std::string *error)
{
    mcpt_client::KeyReader r;
    if (!r.open(path)) {
        *error = r.error();
        return false;
    }
    *c = CameraFile{};
    read_listen(r, "RtspListen", &c->rtsp_host, &c->rtsp_port);
    read_listen(r, "HttpListen", &c->http_host, &c->http_port);
    r.integer("Video", "Width", 16, 7680, &c->width);
    r.integer("Video", "Height", 16, 4320, &c->height);
    r.integer("Video", "Framerate", 1, 120, &c->framerate);
    r.integer("Video", "Bitrate", 64, 100000, &c->bitrate_kbps);
    r.number("Lens", "HorizontalFov", 1.0, 180.0, &c->horizontal_fov);
    r.number("Lens", "VerticalFov", 1.0, 180.0, &c->vertical_fov);
    std::string profile = "baseline";
    r.string("Video", "Profile", &profile);
    // Only the lower-case names match; for any other text the empty string marks the failure
    // reported just below.
    c->profile = profile == "baseline" ? "Baseline" : profile == "main" ? "Main" : profile == "high" ? "High" : "";
    if (c->profile.empty())
        r.fail("Video", "Profile", "is not baseline, main or high");
    *error = r.error();
    return r.ok();
}

std::string camera_url(const char *scheme, const std::string &server_host, int port, const std::string &base_url,
                       const char *path)
{
    std::string host = server_host;
    // A wildcard address is nothing a client can connect to, so the host it already used to get
    // here takes its place.
    if (host == "0.0.0.0" || host == "::" || host.empty()) {
        // base_url is "http://HOST:PORT" (HOST bracketed for IPv6).
        const std::string rest = base_url.substr(base_url.find("://") + 3);
        // The last colon is the one before the port, while an IPv6 host has colons of its own:
        // "head:8000" gives "head", and brackets stay on.
        host = rest.substr(0, rest.rfind(':'));
    } else if (host.find(':') != std::string::npos) {
        // Without brackets the colons of an IPv6 host would run into the one before the port.
        host = "[" + host + "]";
    }
    return std::string(scheme) + "://" + host + ":" + std::to_string(port) + path;
}

}  // namespace onvif
