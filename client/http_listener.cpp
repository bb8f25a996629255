// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "mcpt_client/http_listener.h"

#include "mcpt_client/descriptor_limit.h"

#include <arpa/inet.h>
#include <glib-unix.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <strings.h>

namespace mcpt_client {

namespace {
// Connections accepted at one wake-up before the server runs again.
constexpr int kAcceptBurst = 64;

// The text starts as "?", so a family other than IPv4 and IPv6 yields that instead of an empty
// string. INET6_ADDRSTRLEN is the larger of the two text sizes and fits both families.
std::string address_text(const sockaddr *a)
{
    char text[INET6_ADDRSTRLEN] = "?";
    if (a->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(a)->sin_addr, text, sizeof text);
    else if (a->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(a)->sin6_addr, text, sizeof text);
    return text;
}

// Ports are kept in network byte order in a socket address, hence ntohs. Another family gives 0.
int address_port(const sockaddr *a)
{
    if (a->sa_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in *>(a)->sin_port);
    if (a->sa_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 *>(a)->sin6_port);
    return 0;
}

// Asks the socket which local address the client reached, which differs per connection when the
// listener is bound to a wildcard address. Brackets go round an IPv6 address so that its own
// colons cannot be read as the start of the port. If the socket cannot tell, the loopback URL
// without a port stands in.
std::string local_url(int fd)
{
    sockaddr_storage a{};
    socklen_t length = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length) != 0)
        return "http://127.0.0.1";
    const auto *s = reinterpret_cast<const sockaddr *>(&a);
    const bool v6 = s->sa_family == AF_INET6;
    return std::string("http://") + (v6 ? "[" : "") + address_text(s) + (v6 ? "]" : "") + ":" +
           std::to_string(address_port(s));
}

void log_from_server(void *, const char *format, va_list args)
{
    // The server's messages may end in a newline; g_strchomp cuts it off in place, and g_autofree
    // releases the buffer.
    g_autofree gchar *text = g_strdup_vprintf(format, args);
    g_debug("HTTP server: %s", g_strchomp(text));
}

MHD_Result collect_header(void *out, MHD_ValueKind, const char *key, const char *value)
{
    // A header without a value is stored as an empty string. Repeated headers each get an entry,
    // and MHD_YES keeps the iteration going.
    static_cast<std::vector<std::pair<std::string, std::string>> *>(out)->emplace_back(key,
                                                                                       value != nullptr ? value : "");
    return MHD_YES;
}
}  // namespace

// One open connection (the server's socket context).
struct HttpListener::Connection {
    // The server owns this descriptor and closes it. The code here only calls shutdown() on it, so
    // its number cannot be reused while the server still holds it.
    int fd = -1;
    std::string address;   // the client's
    gint64 since = 0;      // when it opened or last replied: its request must be in by the deadline
    bool busy = false;     // a request of it is being answered
    bool closing = false;  // shut down by us, the server closes it at its next run
};

// What is shared between a request and the answer that may come after it has gone.
struct Pending {
    // on_completed clears this, so a handler that replies after the client has gone does not
    // resume a dead connection.
    MHD_Connection *connection = nullptr;  // null once the request has ended
    // suspended is set only when the handler returns without having replied; has_reply marks the
    // first reply, and later ones are ignored.
    bool suspended = false, has_reply = false;
    HttpReply reply;
};

// One request (the server's request context).
struct HttpListener::Request {
    Connection *connection = nullptr;
    // The body grows as pieces arrive and is moved into the HttpRequest by dispatch, so it is not
    // to be read here afterwards.
    std::string method, path, body;
    bool answered = false;  // a reply is queued (refused or answered)
    // Set by dispatch. Once it is there, a further on_access call for this request means it was
    // resumed.
    std::shared_ptr<Pending> pending;
};

const char *HttpRequest::header(const char *name) const
{
    // Header names compare without regard to case, and the first match wins. The returned pointer
    // belongs to the request's own string, so it lasts only as long as that entry.
    for (const auto &h : headers)
        if (strcasecmp(h.first.c_str(), name) == 0)
            return h.second.c_str();
    return nullptr;
}

