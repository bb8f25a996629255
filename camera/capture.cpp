// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "capture.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>
#include <syslog.h>

namespace camera {

namespace {
// The element names in this text are what start() looks up and what on_sample() tells its sinks
// apart by, so a name changed here has to change there too. Both valves start with drop=true: no
// encoder gets a frame until open_h264() or open_jpeg() is called.
std::string description(const Config &c)
{
    // push() must deliver exactly this layout, as nothing in the pipeline converts or scales. At
    // 1280x720 an I420 frame is 1280 * 720 * 3 / 2 = 1382400 bytes.
    const std::string raw = "video/x-raw,format=I420,width=" + std::to_string(c.width) +
                            ",height=" + std::to_string(c.height) + ",framerate=" + std::to_string(c.framerate) + "/1";
    // Queues of one frame that drop the older: an encoder that falls behind skips frames rather
    // than delaying the picture.
    const std::string leaky = "queue max-size-buffers=1 max-size-bytes=0 max-size-time=0 leaky=downstream";
    // The appsinks are async=false because a closed valve lets no buffer through, and a sink
    // waiting for its first one would hold up the change to PLAYING. The valves still forward
    // sticky events, so caps and segment are known downstream when a gate opens.
    // config-interval=-1 repeats the H.264 parameter sets with each IDR frame, which a viewer
    // joining late needs. The mjpeg sink has no drop=true, unlike the other two: a lost piece
    // would tear the multipart stream, so frames are dropped whole in the queue before the muxer.
    return "appsrc name=frames is-live=true format=time do-timestamp=true max-buffers=2 leaky-type=downstream caps=" +
           raw +
           " ! tee name=raw allow-not-linked=true "
           // H.264 for RTSP: no look-ahead, no B frames, a key frame every two seconds (and on demand).
           "raw. ! " +
           leaky +
           " ! valve name=h264_gate drop=true drop-mode=forward-sticky-events "
           "! x264enc name=h264_encoder tune=zerolatency speed-preset=ultrafast threads=1 bitrate=" +
           std::to_string(c.bitrate_kbps) + " key-int-max=" + std::to_string(2 * c.framerate) +
           " ! video/x-h264,profile=" + c.profile +
           " ! h264parse config-interval=-1 ! video/x-h264,stream-format=byte-stream,alignment=au "
           "! appsink name=h264 sync=false async=false max-buffers=8 drop=true "
           "raw. ! " +
           leaky +
           " ! valve name=jpeg_gate drop=true drop-mode=forward-sticky-events "
           "! jpegenc quality=" +
           std::to_string(c.jpeg_quality) +
           " ! tee name=jpeg "
           "jpeg. ! queue max-size-buffers=2 leaky=downstream ! appsink name=snapshot sync=false async=false "
           "max-buffers=1 drop=true "
           "jpeg. ! queue max-size-buffers=2 leaky=downstream ! multipartmux boundary=" +
           Capture::BOUNDARY + " ! appsink name=mjpeg sync=false async=false";
}
}  // namespace

// Only a reference is kept, so the Config has to outlive this object.
Capture::Capture(const Config &config) : config_(config) {}

Capture::~Capture()
{
    if (pipeline_ != nullptr) {
        // Going to NULL stops the streaming threads, so on_sample() no longer runs with this
        // object when the elements are released.
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_object_unref(frames_);
        gst_object_unref(h264_gate_);
        gst_object_unref(jpeg_gate_);
        gst_object_unref(encoder_);
        gst_object_unref(pipeline_);
    }
    if (bus_watch_ != 0)
        g_source_remove(bus_watch_);
}

bool Capture::start(std::string *error)
{
    GError *e = nullptr;
    pipeline_ = gst_parse_launch(description(config_).c_str(), &e);
    // gst_parse_launch can return a pipeline and an error together, for a text it could build only
    // in part; that counts as a failure too.
    if (pipeline_ == nullptr || e != nullptr) {
        *error = std::string("the capture pipeline: ") + (e != nullptr ? e->message : "cannot be built");
        g_clear_error(&e);
        return false;
    }
    GstBin *bin = GST_BIN(pipeline_);
    // Each lookup returns a reference of its own, which the destructor gives back.
    frames_ = gst_bin_get_by_name(bin, "frames");
    h264_gate_ = gst_bin_get_by_name(bin, "h264_gate");
    jpeg_gate_ = gst_bin_get_by_name(bin, "jpeg_gate");
    encoder_ = gst_bin_get_by_name(bin, "h264_encoder");
    for (const char *name : {"h264", "snapshot", "mjpeg"}) {
        GstElement *sink = gst_bin_get_by_name(bin, name);
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = [](GstAppSink *s, gpointer self) { return on_sample(GST_ELEMENT(s), self); };
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
        // The pipeline keeps the sink alive; only the reference from the lookup is dropped.
        gst_object_unref(sink);
    }
    GstBus *bus = gst_element_get_bus(pipeline_);
    // The watch is in place before the pipeline starts, so messages from starting up are logged as
    // well. It is served by the main loop.
    bus_watch_ = gst_bus_add_watch(bus, on_bus, this);
    gst_object_unref(bus);
    // This catches only an immediate failure; errors that come later arrive in on_bus().
    if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        *error = "the capture pipeline does not start";
        return false;
    }
    return true;
}

void Capture::push(GstBuffer *frame)
{
    // frames_ is null until start() has built the pipeline, so start() comes first.
    gst_app_src_push_buffer(GST_APP_SRC(frames_), frame);
}

void Capture::open_h264(bool open)
{
    // The gate opens before the key frame is asked for. The encoder has seen nothing while it was
    // closed, and a decoder can begin only at a key frame.
    g_object_set(h264_gate_, "drop", open ? FALSE : TRUE, nullptr);
    if (open)
        force_key_frame();
}

void Capture::open_jpeg(bool open)
{
    // No key frame is needed here, as each JPEG stands alone.
    g_object_set(jpeg_gate_, "drop", open ? FALSE : TRUE, nullptr);
}

void Capture::force_key_frame()
{
    // No running time is given, so the encoder acts as soon as it can; TRUE asks for the stream
    // headers along with the key frame.
    gst_element_send_event(encoder_, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
}

GstFlowReturn Capture::on_sample(GstElement *sink, gpointer data)
{
    auto *self = static_cast<Capture *>(data);
    GstSample *sample = gst_app_sink_pull_sample(GST_APP_SINK(sink));
    // There is no sample when the sink is stopping or at the end of the stream.
    if (sample == nullptr)
        return GST_FLOW_OK;
    const char *name = GST_ELEMENT_NAME(sink);
    if (g_str_equal(name, "h264") && self->on_h264)
        self->on_h264(sample);
    else if (g_str_equal(name, "snapshot") && self->on_jpeg)
        self->on_jpeg(sample);
    else if (g_str_equal(name, "mjpeg") && self->on_mjpeg)
        self->on_mjpeg(gst_sample_get_buffer(sample));
    // The sample and its buffer are valid for the callback only through this reference; a receiver
    // that needs them later takes its own or copies the data.
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

gboolean Capture::on_bus(GstBus *, GstMessage *message, gpointer)
{
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR || GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING) {
        GError *e = nullptr;
        gchar *debug = nullptr;
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR)
            gst_message_parse_error(message, &e, &debug);
        else
            gst_message_parse_warning(message, &e, &debug);
        syslog(GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR ? LOG_ERR : LOG_WARNING, "Capture pipeline: %s (%s)",
               e->message, debug != nullptr ? debug : "");
        g_clear_error(&e);
        g_free(debug);
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace camera
