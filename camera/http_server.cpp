// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "http_server.h"

#include <gio/gunixsocketaddress.h>
#include <grp.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace camera {

namespace {
constexpr gint64 KEEP_OPEN_US = 3000000;      // the JPEG encoder runs on this long after a snapshot
constexpr gint64 SNAPSHOT_WAIT_US = 3000000;  // a snapshot without a frame in this time: 503
constexpr size_t MAX_QUEUED = 1024 * 1024;    // a viewer with more unwritten skips frames

// on_request() calls this before it looks at method or path, so its error answers carry these
// headers too. no-store keeps caches from handing out an old picture.
void harden(SoupServerMessage *msg)
{
    SoupMessageHeaders *h = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(h, "Cache-Control", "no-store");
    soup_message_headers_replace(h, "X-Content-Type-Options", "nosniff");
}

void answer(SoupServerMessage *msg, guint status, const char *text)
{
    soup_server_message_set_status(msg, status, nullptr);
    soup_server_message_set_response(msg, "text/plain; charset=utf-8", SOUP_MEMORY_COPY, text, std::strlen(text));
}

// Carries one output across threads. It owns a reference to bytes, which the main loop's function
// drops before it deletes the struct.
struct Arrival {
    HttpServer *server;
    GBytes *bytes;
    bool jpeg;
};
}  // namespace

HttpServer::HttpServer(Capture &capture, std::map<std::string, std::string> users, const std::string &realm,
                       int framerate)
    : capture_(capture), users_(std::move(users)), framerate_(framerate),
      server_(SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, "server-header", "mcpt-camera", nullptr)))
{
    auth_ = soup_auth_domain_digest_new("realm", realm.c_str(), nullptr);
    soup_auth_domain_digest_set_auth_callback(auth_, on_digest, this, nullptr);
    soup_auth_domain_set_filter(auth_, needs_login, this, nullptr);
    // The domain covers every path; needs_login() then exempts the socket file's connections.
    soup_auth_domain_add_path(auth_, "/");
    soup_server_add_auth_domain(server_, auth_);
    soup_server_add_handler(server_, nullptr, on_request, this, nullptr);
    // Four times a second is how often late snapshots are looked for, so a 503 comes up to about a
    // quarter of a second after SNAPSHOT_WAIT_US.
    tick_ = g_timeout_add(250, on_tick, this);

    // From the pipeline's threads to the main loop, where the connections live.
    auto hand_over = [this](GstBuffer *buffer, bool jpeg) {
        GstMapInfo map;
        if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
            return;
        // The bytes are copied, because the mapped memory may not be used after the unmap below.
        auto *a = new Arrival{this, g_bytes_new(map.data, map.size), jpeg};
        gst_buffer_unmap(buffer, &map);
        // viewers_, waiting_ and the gate's state have no lock: they are touched on the main loop
        // only, and this call is what brings the data there. Pieces must also arrive in the order
        // they were made, or the multipart stream breaks.
        g_main_context_invoke(
            nullptr,
            [](gpointer data) -> gboolean {
                auto *arrival = static_cast<Arrival *>(data);
                if (arrival->jpeg)
                    arrival->server->jpeg_arrived(arrival->bytes);
                else
                    arrival->server->piece_arrived(arrival->bytes);
                g_bytes_unref(arrival->bytes);
                delete arrival;
                return G_SOURCE_REMOVE;
            },
            a);
    };
    capture_.on_jpeg = [hand_over](GstSample *s) { hand_over(gst_sample_get_buffer(s), true); };
    capture_.on_mjpeg = [hand_over](GstBuffer *b) { hand_over(b, false); };
}

HttpServer::~HttpServer()
{
    capture_.on_jpeg = nullptr;
    capture_.on_mjpeg = nullptr;
    g_source_remove(tick_);
    // The handlers go first, so that ending the connections below does not call on_gone(), which
    // would change these lists and the gate during destruction.
    for (Viewer &v : viewers_)
        g_signal_handlers_disconnect_by_data(v.msg, this);
    for (auto [m, since] : waiting_)
        g_signal_handlers_disconnect_by_data(m, this);
    soup_server_disconnect(server_);
    if (last_jpeg_ != nullptr)
        g_bytes_unref(last_jpeg_);
    g_object_unref(auth_);
    g_object_unref(server_);
}

