// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// An HTTP/1.1 server for the front-ends, on libmicrohttpd, run on the thread-default GLib main
// loop (library mcpt_client_mhd). It is built to stay answerable on a LAN that cannot be trusted:
// - what is limited is the requests being answered at once (`requests`), not the connections: a
//   connection that is idle, or whose request is still arriving, holds no place; when the
//   connections reach their limit the one idle the longest is closed for the newcomer (its own
//   address's idlest when that address has `per_address` open, so that one address cannot push
//   out the others' connections);
// - a request must have arrived whole within `request_seconds` of its connection's start (or of the
//   previous reply), however slowly it trickles;
// - a method not allowed (405) and a body too large by its Content-Length (413) are answered as
//   soon as the headers are in, with "Connection: close", and so is a body of unstated length
//   (chunked: 411);
// - the connections stay below the process's descriptor limit (the soft limit is raised towards
//   the hard one when `connections` needs it, and `connections` lowered to what it allows);
// - a listening socket that cannot accept (EMFILE and the like) calls on_fatal: the program ends
//   so that its supervisor starts it again, rather than live on deaf.
#pragma once

#include <glib.h>
#include <microhttpd.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace mcpt_client {

struct HttpLimits {
    int connections = 256;  // open at once (each a descriptor)
    int per_address = 64;   // of them from one client address
    int requests = 64;      // being answered at once; more get 503
    size_t body_bytes = 64 * 1024;
    size_t header_bytes = 16 * 1024;  // the request line and headers of one connection
    unsigned request_seconds = 10;    // for a whole request to arrive, from its connection's start
};

struct HttpRequest {
    std::string method, path, body;
    std::vector<std::pair<std::string, std::string>> headers;  // as they came
    std::string local_url;                                     // "http://ADDRESS:PORT" of the connection's local end
    std::string peer;                                          // the client's address

    // The first header of that name (any case), or null.
    const char *header(const char *name) const;
};

struct HttpReply {
    int status = 200;
    std::string content_type = "text/plain; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    bool close = false;  // "Connection: close" and the connection closed after the reply
};

class HttpListener {
public:
    // handler answers each request through its respond (once, now or later). Only `methods` reach
    // it (the others get 405 with Allow).
    using Respond = std::function<void(const HttpReply &)>;
    using Handler = std::function<void(const HttpRequest &, Respond respond)>;

    HttpListener(HttpLimits limits, std::set<std::string> methods, std::string server_name, Handler handler);
    ~HttpListener();
    HttpListener(const HttpListener &) = delete;
    HttpListener &operator=(const HttpListener &) = delete;

    // Listens on host:port (an IP address; port 0: any free one). True with the port really bound
    // in *bound_port and "HOST:PORT" in *bound, or false and *error.
    bool listen(const std::string &host, int port, int *bound_port, std::string *bound, std::string *error);

    // Called (once) when the listening socket can no longer accept, with the reason.
    std::function<void(const std::string &)> on_fatal;

    // The limits in force (connections lowered to the descriptor limit by listen()).
    const HttpLimits &limits() const { return limits_; }
    int open_connections() const { return static_cast<int>(connections_.size()); }

    struct Connection;
    struct Request;

private:
    static gboolean on_listen_ready(gint fd, GIOCondition, gpointer self);
    static gboolean on_daemon_ready(gint fd, GIOCondition, gpointer self);
    static gboolean on_run_timer(gpointer self);
    static gboolean on_tick(gpointer self);
    static MHD_Result on_access(void *self, MHD_Connection *c, const char *url, const char *method, const char *version,
                                const char *upload, size_t *upload_size, void **request);
    static void on_completed(void *self, MHD_Connection *c, void **request, MHD_RequestTerminationCode why);
    static void on_connection(void *self, MHD_Connection *c, void **context, MHD_ConnectionNotificationCode what);

    void accept_all();
    void run();
    void evict_idlest(const std::string &address);
    MHD_Result dispatch(MHD_Connection *c, Request *r);
    void fatal(const std::string &why);

    HttpLimits limits_;
    std::set<std::string> methods_;
    std::string allow_, server_name_;
    Handler handler_;
    MHD_Daemon *daemon_ = nullptr;
    int listen_fd_ = -1;
    guint listen_watch_ = 0, daemon_watch_ = 0, run_timer_ = 0, tick_ = 0;
    int in_progress_ = 0;
    bool failed_ = false;
    std::set<Connection *> connections_;
    std::set<MHD_Connection *> suspended_;  // waiting for their answer
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace mcpt_client
