// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "config.h"

#include <glib.h>

#include <cstdlib>

#include "camera_file.h"
#include "mcpt_client/key_reader.h"
#include "mcpt_client/listen_address.h"

namespace onvif {

namespace {
// Fills a Config from the front-end's key file, reading each key over the default already in the
// struct. When those reads succeed and a camera key file is named, that file's picture, fields of
// view and server addresses replace what the struct held. The listen address and the users file
// are checked last, and the result is the reader's state at the end.
bool parse_resolution(const std::string &text, int *w, int *h)
{
    char *end = nullptr;
    long a = std::strtol(text.c_str(), &end, 10);
    // strtol leaves end at the start when it found no number. For "1920x1080" it stops at the x
    // with a = 1920, and the height is read from the character after it.
    if (end == text.c_str() || (*end != 'x' && *end != 'X'))
        return false;
    const char *second = end + 1;
    long b = std::strtol(second, &end, 10);
    // Nothing may follow the height. The range is tested on the long values, before the casts to
    // int; a number too big for long is clamped by strtol and so fails here too.
    if (end == second || *end != '\0' || a < 1 || b < 1 || a > 16384 || b > 16384)
        return false;
    *w = static_cast<int>(a);
    *h = static_cast<int>(b);
    return true;
}
}  // namespace

// Works on the caller's *c in place, so after a false return it may hold a mix of defaults and
// values read.
bool load_config(const std::string &path, Config *c, std::string *error)
{
    mcpt_client::KeyReader r;
    if (!r.open(path)) {
        *error = r.error();
        return false;
    }
    r.string("Server", "Listen", &c->listen);
    r.string("Device", "Name", &c->name);
    r.string("Device", "Manufacturer", &c->manufacturer);
    r.string("Device", "Model", &c->model);
    r.string("Device", "SerialNumber", &c->serial_number);
    r.string("Device", "HardwareId", &c->hardware_id);
    r.string("Device", "FirmwareVersion", &c->firmware_version);
    r.number("Camera", "HorizontalFov", 0.1, 360.0, &c->horizontal_fov);
    r.number("Camera", "VerticalFov", 0.1, 180.0, &c->vertical_fov);
    r.string("Camera", "StreamUri", &c->stream_uri);
    r.string("Camera", "SnapshotUri", &c->snapshot_uri);
    r.string("Camera", "KeyFile", &c->camera_key_file);
    std::string resolution;
    r.string("Camera", "Resolution", &resolution);
    // A text that does not parse leaves width and height untouched, since parse_resolution()
    // writes them only once both numbers have passed.
    if (!resolution.empty() && !parse_resolution(resolution, &c->width, &c->height))
        r.fail("Camera", "Resolution", "is not WIDTHxHEIGHT");
    r.string("Security", "UsersFile", &c->users_file);
    r.boolean("Security", "AllowPasswordText", &c->security.allow_password_text);
    r.integer("Security", "ClockSkew", 1, 86400, &c->security.clock_skew_s);
    r.boolean("Discovery", "Enabled", &c->discovery);
    r.integer("Discovery", "Port", 0, 65535, &c->discovery_port);
    r.boolean("Discovery", "Multicast", &c->multicast);
    r.boolean("Discovery", "Hello", &c->hello);
    r.integer<size_t>("Limits", "RequestBodyBytes", 1024, 16 * 1024 * 1024, &c->max_body_bytes);
    r.integer("Limits", "Connections", 1, 10000, &c->max_connections);
    r.integer("Limits", "ConnectionsPerAddress", 1, 10000, &c->max_per_address);
    r.integer("Limits", "Requests", 1, 10000, &c->max_requests);
    r.integer("Limits", "RequestSeconds", 1, 3600, &c->request_seconds);
    // The camera's file is opened only when all reads so far went well.
    if (r.ok() && !c->camera_key_file.empty()) {
        CameraFile camera;
        std::string why;
        if (!load_camera_file(c->camera_key_file, &camera, &why)) {
            r.fail("Camera", "KeyFile", why);
        } else {
            // These replace Resolution and the two fields of view even where this file set them.
            // Frame rate, bitrate and H.264 profile have no key here: they come from the camera's
            // file or stay at their defaults.
            c->width = camera.width;
            c->height = camera.height;
            c->framerate = camera.framerate;
            c->bitrate_kbps = camera.bitrate_kbps;
            c->h264_profile = camera.profile;
            c->horizontal_fov = camera.horizontal_fov;
            c->vertical_fov = camera.vertical_fov;
            // stream_uri and snapshot_uri are left alone, which is what lets them win over these
            // addresses.
            c->rtsp_host = camera.rtsp_host;
            c->rtsp_port = camera.rtsp_port;
            c->http_host = camera.http_host;
            c->http_port = camera.http_port;
        }
    }
    std::string host;
    int port = 0;
    // host and port are scratch variables: only the form is checked here, and c->listen keeps its
    // text.
    if (!mcpt_client::split_listen(c->listen, &host, &port))
        r.fail("Server", "Listen", "is not ADDRESS:PORT");
    if (c->users_file.empty())
        r.fail("Security", "UsersFile", "is not set");
    *error = r.error();
    return r.ok();
}

}  // namespace onvif
