// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The RTSP server: rtsp://ADDR:PORT/stream, the capture pipeline's H.264 in RTP, one shared media
// for every viewer (the encoder runs once, whatever the number of viewers), Digest login from the
// users file. The encoder's gate is open while the media is; a viewer that starts playing gets a key
// frame at once.
#pragma once

#include <gst/rtsp-server/rtsp-server.h>

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "capture.h"

namespace camera {

class RtspServer {
public:
    RtspServer(Capture &capture, const std::map<std::string, std::string> &users, const std::string &realm);
    ~RtspServer();
    RtspServer(const RtspServer &) = delete;
    RtspServer &operator=(const RtspServer &) = delete;

    // Listens on host:port (port 0: any free one); false with *error. *bound receives the address.
    bool listen(const std::string &host, int port, std::string *bound, std::string *error);

    static constexpr const char *PATH = "/stream";

private:
    static void on_media_configure(GstRTSPMediaFactory *, GstRTSPMedia *media, gpointer self);
    static void on_media_unprepared(GstRTSPMedia *media, gpointer self);
    static void on_client(GstRTSPServer *, GstRTSPClient *client, gpointer self);
    void on_h264(GstSample *sample);

    Capture &capture_;
    GstRTSPServer *server_;
    guint source_ = 0;
    std::mutex lock_;
    std::map<GstRTSPMedia *, GstElement *> feeds_;  // each prepared media's appsrc
};

}  // namespace camera
