// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Where the frames come from: the simulated camera (the scene cropped where the head stands, at the
// frame rate, with its target and the frame mark), or a real camera (v4l2src on the configured
// device, or the key file's GStreamer source description) converted to the capture format. When the
// real camera is missing, busy or fails, the service says so, shows a placeholder ("NO CAMERA") at
// the frame rate instead and tries the camera again every few seconds.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "camera_config.h"
#include "capture.h"
#include "frame_mark.h"
#include "head_state.h"
#include "scene.h"

namespace camera {

class Source {
public:
    Source(const Config &config, Capture &capture, HeadState &head);
    ~Source();
    Source(const Source &) = delete;
    Source &operator=(const Source &) = delete;

    void start();

private:
    void run();
    void render_simulated(const I420 &frame, FrameMark *mark, int64_t now_us);
    bool start_camera();
    void stop_camera();
    std::string camera_description() const;
    static gboolean on_bus(GstBus *, GstMessage *message, gpointer self);
    static gboolean on_retry(gpointer self);
    static GstFlowReturn on_camera_frame(GstElement *sink, gpointer self);

    const Config &config_;
    Capture &capture_;
    HeadState &head_;
    Scene scene_;
    int64_t start_us_ = 0;
    double last_pan_ = 0, last_tilt_ = 0;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<int64_t> last_camera_frame_us_{0};
    GstElement *camera_ = nullptr;
    guint camera_watch_ = 0, retry_ = 0;
    std::atomic<bool> camera_failed_{false};
    std::string last_error_;  // main loop only
};

}  // namespace camera
