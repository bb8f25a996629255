// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The one capture pipeline that every stream comes from: raw frames (I420, the configured size and
// rate) pushed in by a source, split to an H.264 encoder (for RTSP) and a JPEG encoder (for the
// snapshot and, through multipartmux, the MJPEG stream). Each encoder runs only while someone
// watches its output: a gate (valve) in front of it is opened by its consumers.
#pragma once

#include <gst/gst.h>

#include <functional>
#include <string>

#include "camera_config.h"

namespace camera {

class Capture {
public:
    explicit Capture(const Config &config);
    ~Capture();
    Capture(const Capture &) = delete;
    Capture &operator=(const Capture &) = delete;

    // Builds and starts the pipeline; false with *error.
    bool start(std::string *error);
    // A raw frame of the configured format (the pipeline takes the buffer; it stamps the time).
    void push(GstBuffer *frame);

    void open_h264(bool open);
    void open_jpeg(bool open);
    // The next H.264 frame is a key frame (a new viewer starts at once).
    void force_key_frame();

    // Called on the pipeline's threads with each output.
    std::function<void(GstSample *)> on_h264;
    std::function<void(GstSample *)> on_jpeg;
    std::function<void(GstBuffer *)> on_mjpeg;  // a piece of the multipart stream (boundary, headers, JPEG)

    static constexpr const char *BOUNDARY = "mcptframe";

private:
    static GstFlowReturn on_sample(GstElement *sink, gpointer self);
    static gboolean on_bus(GstBus *, GstMessage *message, gpointer self);

    const Config &config_;
    GstElement *pipeline_ = nullptr;
    GstElement *frames_ = nullptr, *h264_gate_ = nullptr, *jpeg_gate_ = nullptr, *encoder_ = nullptr;
    guint bus_watch_ = 0;
};

}  // namespace camera
