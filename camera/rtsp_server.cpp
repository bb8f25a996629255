// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "rtsp_server.h"

#include <gst/app/gstappsrc.h>
#include <syslog.h>

namespace camera {

namespace {
// The same role name goes into each user's token and into the factory's permissions; if the two
// differed, a correct login would still be refused the stream.
constexpr const char ROLE[] = "viewer";
// The media: the capture pipeline's H.264 access units, stamped as they come, paid into RTP. The
// feed drops the oldest when the media falls behind rather than delaying the picture.
constexpr const char LAUNCH[] =
    "( appsrc name=feed is-live=true format=time do-timestamp=true min-latency=0 max-buffers=8 leaky-type=downstream "
    "caps=video/x-h264,stream-format=byte-stream,alignment=au ! h264parse "
    "! rtph264pay name=pay0 pt=96 config-interval=-1 aggregate-mode=zero-latency )";
}  // namespace

// Sets up login, then the one shared media, then the hook that brings frames in. Frames go from
// the capture's on_h264 callback to every appsrc in feeds_, which on_media_configure fills and
// on_media_unprepared empties.
RtspServer::RtspServer(Capture &capture, const std::map<std::string, std::string> &users, const std::string &realm)
    : capture_(capture), server_(gst_rtsp_server_new())
{
    GstRTSPAuth *auth = gst_rtsp_auth_new();
    gst_rtsp_auth_set_supported_methods(auth, GST_RTSP_AUTH_DIGEST);
    gst_rtsp_auth_set_realm(auth, realm.c_str());
    for (const auto &[user, password] : users) {
        GstRTSPToken *token = gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING, ROLE, nullptr);
        gst_rtsp_auth_add_digest(auth, user.c_str(), password.c_str(), token);
        // The auth object keeps its own reference to the token, so the local one is dropped.
        gst_rtsp_token_unref(token);
    }
    gst_rtsp_server_set_auth(server_, auth);
    g_object_unref(auth);

    GstRTSPMediaFactory *factory = gst_rtsp_media_factory_new();
    gst_rtsp_media_factory_set_launch(factory, LAUNCH);
    gst_rtsp_media_factory_set_shared(factory, TRUE);
    // Access lets a user reach the mount point and construct lets the request build the media; a
    // viewer needs both, as the first one to arrive causes the media to be made.
    gst_rtsp_media_factory_add_role(factory, ROLE, GST_RTSP_PERM_MEDIA_FACTORY_ACCESS, G_TYPE_BOOLEAN, TRUE,
                                    GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT, G_TYPE_BOOLEAN, TRUE, nullptr);
    g_signal_connect(factory, "media-configure", G_CALLBACK(on_media_configure), this);
    GstRTSPMountPoints *mounts = gst_rtsp_server_get_mount_points(server_);
    // The mount points take over the factory's reference, so only mounts is released below.
    gst_rtsp_mount_points_add_factory(mounts, PATH, factory);
    g_object_unref(mounts);
    g_signal_connect(server_, "client-connected", G_CALLBACK(on_client), this);
    capture_.on_h264 = [this](GstSample *s) { on_h264(s); };
}

RtspServer::~RtspServer()
{
    // The callback captures this, and the capture outlives the server in main, so it is cleared
    // first.
    capture_.on_h264 = nullptr;
    // source_ stays 0 until listen succeeds, and 0 is not a valid GLib source id.
    if (source_ != 0)
        g_source_remove(source_);
    std::lock_guard<std::mutex> hold(lock_);
    for (auto &[media, feed] : feeds_) {
        // Without this, a media unprepared while the server is released would call
        // on_media_unprepared, which takes the lock this destructor still holds.
        g_signal_handlers_disconnect_by_data(media, this);
        gst_object_unref(feed);
    }
    feeds_.clear();
    g_object_unref(server_);
}