HttpListener::HttpListener(HttpLimits limits, std::set<std::string> methods, std::string server_name, Handler handler)
    : limits_(limits), methods_(std::move(methods)), server_name_(std::move(server_name)), handler_(std::move(handler))
{
    // Builds the value of the Allow header once, for the 405 replies: a set of GET and POST gives
    // "GET, POST".
    for (const auto &m : methods_)
        allow_ += (allow_.empty() ? "" : ", ") + m;
}

HttpListener::~HttpListener()
{
    *alive_ = false;
    // The event sources go first: each carries a raw pointer to this object and must not fire once
    // it is gone.
    for (guint *source : {&listen_watch_, &daemon_watch_, &run_timer_, &tick_})
        if (*source != 0)
            g_source_remove(*source);
    if (daemon_ != nullptr) {
        // The requests still waiting are answered 503 (the server may not stop with them).
        for (MHD_Connection *c : suspended_)
            MHD_resume_connection(c);
        // The run lets on_access see each resumed request again; with a pending entry but no
        // reply, it queues the 503. Stopping the daemon then ends what is left through
        // on_completed and on_connection, which still need connections_.
        suspended_.clear();
        MHD_run(daemon_);
        MHD_stop_daemon(daemon_);
    }
    // The daemon was started without a listening socket, so this descriptor is ours to close.
    if (listen_fd_ >= 0)
        close(listen_fd_);
}

bool HttpListener::listen(const std::string &host, int port, int *bound_port, std::string *bound, std::string *error)
{
    if (!fit_descriptor_limit(limits_.connections, &limits_.connections, error))
        return false;
    // These follow the descriptor check because it is given a pointer to limits_.connections and
    // may change it. Neither limit may exceed the number of connections.
    limits_.requests = std::min(limits_.requests, limits_.connections);
    limits_.per_address = std::min(limits_.per_address, limits_.connections);
    addrinfo hints{};
    // Only numeric hosts and ports are accepted, so no name lookup can block here.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || found == nullptr) {
        *error = "not an IP address: " + host;
        return false;
    }
    listen_fd_ = socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    // Lets the address be bound again while old connections from an earlier run linger in
    // TIME_WAIT.
    if (listen_fd_ >= 0)
        setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const bool ok =
        listen_fd_ >= 0 && bind(listen_fd_, found->ai_addr, found->ai_addrlen) == 0 && ::listen(listen_fd_, 128) == 0;
    freeaddrinfo(found);
    if (!ok) {
        *error = strerror(errno);
        return false;
    }
    // Port 0 makes the kernel choose a port, so the real one is read back from the socket.
    sockaddr_storage a{};
    socklen_t length = sizeof a;
    getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&a), &length);
    const int got = address_port(reinterpret_cast<sockaddr *>(&a));

    // The daemon has no thread of its own: it works only inside MHD_run, so its callbacks run on
    // the thread that calls run(). Suspension has to be allowed here for dispatch to park requests
    // that are answered later.
    daemon_ = MHD_start_daemon(MHD_USE_NO_LISTEN_SOCKET | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG,
                               0, nullptr, nullptr, &HttpListener::on_access, this, MHD_OPTION_CONNECTION_LIMIT,
                               static_cast<unsigned>(limits_.connections), MHD_OPTION_CONNECTION_TIMEOUT,
                               limits_.request_seconds, MHD_OPTION_CONNECTION_MEMORY_LIMIT, limits_.header_bytes,
                               MHD_OPTION_NOTIFY_COMPLETED, &HttpListener::on_completed, this,
                               MHD_OPTION_NOTIFY_CONNECTION, &HttpListener::on_connection, this,
                               MHD_OPTION_EXTERNAL_LOGGER, &log_from_server, nullptr, MHD_OPTION_END);
    if (daemon_ == nullptr) {
        *error = "the HTTP server did not start";
        return false;
    }
    // This one descriptor becomes readable when any of the server's connections has work, so a
    // single watch covers them all.
    const MHD_DaemonInfo *info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_EPOLL_FD);
    daemon_watch_ = g_unix_fd_add(info->epoll_fd, G_IO_IN, &HttpListener::on_daemon_ready, this);
    listen_watch_ = g_unix_fd_add(listen_fd_, G_IO_IN, &HttpListener::on_listen_ready, this);
    tick_ = g_timeout_add_seconds(1, &HttpListener::on_tick, this);
    if (bound_port != nullptr)
        *bound_port = got;
    *bound = host + ":" + std::to_string(got);
    g_debug("Listening on %s: %d connections, %d requests at once, %u s for a request to arrive", bound->c_str(),
            limits_.connections, limits_.requests, limits_.request_seconds);
    return true;
}