bool HttpServer::listen(const std::string &host, int port, std::string *bound, std::string *error)
{
    // Takes numeric addresses only; a host name is refused, not resolved.
    GInetAddress *address = g_inet_address_new_from_string(host.c_str());
    if (address == nullptr) {
        *error = "not an IP address: " + host;
        return false;
    }
    GSocketAddress *wanted = g_inet_socket_address_new(address, static_cast<guint16>(port));
    g_object_unref(address);
    GError *e = nullptr;
    const bool ok = soup_server_listen(server_, wanted, static_cast<SoupServerListenOptions>(0), &e) != FALSE;
    g_object_unref(wanted);
    if (!ok) {
        *error = e->message;
        g_error_free(e);
        return false;
    }
    // With port 0 the system picks a free port. The server's own URIs tell which, and *bound
    // reports it to the caller.
    int bound_port = port;
    GSList *uris = soup_server_get_uris(server_);
    for (GSList *u = uris; u != nullptr; u = u->next)
        if (g_strcmp0(g_uri_get_scheme(static_cast<GUri *>(u->data)), "http") == 0 &&
            g_uri_get_port(static_cast<GUri *>(u->data)) > 0)
            bound_port = g_uri_get_port(static_cast<GUri *>(u->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    *bound = host + ":" + std::to_string(bound_port);
    return true;
}

bool HttpServer::listen_local(const std::string &path, const std::string &group, std::string *error)
{
    // The group is looked up before anything else, so a wrong name fails while an existing socket
    // file is still in place.
    const struct group *g = group.empty() ? nullptr : getgrnam(group.c_str());
    if (!group.empty() && g == nullptr) {
        *error = path + ": no group " + group;
        return false;
    }
    GError *e = nullptr;
    GSocket *socket = g_socket_new(G_SOCKET_FAMILY_UNIX, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, &e);
    GSocketAddress *address = g_unix_socket_address_new(path.c_str());
    // A file left by an earlier run would make the bind fail with the address in use.
    unlink(path.c_str());
    // The file is made with no access for others; the group may connect.
    const mode_t old = umask(0117);
    // The bind creates the file, with mode 0777 less 0117, that is 0660: owner and group may read
    // and write, which connecting requires. The steps stop at the first that fails, with the
    // reason in e.
    bool ok = socket != nullptr && g_socket_bind(socket, address, FALSE, &e) && g_socket_listen(socket, &e);
    // The umask belongs to the whole process, so it is put back at once, whether the bind
    // succeeded or not.
    umask(old);
    // A uid of -1 leaves the owner as it is and changes only the group.
    if (ok && g != nullptr && chown(path.c_str(), static_cast<uid_t>(-1), g->gr_gid) != 0) {
        *error = path + ": cannot give it to the group " + group + ": " + g_strerror(errno);
        g_object_unref(address);
        g_object_unref(socket);
        return false;
    }
    ok = ok && soup_server_listen_socket(server_, socket, static_cast<SoupServerListenOptions>(0), &e);
    g_object_unref(address);
    if (socket != nullptr)
        g_object_unref(socket);
    if (!ok) {
        *error = path + ": " + (e != nullptr ? e->message : "cannot listen");
        g_clear_error(&e);
        return false;
    }
    return true;
}

// Gives libsoup the digest hash of user, realm and password to compare with the client's answer.
// An unknown user gets null, which refuses the login. The returned string is freed by libsoup.
char *HttpServer::on_digest(SoupAuthDomain *domain, SoupServerMessage *, const char *user, gpointer data)
{
    auto *self = static_cast<HttpServer *>(data);
    auto it = self->users_.find(user);
    if (it == self->users_.end())
        return nullptr;
    return soup_auth_domain_digest_encode_password(user, soup_auth_domain_get_realm(domain), it->second.c_str());
}

// Every request on the network logs in; one on the socket file does not.
gboolean HttpServer::needs_login(SoupAuthDomain *, SoupServerMessage *msg, gpointer)
{
    // A connection whose local address is not known has to log in as well.
    GSocketAddress *local = soup_server_message_get_local_address(msg);
    return local != nullptr && G_IS_UNIX_SOCKET_ADDRESS(local) ? FALSE : TRUE;
}

void HttpServer::on_request(SoupServer *, SoupServerMessage *msg, const char *path, GHashTable *, gpointer data)
{
    auto *self = static_cast<HttpServer *>(data);
    harden(msg);
    const char *method = soup_server_message_get_method(msg);
    // HEAD takes the same path as GET, so it gets the same status and headers.
    if (std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0) {
        answer(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, "use GET\n");
        return;
    }
    if (std::strcmp(path, "/snapshot.jpg") == 0)
        self->snapshot(msg);
    else if (std::strcmp(path, "/mjpeg") == 0)
        self->stream(msg);
    else
        answer(msg, SOUP_STATUS_NOT_FOUND, "no such page: /snapshot.jpg and /mjpeg are served\n");
}

// Answers at once from last_jpeg_ if that is recent enough. Otherwise the message is parked in
// waiting_ until jpeg_arrived() answers it with the next picture, on_tick() gives up on it, or the
// client goes away.
void HttpServer::snapshot(SoupServerMessage *msg)
{
    const gint64 now = g_get_monotonic_time();
    // Set for both outcomes, since update_gate() measures KEEP_OPEN_US from here: a client that
    // asks every second finds the encoder still running.
    last_request_us_ = now;
    // A frame of the last period is as new as the next would be.
    if (last_jpeg_ != nullptr && gate_open_ && now - last_jpeg_us_ < 1000000 / framerate_) {
        // At 15 frames per second, a picture up to 66666 microseconds old is served here.
        soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
        soup_server_message_set_response(msg, "image/jpeg", SOUP_MEMORY_COPY,
                                         static_cast<const char *>(g_bytes_get_data(last_jpeg_, nullptr)),
                                         g_bytes_get_size(last_jpeg_));
        return;
    }
    // Without the pause libsoup would send the response as soon as the handler returns, with no
    // picture in it.
    soup_server_message_pause(msg);
    g_signal_connect(msg, "finished", G_CALLBACK(on_gone), this);
    waiting_.push_back({msg, now});
    // Opens the gate if it was closed; otherwise no JPEG would come to answer this request.
    update_gate();
}

void HttpServer::stream(SoupServerMessage *msg)
{
    // The limit is checked before the headers are set up, so a refused client gets a plain 503.
    // HEAD requests are refused at the limit too.
    if (viewers_.size() >= MAX_STREAMS) {
        answer(msg, SOUP_STATUS_SERVICE_UNAVAILABLE, "too many streams\n");
        return;
    }
    soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
    SoupMessageHeaders *h = soup_server_message_get_response_headers(msg);
    // The stream has no known length, so it is sent in chunks as pieces come in.
    soup_message_headers_set_encoding(h, SOUP_ENCODING_CHUNKED);
    soup_message_headers_set_content_type(
        h, (std::string("multipart/x-mixed-replace;boundary=") + Capture::BOUNDARY).c_str(), nullptr);
    // HEAD ends with the headers: it takes no place in viewers_ and does not keep the encoder
    // running.
    if (std::strcmp(soup_server_message_get_method(msg), "HEAD") == 0)
        return;
    // Otherwise the body would keep each chunk after it is written, and memory would grow for as
    // long as the viewer watches.
    soup_message_body_set_accumulate(soup_server_message_get_response_body(msg), FALSE);
    g_signal_connect(msg, "wrote-body-data", G_CALLBACK(on_wrote), this);
    g_signal_connect(msg, "finished", G_CALLBACK(on_gone), this);
    g_signal_connect(msg, "disconnected", G_CALLBACK(on_gone), this);
    viewers_.push_back(Viewer{msg});
    update_gate();
}

void HttpServer::jpeg_arrived(GBytes *jpeg)
{
    if (last_jpeg_ != nullptr)
        g_bytes_unref(last_jpeg_);
    // The caller drops its reference after this call, so a separate one is taken for later
    // snapshots.
    last_jpeg_ = g_bytes_ref(jpeg);
    last_jpeg_us_ = g_get_monotonic_time();
    std::vector<std::pair<SoupServerMessage *, gint64>> answered;
    // One picture answers all who wait. The list is emptied first, so update_gate() no longer
    // counts these requests.
    answered.swap(waiting_);
    for (auto [m, since] : answered) {
        // The request is no longer in waiting_, so on_gone() has nothing left to do when it
        // finishes.
        g_signal_handlers_disconnect_by_data(m, this);
        soup_server_message_set_status(m, SOUP_STATUS_OK, nullptr);
        soup_server_message_set_response(m, "image/jpeg", SOUP_MEMORY_COPY,
                                         static_cast<const char *>(g_bytes_get_data(jpeg, nullptr)),
                                         g_bytes_get_size(jpeg));
        soup_server_message_unpause(m);
    }
}

// A piece of multipartmux's stream: a frame's boundary and headers, its JPEG, or the line after it.
// Each viewer takes a frame whole or not at all.
void HttpServer::piece_arrived(GBytes *piece)
{
    gsize size = 0;
    const char *data = static_cast<const char *>(g_bytes_get_data(piece, &size));
    const std::string start = std::string("--") + Capture::BOUNDARY;
    const std::string_view text(data, size);
    // The boundary may come with or without the line break that ends the part before it. A piece
    // shorter than the boundary is no problem, as substr() stops at its end.
    const bool frame_starts =
        text.substr(0, start.size()) == start || text.substr(0, start.size() + 2) == "\r\n" + start;
    for (Viewer &v : viewers_) {
        if (frame_starts)
            v.taking = v.queued < MAX_QUEUED;
        if (!v.taking)
            continue;
        // The limit is tested only where a frame starts, so the backlog may pass it by one frame:
        // with 1000000 bytes queued, a frame of 200000 is still taken, and the next is skipped
        // unless the backlog has fallen below 1048576 by then.
        v.queued += size;
        soup_message_body_append_bytes(soup_server_message_get_response_body(v.msg), piece);
        // A chunked response pauses itself when it runs out of data, so each new piece has to wake
        // it.
        soup_server_message_unpause(v.msg);
    }
}

// Lowers the backlog that piece_arrived() raises, which lets a viewer who has caught up take
// frames again. The std::min keeps the unsigned count from wrapping below zero: 500 queued less
// 700 written gives 0.
void HttpServer::on_wrote(SoupServerMessage *msg, guint size, gpointer data)
{
    auto *self = static_cast<HttpServer *>(data);
    for (Viewer &v : self->viewers_)
        if (v.msg == msg)
            v.queued -= std::min<size_t>(v.queued, size);
}

// Serves streams and waiting snapshots alike; the message is removed from whichever list holds it.
void HttpServer::on_gone(SoupServerMessage *msg, gpointer data)
{
    auto *self = static_cast<HttpServer *>(data);
    // A stream connects this function to two signals; disconnecting here keeps it from running
    // again for the same message.
    g_signal_handlers_disconnect_by_data(msg, self);
    self->viewers_.erase(
        std::remove_if(self->viewers_.begin(), self->viewers_.end(), [msg](const Viewer &v) { return v.msg == msg; }),
        self->viewers_.end());
    self->forget(msg);
    self->update_gate();
}

gboolean HttpServer::on_tick(gpointer data)
{
    auto *self = static_cast<HttpServer *>(data);
    const gint64 now = g_get_monotonic_time();
    // The late ones are collected first, because forget() erases from waiting_ and would upset a
    // loop over it.
    std::vector<SoupServerMessage *> late;
    for (auto [m, since] : self->waiting_)
        if (now - since > SNAPSHOT_WAIT_US)
            late.push_back(m);
    for (SoupServerMessage *m : late) {
        // Taken off the list before the answer, so a JPEG that arrives later does not answer the
        // same message twice.
        g_signal_handlers_disconnect_by_data(m, self);
        self->forget(m);
        answer(m, SOUP_STATUS_SERVICE_UNAVAILABLE, "no frame from the camera\n");
        soup_server_message_unpause(m);
    }
    // When the last snapshot's time runs out no other event follows, so it is this call that
    // closes the gate.
    self->update_gate();
    return G_SOURCE_CONTINUE;
}

// Does nothing for a message that is not waiting, as when on_gone() passes a stream's.
void HttpServer::forget(SoupServerMessage *msg)
{
    waiting_.erase(std::remove_if(waiting_.begin(), waiting_.end(), [msg](const auto &w) { return w.first == msg; }),
                   waiting_.end());
}

// Works the gate out anew from the lists and the clock, so it can be called after any change. It
// has to follow the change, or the gate would reflect the old state.
void HttpServer::update_gate()
{
    const bool open =
        !viewers_.empty() || !waiting_.empty() || g_get_monotonic_time() - last_request_us_ < KEEP_OPEN_US;
    // The valve is set only when the answer changes, not on each tick.
    if (open != gate_open_)
        capture_.open_jpeg(open);
    gate_open_ = open;
}

}  // namespace camera
