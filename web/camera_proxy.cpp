// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "camera_proxy.h"

#include <gio/gunixsocketaddress.h>

#include <cstring>

namespace web {

// One picture or stream on its way from the camera to a page: read from the camera in pieces, each
// appended to the page's answer; reading waits while the page has too much unwritten.
struct CameraProxy::Pass {
    // The Pass owns one reference to each message, and the destructor gives both back.
    SoupServerMessage *page;
    SoupMessage *camera;
    // Null until on_sent has the camera's answer, and for good when the camera could not be
    // reached.
    GInputStream *body = nullptr;
    GCancellable *cancel = g_cancellable_new();
    // Bytes appended to the page's answer that on_wrote has not yet seen written.
    size_t queued = 0;
    // reading is true while a send or a read is under way, whose callback will use this Pass; done
    // is set once the page's answer has ended. The Pass may be deleted only when done is true and
    // reading is false: on_page_gone does it when nothing is under way, otherwise on_sent or
    // on_read does.
    bool reading = false, done = false;

    ~Pass()
    {
        // The handlers carry this pointer and the page may outlive the Pass, so they go first.
        g_signal_handlers_disconnect_by_data(page, this);
        g_object_unref(page);
        g_object_unref(camera);
        if (body != nullptr)
            g_object_unref(body);
        g_object_unref(cancel);
    }

    // The page's answer has ended (written out, or the page went): the camera's is dropped.
    static void on_page_gone(SoupServerMessage *, gpointer data)
    {
        auto *p = static_cast<Pass *>(data);
        p->done = true;
        // Cancelling does not end the operation on the spot: its callback still comes, and needs
        // the Pass until then.
        g_cancellable_cancel(p->cancel);
        if (!p->reading)
            delete p;
    }

    static void on_wrote(SoupServerMessage *, guint size, gpointer data)
    {
        auto *p = static_cast<Pass *>(data);
        // The subtraction is capped so that the unsigned count cannot wrap: 100 queued and 130
        // written leave 0.
        p->queued -= std::min<size_t>(p->queued, size);
        // Takes up the reading that on_read left off at the limit, unless a read is already under
        // way.
        if (!p->reading && !p->done && p->body != nullptr && p->queued < MAX_QUEUED)
            p->read();
    }

    void fail(guint status, const char *text)
    {
        soup_server_message_set_status(page, status, nullptr);
        soup_server_message_set_response(page, "text/plain; charset=utf-8", SOUP_MEMORY_COPY, text, std::strlen(text));
        // The page has been paused since on_request, and without this the answer would not go out.
        // The Pass lives on until the page's "finished" signal.
        soup_server_message_unpause(page);
    }

    static void on_sent(GObject *session, GAsyncResult *result, gpointer data)
    {
        auto *p = static_cast<Pass *>(data);
        p->reading = false;
        GError *e = nullptr;
        // The result is collected even when the page has gone, so that a stream that did arrive is
        // released by the destructor.
        p->body = soup_session_send_finish(SOUP_SESSION(session), result, &e);
        if (p->done) {
            g_clear_error(&e);
            delete p;
            return;
        }
        if (p->body == nullptr) {
            p->fail(SOUP_STATUS_SERVICE_UNAVAILABLE, "the camera is not reachable\n");
            g_clear_error(&e);
            return;
        }
        const guint status = soup_message_get_status(p->camera);
        soup_server_message_set_status(p->page, status, nullptr);
        SoupMessageHeaders *h = soup_server_message_get_response_headers(p->page);
        const char *type = soup_message_headers_get_one(soup_message_get_response_headers(p->camera), "Content-Type");
        if (type != nullptr)
            soup_message_headers_replace(h, "Content-Type", type);
        // The camera's length is not passed on and a stream has none, so the page's answer goes
        // out in chunks. The page is still paused here, so its headers leave only after they are
        // complete.
        soup_message_headers_set_encoding(h, SOUP_ENCODING_CHUNKED);
        // Pieces are dropped once written; otherwise an endless stream would pile up in memory.
        soup_message_body_set_accumulate(soup_server_message_get_response_body(p->page), FALSE);
        p->read();
    }

    void read()
    {
        // A GInputStream allows one operation at a time, so callers make sure that reading is
        // false.
        reading = true;
        g_input_stream_read_bytes_async(body, 64 * 1024, G_PRIORITY_DEFAULT, cancel, on_read, this);
    }

