// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The camera's picture on the page: GET /camera.jpg (a snapshot) and GET /camera.mjpeg (the MJPEG
// stream), passed on from mcpt-camera's socket file ([Camera] LocalSocket, where the camera asks
// for no login: its permissions let this server's user in). The page's own login stands in front,
// as for every other path; without a socket file both answer 404 and the page shows no picture.
#pragma once

#include <libsoup/soup.h>

#include <string>

namespace web {

class CameraProxy {
public:
    explicit CameraProxy(std::string socket_path);
    ~CameraProxy();
    CameraProxy(const CameraProxy &) = delete;
    CameraProxy &operator=(const CameraProxy &) = delete;

    // Serves the two paths on the server.
    void attach(SoupServer *server);

    static constexpr size_t MAX_QUEUED = 1024 * 1024;  // a page that reads slowly stops the reading here

private:
    struct Pass;
    static void on_request(SoupServer *, SoupServerMessage *msg, const char *path, GHashTable *, gpointer self);

    std::string socket_path_;
    SoupSession *session_ = nullptr;
};

}  // namespace web