bool RtspServer::listen(const std::string &host, int port, std::string *bound, std::string *error)
{
    gst_rtsp_server_set_address(server_, host.c_str());
    gst_rtsp_server_set_service(server_, std::to_string(port).c_str());
    GError *e = nullptr;
    // Creating the source binds the socket, so an address in use is reported here. Connections are
    // accepted once the default main context runs.
    GSource *source = gst_rtsp_server_create_source(server_, nullptr, &e);
    if (source == nullptr) {
        *error = e != nullptr ? e->message : "cannot listen";
        g_clear_error(&e);
        return false;
    }
    // The context holds its own reference after attaching; the id is kept for the destructor to
    // remove the source.
    source_ = g_source_attach(source, nullptr);
    g_source_unref(source);
    *bound = host + ":" + std::to_string(gst_rtsp_server_get_bound_port(server_));
    return true;
}

void RtspServer::on_media_configure(GstRTSPMediaFactory *, GstRTSPMedia *media, gpointer data)
{
    auto *self = static_cast<RtspServer *>(data);
    GstElement *element = gst_rtsp_media_get_element(media);
    // The lookup returns a new reference. It is kept in feeds_ and released by on_media_unprepared
    // or the destructor.
    GstElement *feed = gst_bin_get_by_name_recurse_up(GST_BIN(element), "feed");
    gst_object_unref(element);
    g_signal_connect(media, "unprepared", G_CALLBACK(on_media_unprepared), self);
    // The frames queued while the media was paused may have lost their key frame to the feed's
    // limit: the picture starts from a fresh one when the media plays.
    g_signal_connect_swapped(media, "new-state", G_CALLBACK(+[](RtspServer *server, gint state) {
                                 // new-state is emitted for other states too, so they are filtered
                                 // out here.
                                 if (state == GST_STATE_PLAYING)
                                     server->capture_.force_key_frame();
                             }),
                             self);
    {
        // The inner block frees the lock before the capture is called. The feed is registered
        // before the gate opens, so the first frame already has a destination.
        std::lock_guard<std::mutex> hold(self->lock_);
        self->feeds_[media] = feed;
    }
    self->capture_.open_h264(true);
}

void RtspServer::on_media_unprepared(GstRTSPMedia *media, gpointer data)
{
    auto *self = static_cast<RtspServer *>(data);
    // Both handlers were connected with self as data, so this one call removes new-state as well
    // as unprepared.
    g_signal_handlers_disconnect_by_data(media, self);
    std::lock_guard<std::mutex> hold(self->lock_);
    auto it = self->feeds_.find(media);
    if (it != self->feeds_.end()) {
        gst_object_unref(it->second);
        self->feeds_.erase(it);
    }
    // With another media still in the map, the encoder must keep running; only the last one to go
    // closes the gate.
    if (self->feeds_.empty())
        self->capture_.open_h264(false);
}

void RtspServer::on_client(GstRTSPServer *, GstRTSPClient *client, gpointer data)
{
    // A viewer joining the shared media would wait for the next key frame: it gets one now.
    g_signal_connect_swapped(client, "play-request",
                             G_CALLBACK(+[](RtspServer *self) { self->capture_.force_key_frame(); }), data);
}

void RtspServer::on_h264(GstSample *sample)
{
    // Keeps a feed from being removed and unreferenced while a frame is pushed into it.
    std::lock_guard<std::mutex> hold(lock_);
    for (auto &[media, feed] : feeds_) {
        // The media stamps the frame with its own clock.
        GstBuffer *frame = gst_buffer_copy(gst_sample_get_buffer(sample));
        // The copy has its own metadata, so clearing the stamps leaves the sample's buffer as it
        // was for the next feed. With no stamps set, the appsrc's do-timestamp supplies them.
        GST_BUFFER_PTS(frame) = GST_BUFFER_DTS(frame) = GST_BUFFER_DURATION(frame) = GST_CLOCK_TIME_NONE;
        // The push takes ownership of the copy, so there is no unref here.
        gst_app_src_push_buffer(GST_APP_SRC(feed), frame);
    }
}

}  // namespace camera