    static void on_read(GObject *stream, GAsyncResult *result, gpointer data)
    {
        auto *p = static_cast<Pass *>(data);
        p->reading = false;
        GBytes *bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(stream), result, nullptr);
        // A read can still deliver bytes although the page has gone; they are released with the
        // Pass.
        if (p->done) {
            if (bytes != nullptr)
                g_bytes_unref(bytes);
            delete p;
            return;
        }
        SoupMessageBody *out = soup_server_message_get_response_body(p->page);
        if (bytes == nullptr || g_bytes_get_size(bytes) == 0) {
            soup_message_body_complete(out);  // the camera's answer ended (or broke): so does the page's
        } else {
            p->queued += g_bytes_get_size(bytes);
            soup_message_body_append_bytes(out, bytes);
            // The limit is checked before a read, not after: with 1048575 bytes queued another
            // 65536 may still come, 1114111 in all.
            if (p->queued < MAX_QUEUED)
                p->read();
        }
        if (bytes != nullptr)
            g_bytes_unref(bytes);
        // libsoup pauses a chunked answer when it runs out of pieces, so each new piece, and the
        // end, has to wake it.
        soup_server_message_unpause(p->page);
    }
};

CameraProxy::CameraProxy(std::string socket_path) : socket_path_(std::move(socket_path))
{
    // Without a path session_ stays null, which on_request answers with 404.
    if (socket_path_.empty())
        return;
    GSocketAddress *address = g_unix_socket_address_new(socket_path_.c_str());
    // Every connection goes to the socket file, whatever host the URL names. A timeout of 0 means
    // none, so a quiet stream is not cut off.
    session_ = SOUP_SESSION(g_object_new(SOUP_TYPE_SESSION, "remote-connectable", address, "timeout", 0u, nullptr));
    g_object_unref(address);
}

CameraProxy::~CameraProxy()
{
    if (session_ != nullptr) {
        soup_session_abort(session_);
        g_object_unref(session_);
    }
}

void CameraProxy::attach(SoupServer *server)
{
    // The server keeps a bare pointer to this object, which must therefore outlive the handlers.
    soup_server_add_handler(server, "/camera.jpg", on_request, this, nullptr);
    soup_server_add_handler(server, "/camera.mjpeg", on_request, this, nullptr);
}

void CameraProxy::on_request(SoupServer *, SoupServerMessage *msg, const char *path, GHashTable *, gpointer data)
{
    auto *self = static_cast<CameraProxy *>(data);
    if (soup_server_message_get_status(msg) != 0)
        return;  // refused when its headers came
    const char *text = nullptr;
    if (std::strcmp(soup_server_message_get_method(msg), "GET") != 0)
        text = "use GET\n";
    else if (self->session_ == nullptr)
        text = "no camera: [Camera] LocalSocket is not set\n";
    if (text != nullptr) {
        const bool get = std::strcmp(soup_server_message_get_method(msg), "GET") == 0;
        // A GET has a text only when there is no session, hence 404; any other method gets 405,
        // camera or not.
        soup_server_message_set_status(msg, get ? SOUP_STATUS_NOT_FOUND : SOUP_STATUS_METHOD_NOT_ALLOWED, nullptr);
        soup_server_message_set_response(msg, "text/plain; charset=utf-8", SOUP_MEMORY_COPY, text, std::strlen(text));
        return;
    }
    const char *upstream =
        std::strcmp(path, "/camera.jpg") == 0 ? "http://localhost/snapshot.jpg" : "http://localhost/mjpeg";
    auto *p = new Pass{SOUP_SERVER_MESSAGE(g_object_ref(msg)), soup_message_new("GET", upstream)};
    g_signal_connect(msg, "finished", G_CALLBACK(Pass::on_page_gone), p);
    g_signal_connect(msg, "wrote-body-data", G_CALLBACK(Pass::on_wrote), p);
    // Holds the answer back after this handler returns, until on_read or fail has something to
    // send.
    soup_server_message_pause(msg);
    // Set before the send, so that a page that goes meanwhile leaves the deleting to on_sent.
    p->reading = true;
    soup_session_send_async(self->session_, p->camera, G_PRIORITY_DEFAULT, p->cancel, Pass::on_sent, p);
}

}  // namespace web