void HttpListener::fatal(const std::string &why)
{
    // Reported once only. The watch is removed because a listening socket that stays readable
    // would wake the loop without end. on_fatal must not destroy this object, as accept_all still
    // uses it after the call.
    if (failed_)
        return;
    failed_ = true;
    if (listen_watch_ != 0)
        g_source_remove(listen_watch_);
    listen_watch_ = 0;
    if (on_fatal)
        on_fatal(why);
}

gboolean HttpListener::on_listen_ready(gint, GIOCondition, gpointer data)
{
    static_cast<HttpListener *>(data)->accept_all();
    return G_SOURCE_CONTINUE;
}

void HttpListener::accept_all()
{
    // After a full burst, connections still in the queue keep the socket readable, so the watch
    // fires again and the main loop gets a turn in between.
    for (int n = 0; n < kAcceptBurst && !failed_; n++) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int fd = accept4(listen_fd_, reinterpret_cast<sockaddr *>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // An empty queue ends the burst. The errors in the next test concern one connection or
            // an interrupted call, so they just use up a turn; any other, such as running out of
            // descriptors, is fatal.
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO || errno == EPERM)
                continue;
            fatal(std::string("cannot accept connections: ") + strerror(errno));
            break;
        }
        const std::string address = address_text(reinterpret_cast<sockaddr *>(&peer));
        // Connections already shut down no longer count against their address, though they stay in
        // the set until the server closes them.
        int from_address = 0;
        for (const Connection *c : connections_)
            from_address += c->address == address && !c->closing ? 1 : 0;
        // When the address is at its own limit, one of its own connections is chosen to go;
        // otherwise the idlest of all is. The run that follows lets the server close it and free
        // the place before the new one is added.
        if (from_address >= limits_.per_address || static_cast<int>(connections_.size()) >= limits_.connections) {
            evict_idlest(from_address >= limits_.per_address ? address : std::string());
            run();
        }
        // The server takes over the descriptor whatever the result, closing it on refusal, so it
        // is not closed here.
        if (MHD_add_connection(daemon_, fd, reinterpret_cast<sockaddr *>(&peer), length) != MHD_YES)
            g_debug("A connection from %s refused: every place is in use", address.c_str());
    }
    run();
}

void HttpListener::evict_idlest(const std::string &address)
{
    // The smallest since has waited longest. Connections with a request being answered are spared,
    // and if all are busy nothing is closed. An empty address matches every client.
    Connection *idlest = nullptr;
    for (Connection *c : connections_)
        if (!c->busy && !c->closing && (address.empty() || c->address == address) &&
            (idlest == nullptr || c->since < idlest->since))
            idlest = c;
    if (idlest == nullptr)
        return;
    idlest->closing = true;
    shutdown(idlest->fd, SHUT_RDWR);
}

gboolean HttpListener::on_daemon_ready(gint, GIOCondition, gpointer data)
{
    static_cast<HttpListener *>(data)->run();
    return G_SOURCE_CONTINUE;
}

gboolean HttpListener::on_run_timer(gpointer data)
{
    auto *self = static_cast<HttpListener *>(data);
    // This source ends when the function returns, so its id is forgotten before run() stores a new
    // one.
    self->run_timer_ = 0;
    self->run();
    return G_SOURCE_REMOVE;
}

void HttpListener::run()
{
    // Callbacks run inside this call and may add or delete connections, so no loop over
    // connections_ may call run(). The old timer is then replaced, since the server's next timeout
    // may have moved.
    MHD_run(daemon_);
    if (run_timer_ != 0)
        g_source_remove(run_timer_);
    run_timer_ = 0;
    MHD_UNSIGNED_LONG_LONG ms = 0;
    // No timer is set when the server has nothing to wait for. The cap of an hour keeps the value
    // within a guint; waking early does no harm.
    if (MHD_get_timeout(daemon_, &ms) == MHD_YES)
        run_timer_ = g_timeout_add(static_cast<guint>(std::min<MHD_UNSIGNED_LONG_LONG>(ms, 3600 * 1000)),
                                   &HttpListener::on_run_timer, this);
}

