// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The HTTP side: GET /snapshot.jpg (the next JPEG frame) and GET /mjpeg (the JPEG frames as
// multipart/x-mixed-replace, from multipartmux), behind Digest login from the users file as the
// other front-ends have it. The same server may also listen on a socket file (LocalSocket), where
// no login is asked: the file's permissions decide who connects (the control page's server, in the
// head service's callers' group, passes the picture on to its logged-in pages).
//
// A viewer that reads more slowly than the frames come skips whole frames; the JPEG encoder runs
// only while a stream is watched or snapshots are asked for.
#pragma once

#include <libsoup/soup.h>

#include <map>
#include <string>
#include <vector>

#include "capture.h"

namespace camera {

class HttpServer {
public:
    HttpServer(Capture &capture, std::map<std::string, std::string> users, const std::string &realm, int framerate);
    ~HttpServer();
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    // Listens on host:port (port 0: any free one); false with *error. *bound receives the address.
    bool listen(const std::string &host, int port, std::string *bound, std::string *error);
    // Listens on a socket file as well (replacing a stale one), read and written by the owner and
    // its group (`group`, or the process's own when empty).
    bool listen_local(const std::string &path, const std::string &group, std::string *error);

    static constexpr int MAX_STREAMS = 32;

private:
    struct Viewer {
        SoupServerMessage *msg;
        size_t queued = 0;    // bytes handed to the connection and not yet written
        bool taking = false;  // the frame being passed on is this viewer's
    };
    static char *on_digest(SoupAuthDomain *, SoupServerMessage *, const char *user, gpointer self);
    static gboolean needs_login(SoupAuthDomain *, SoupServerMessage *msg, gpointer self);
    static void on_request(SoupServer *, SoupServerMessage *msg, const char *path, GHashTable *, gpointer self);
    static void on_wrote(SoupServerMessage *msg, guint size, gpointer self);
    static void on_gone(SoupServerMessage *msg, gpointer self);
    static gboolean on_tick(gpointer self);
    void snapshot(SoupServerMessage *msg);
    void stream(SoupServerMessage *msg);
    void jpeg_arrived(GBytes *jpeg);
    void piece_arrived(GBytes *piece);
    void forget(SoupServerMessage *msg);
    void update_gate();

    Capture &capture_;
    std::map<std::string, std::string> users_;
    int framerate_;
    SoupServer *server_;
    SoupAuthDomain *auth_;
    guint tick_ = 0;
    GBytes *last_jpeg_ = nullptr;
    gint64 last_jpeg_us_ = 0, last_request_us_ = 0;
    std::vector<std::pair<SoupServerMessage *, gint64>> waiting_;  // snapshots waiting for a frame, since when
    std::vector<Viewer> viewers_;
    bool gate_open_ = false;
};

}  // namespace camera
