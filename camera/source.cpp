// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "source.h"

#include <gst/app/gstappsink.h>
#include <syslog.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "frame_mark.h"

namespace camera {

namespace {
constexpr int RETRY_S = 5;                         // between tries of a missing or failed camera
constexpr int64_t PLACEHOLDER_AFTER_US = 1000000;  // no camera frame for this long: the placeholder
// The moving axes are polled this long before each simulated frame, so that the frame shows where
// the head stands then (a poll through the service takes a few milliseconds).
constexpr int64_t POLL_LEAD_US = 12000;
}  // namespace

// Config, capture and head are kept by reference, so they must outlive this object.
Source::Source(const Config &config, Capture &capture, HeadState &head)
    : config_(config), capture_(capture), head_(head),
      scene_(config.width, config.height, config.horizontal_fov, config.vertical_fov)
{
}

// The thread is joined first because it draws into scene_ and pushes to capture_; then the timer
// goes, so that on_retry() cannot build a pipeline after stop_camera().
Source::~Source()
{
    stopping_ = true;
    if (thread_.joinable())
        thread_.join();
    if (retry_ != 0)
        g_source_remove(retry_);
    stop_camera();
}

void Source::start()
{
    // Set before the thread starts, which measures the target's time from it.
    start_us_ = g_get_monotonic_time();
    // start_camera() returns false only for an unusable description; a missing device shows up
    // later in on_bus(), which starts the same timer. The test of retry_ keeps it to one timer.
    if (config_.source != SourceKind::simulated && !start_camera() && retry_ == 0)
        retry_ = g_timeout_add_seconds(RETRY_S, on_retry, this);
    thread_ = std::thread([this] { run(); });
}

// One frame per period, on time: the simulated camera's always; the placeholder's while the real
// camera delivers none.
void Source::run()
{
    const int64_t period = 1000000 / config_.framerate;
    // The size of the Y plane; each chroma plane has a quarter of it. At 640x480 the planes start
    // at 0, 307200 and 384000.
    const size_t luma = static_cast<size_t>(config_.width) * config_.height;
    int64_t next = g_get_monotonic_time();
    uint16_t number = 0;
    bool polled = false;
    while (!stopping_) {
        int64_t now = g_get_monotonic_time();
        if (config_.source == SourceKind::simulated && !polled && now >= next - POLL_LEAD_US) {
            polled = true;
            // Queues the poll for the main loop, which owns the default context while it runs;
            // this thread goes on without waiting.
            g_main_context_invoke(
                nullptr,
                [](gpointer head) -> gboolean {
                    static_cast<HeadState *>(head)->poll_moving();
                    return G_SOURCE_REMOVE;
                },
                &head_);
        }
        if (now < next) {
            // A simulated frame needs two waits: with 20 ms to go, the first ends after 8 ms for
            // the poll, the second 12 ms later for the frame.
            const int64_t wake = polled || config_.source != SourceKind::simulated ? next : next - POLL_LEAD_US;
            // The cap of 100 ms lets the loop notice stopping_ soon, even at a very low frame
            // rate.
            g_usleep(static_cast<gulong>(std::clamp<int64_t>(wake - now, 1, 100000)));
            continue;
        }
        polled = false;
        // A small delay is made up, so the average rate holds; after more than a whole period the
        // schedule starts anew instead of sending a burst. With a period of 33333, being 5000 late
        // puts the next frame 28333 away, being 40000 late 33333.
        next = now - next > period ? now + period : next + period;
        const bool simulated = config_.source == SourceKind::simulated;
        if (!simulated && now - last_camera_frame_us_ < PLACEHOLDER_AFTER_US)
            continue;
        GstBuffer *buffer = gst_buffer_new_allocate(nullptr, luma * 3 / 2, nullptr);
        GstMapInfo map;
        gst_buffer_map(buffer, &map, GST_MAP_WRITE);
        I420 frame{config_.width, config_.height, map.data, map.data + luma, map.data + luma + luma / 4};
        FrameMark mark;
        mark.number = number++;
        // The low 24 bits of the milliseconds: the value wraps after 16777216 ms, about 4.7 hours.
        mark.time_ms = static_cast<uint32_t>(now / 1000) & 0xFFFFFF;
        if (simulated) {
            render_simulated(frame, &mark, now);
        } else {
            scene_.render_placeholder(frame, "NO CAMERA");
            mark.flags = FRAME_PLACEHOLDER;
        }
        write_frame_mark(mark, frame.y, frame.width, frame.width);
        gst_buffer_unmap(buffer, &map);
        capture_.push(buffer);
    }
}

void Source::render_simulated(const I420 &frame, FrameMark *mark, int64_t now_us)
{
    const HeadView head = head_.view();
    mark->flags = FRAME_SIMULATED;
    if (head.present) {
        // Steps to degrees: 1000 of 36000 steps a turn are 10 degrees. Tilt is then counted from
        // the horizon, so 45 degrees with a horizon_tilt of 30 gives 15. The mark keeps the raw
        // steps.
        last_pan_ = head.position[0] * 360.0 / head.rotation_steps[0];
        last_tilt_ = head.position[1] * 360.0 / head.rotation_steps[1] - config_.horizon_tilt;
        mark->flags |= FRAME_HEAD;
        mark->pan = head.position[0];
        mark->tilt = head.position[1];
    }
    // Without the head service the view stays where the head was last seen.
    scene_.render(frame, last_pan_, last_tilt_);
    if (config_.target) {
        const PathPoint t = target_at(config_.target_path, config_.target_speed,
                                      static_cast<double>(now_us - start_us_) / 1e6 - config_.target_delay);
        scene_.draw_target(frame, last_pan_, last_tilt_, t.azimuth, t.elevation, config_.target_radius);
        // The remainder takes the short way round: a target at 359 degrees seen from 1 is 2
        // degrees away, not 358. Elevation does not wrap.
        if (std::fabs(std::remainder(t.azimuth - last_pan_, 360.0)) < config_.horizontal_fov / 2 &&
            std::fabs(t.elevation - last_tilt_) < config_.vertical_fov / 2)
            mark->flags |= FRAME_TARGET;
    }
    if (!head.present)
        scene_.draw_caption(frame, "NO HEAD");
}

std::string Source::camera_description() const
{
    const std::string head =
        config_.source == SourceKind::v4l2 ? "v4l2src device=\"" + config_.device + "\"" : config_.pipeline;
    // videorate only drops frames and never repeats one, so a camera that stalls falls silent here
    // and the placeholder takes over. The sink holds one frame and discards the older.
    // start_camera() finds it by the name out.
    return head + " ! videoconvert ! videoscale ! videorate drop-only=true ! video/x-raw,format=I420,width=" +
           std::to_string(config_.width) + ",height=" + std::to_string(config_.height) +
           ",framerate=" + std::to_string(config_.framerate) +
           "/1 ! appsink name=out sync=false async=false max-buffers=1 drop=true";
}

bool Source::start_camera()
{
    GError *e = nullptr;
    camera_ = gst_parse_launch(camera_description().c_str(), &e);
    if (camera_ == nullptr || e != nullptr) {
        // Said once: a description that does not parse does not parse at the next try either.
        if (!camera_failed_)
            syslog(LOG_ERR, "The camera's source description cannot be used: %s; showing the placeholder",
                   e != nullptr ? e->message : "no pipeline");
        g_clear_error(&e);
        if (camera_ != nullptr)
            gst_object_unref(camera_);
        camera_ = nullptr;
        camera_failed_ = true;
        return false;
    }
    GstElement *sink = gst_bin_get_by_name(GST_BIN(camera_), "out");
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = [](GstAppSink *s, gpointer self) { return on_camera_frame(GST_ELEMENT(s), self); };
    // Set before the pipeline plays, so that the first frame is not missed. GStreamer copies the
    // structure, so the local one may go.
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
    gst_object_unref(sink);
    GstBus *bus = gst_element_get_bus(camera_);
    camera_watch_ = gst_bus_add_watch(bus, on_bus, this);
    gst_object_unref(bus);
    // A device that is missing or busy fails here or soon after, with an error on the bus.
    gst_element_set_state(camera_, GST_STATE_PLAYING);
    return true;
}

// The watch goes first, so that on_bus() cannot run on a pipeline being taken down. Reaching NULL
// ends the streaming threads, and with them on_camera_frame(), before the reference is dropped.
void Source::stop_camera()
{
    if (camera_watch_ != 0)
        g_source_remove(camera_watch_);
    camera_watch_ = 0;
    if (camera_ != nullptr) {
        gst_element_set_state(camera_, GST_STATE_NULL);
        gst_object_unref(camera_);
    }
    camera_ = nullptr;
}

// Runs in a GStreamer streaming thread, while run() and the main loop use some of the same fields:
// hence the atomics.
GstFlowReturn Source::on_camera_frame(GstElement *sink, gpointer data)
{
    auto *self = static_cast<Source *>(data);
    GstSample *sample = gst_app_sink_pull_sample(GST_APP_SINK(sink));
    if (sample == nullptr)
        return GST_FLOW_OK;
    // The capture pipeline stamps the frame with its own clock when it takes it.
    GstBuffer *frame = gst_buffer_copy(gst_sample_get_buffer(sample));
    GST_BUFFER_PTS(frame) = GST_BUFFER_DTS(frame) = GST_BUFFER_DURATION(frame) = GST_CLOCK_TIME_NONE;
    gst_sample_unref(sample);
    if (self->last_camera_frame_us_ == 0 || self->camera_failed_) {
        self->camera_failed_ = false;
        syslog(LOG_INFO, "The camera delivers frames");
    }
    self->last_camera_frame_us_ = g_get_monotonic_time();
    self->capture_.push(frame);
    return GST_FLOW_OK;
}

gboolean Source::on_bus(GstBus *, GstMessage *message, gpointer data)
{
    auto *self = static_cast<Source *>(data);
    if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR && GST_MESSAGE_TYPE(message) != GST_MESSAGE_EOS)
        return G_SOURCE_CONTINUE;
    std::string text = "the stream ended";
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError *e = nullptr;
        gst_message_parse_error(message, &e, nullptr);
        text = e->message;
        g_clear_error(&e);
    }
    const std::string what =
        self->config_.source == SourceKind::v4l2 ? "The camera " + self->config_.device : "The camera";
    // Said once, and again when the reason changes (not at every try).
    if (!self->camera_failed_ || text != self->last_error_)
        syslog(LOG_ERR, "%s fails: %s; showing the placeholder and trying again every %d s", what.c_str(), text.c_str(),
               RETRY_S);
    self->last_error_ = text;
    self->camera_failed_ = true;
    // Makes the age test in run() pass at the next due frame, so the placeholder does not wait for
    // PLACEHOLDER_AFTER_US.
    self->last_camera_frame_us_ = 0;
    // Returning G_SOURCE_REMOVE ends the watch, so stop_camera() must not find its id any more.
    self->camera_watch_ = 0;
    if (self->camera_ != nullptr) {
        gst_element_set_state(self->camera_, GST_STATE_NULL);
        gst_object_unref(self->camera_);
        self->camera_ = nullptr;
    }
    if (self->retry_ == 0)
        self->retry_ = g_timeout_add_seconds(RETRY_S, on_retry, self);
    return G_SOURCE_REMOVE;
}

// Once started, the timer keeps running and does nothing while a pipeline exists. So retry_ stays
// valid for the destructor, and on_bus() only has to clear camera_ to get another try.
gboolean Source::on_retry(gpointer data)
{
    auto *self = static_cast<Source *>(data);
    if (self->camera_ == nullptr)
        self->start_camera();  // a failure comes through the bus
    return G_SOURCE_CONTINUE;
}

}  // namespace camera