gboolean HttpListener::on_tick(gpointer data)
{
    // A request that has not arrived whole by its deadline (idle, or trickling in) is cut off.
    auto *self = static_cast<HttpListener *>(data);
    // With request_seconds at 30 and the clock at 131 s, the deadline is 101 s: a connection
    // counting from 100 s is cut, one from 101 s is not. Bytes trickling in do not move since, so
    // they buy no time.
    const gint64 deadline =
        g_get_monotonic_time() - static_cast<gint64>(self->limits_.request_seconds) * G_USEC_PER_SEC;
    bool cut = false;
    for (Connection *c : self->connections_) {
        if (!c->busy && !c->closing && c->since < deadline) {
            c->closing = true;
            shutdown(c->fd, SHUT_RDWR);
            cut = true;
        }
    }
    // Run only after the loop, because the server deletes closed connections from the set being
    // walked.
    if (cut)
        self->run();
    return G_SOURCE_CONTINUE;
}

void HttpListener::on_connection(void *data, MHD_Connection *c, void **context, MHD_ConnectionNotificationCode what)
{
    auto *self = static_cast<HttpListener *>(data);
    if (what == MHD_CONNECTION_NOTIFY_STARTED) {
        // The object is handed to the server as its socket context, where on_access finds it, and
        // it is deleted at the closing notification.
        auto *connection = new Connection;
        connection->fd = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD)->connect_fd;
        const MHD_ConnectionInfo *peer = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        if (peer != nullptr && peer->client_addr != nullptr)
            connection->address = address_text(peer->client_addr);
        connection->since = g_get_monotonic_time();
        self->connections_.insert(connection);
        *context = connection;
    } else if (what == MHD_CONNECTION_NOTIFY_CLOSED) {
        auto *connection = static_cast<Connection *>(*context);
        self->connections_.erase(connection);
        delete connection;
        *context = nullptr;
    }
}

void HttpListener::on_completed(void *data, MHD_Connection *, void **request, MHD_RequestTerminationCode)
{
    auto *self = static_cast<HttpListener *>(data);
    auto *r = static_cast<Request *>(*request);
    if (r == nullptr)
        return;
    // The reply callback may still hold the Pending entry, which outlives the request through its
    // shared pointer.
    if (r->pending)
        r->pending->connection = nullptr;
    // The set is consulted before the pointer is followed. A kept-alive connection then becomes
    // idle and gets a fresh deadline for its next request.
    if (r->connection != nullptr && self->connections_.count(r->connection) != 0) {
        r->connection->busy = false;
        r->connection->since = g_get_monotonic_time();
    }
    delete r;
    *request = nullptr;
}

namespace {
MHD_Result queue(MHD_Connection *c, const HttpReply &reply, const std::string &server_name)
{
    // The body is copied because the reply may be deleted before the server has sent it all.
    MHD_Response *response = MHD_create_response_from_buffer(reply.body.size(), const_cast<char *>(reply.body.data()),
                                                             MHD_RESPMEM_MUST_COPY);
    if (response == nullptr)
        return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_SERVER, server_name.c_str());
    if (!reply.content_type.empty())
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, reply.content_type.c_str());
    for (const auto &h : reply.headers)
        MHD_add_response_header(response, h.first.c_str(), h.second.c_str());
    if (reply.close)
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    const MHD_Result queued = MHD_queue_response(c, static_cast<unsigned>(reply.status), response);
    // Drops only our reference; a queued response is kept by the server until it is sent.
    MHD_destroy_response(response);
    return queued;
}

HttpReply refusal(int status, const char *text)
{
    HttpReply r;
    r.status = status;
    r.body = std::string(text) + "\n";
    // A refused request may have unread body bytes behind it, so the connection is not kept for
    // another.
    r.close = true;
    return r;
}
}  // namespace

MHD_Result HttpListener::on_access(void *data, MHD_Connection *c, const char *url, const char *method, const char *,
                                   const char *upload, size_t *upload_size, void **request)
{
    auto *self = static_cast<HttpListener *>(data);
    auto *r = static_cast<Request *>(*request);
    // The server calls this several times per request: first with the headers alone, then once per
    // piece of body, and with a size of 0 when the body is complete.
    if (r == nullptr) {
        // The headers are in: what they show is refused now, before any body is read.
        r = new Request;
        *request = r;
        r->method = method;
        r->path = url;
        r->connection =
            static_cast<Connection *>(MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT)->socket_context);
        if (self->methods_.count(method) == 0) {
            HttpReply reply = refusal(405, "Method Not Allowed");
            reply.headers.emplace_back("Allow", self->allow_);
            r->answered = true;
            return queue(c, reply, self->server_name_);
        }
        // A body of unstated length (chunked) could only be cut off mid-way, unanswered: it is
        // refused, as no client of the front-ends sends one.
        if (MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING) != nullptr) {
            r->answered = true;
            return queue(c, refusal(411, "Length Required"), self->server_name_);
        }
        // Up to 19 digits the value is at most 9999999999999999999, which fits 64 bits; a longer
        // text is refused unread.
        const char *length = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
        if (length != nullptr &&
            (strlen(length) > 19 || g_ascii_strtoull(length, nullptr, 10) > self->limits_.body_bytes)) {
            r->answered = true;
            return queue(c, refusal(413, "Payload Too Large"), self->server_name_);
        }
        return MHD_YES;
    }
    if (r->answered) {
        *upload_size = 0;  // the rest of a refused body is thrown away
        return MHD_YES;
    }
    if (r->pending) {
        // Resumed: the answer has come, or the listener is going.
        r->answered = true;
        return queue(c, r->pending->has_reply ? r->pending->reply : refusal(503, "Service Unavailable"),
                     self->server_name_);
    }
    if (*upload_size != 0) {
        // With a limit of 1000, 600 bytes held and 400 arriving still pass, 401 do not.
        if (r->body.size() + *upload_size > self->limits_.body_bytes)
            return MHD_NO;  // more than its Content-Length said: closed
        // Setting the size to 0 tells the server that the whole piece was taken.
        r->body.append(upload, *upload_size);
        *upload_size = 0;
        return MHD_YES;
    }
    return self->dispatch(c, r);
}

MHD_Result HttpListener::dispatch(MHD_Connection *c, Request *r)
{
    // Counts requests given to the handler and not yet replied to, including those whose client
    // has left.
    if (in_progress_ >= limits_.requests) {
        HttpReply reply = refusal(503, "Service Unavailable");
        reply.headers.emplace_back("Retry-After", "1");
        r->answered = true;
        return queue(c, reply, server_name_);
    }
    HttpRequest request;
    request.method = r->method;
    request.path = r->path;
    request.body = std::move(r->body);
    MHD_get_connection_values(c, MHD_HEADER_KIND, &collect_header, &request.headers);
    // While busy, the connection is exempt from the deadline and from eviction: the wait is now
    // the handler's.
    if (r->connection != nullptr) {
        request.local_url = local_url(r->connection->fd);
        r->connection->busy = true;
    }
    const MHD_ConnectionInfo *peer = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (peer != nullptr && peer->client_addr != nullptr)
        request.peer = address_text(peer->client_addr);
    auto pending = std::make_shared<Pending>();
    pending->connection = c;
    r->pending = pending;
    in_progress_++;
    std::weak_ptr<bool> alive = alive_;
    // The handler may reply before it returns or later. The callback shares the Pending entry and
    // checks alive before touching this, since it can outlive the listener.
    handler_(request, [this, pending, alive](const HttpReply &reply) {
        if (pending->has_reply || alive.expired())
            return;
        pending->has_reply = true;
        pending->reply = reply;
        // The slot is freed even when the client has gone and there is nothing to resume.
        in_progress_--;
        if (pending->suspended && pending->connection != nullptr) {
            pending->suspended = false;
            suspended_.erase(pending->connection);
            MHD_resume_connection(pending->connection);
            if (run_timer_ != 0)
                g_source_remove(run_timer_);
            // A resumed connection moves on only at the next MHD_run. The zero timer leaves that
            // to the main loop, as the reply may come from inside a run.
            run_timer_ = g_timeout_add(0, &HttpListener::on_run_timer, this);
        }
    });
    // Replied during the call: the answer is queued directly, without suspending.
    if (pending->has_reply) {
        r->answered = true;
        return queue(c, pending->reply, server_name_);
    }
    // Marked only now, after the handler has returned, so an immediate reply never tries to resume
    // a connection that was not suspended. The set lets the destructor find it.
    pending->suspended = true;
    suspended_.insert(c);
    MHD_suspend_connection(c);
    return MHD_YES;
}

}  // namespace mcpt_client
