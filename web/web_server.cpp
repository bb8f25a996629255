// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "web_server.h"

#include "mcpt_client/soup_listen.h"

#include <json-glib/json-glib.h>
#include <syslog.h>

#include <cstring>
#include <memory>

#include "socket_message.h"

namespace web {

// A drive refused because a stop latched it (the page shows who or what stopped).
const char LATCHED[] = "Latched";

namespace {
// A page sends a drive or heartbeat every 100 ms; this many in a second is a flood.
constexpr int MAX_SOCKET_MESSAGES_PER_SECOND = 200;

// The page's files and their types; nothing else is served.
const std::map<std::string, const char *> &page_files()
{
    static const std::map<std::string, const char *> files = {
        {"index.html", "text/html; charset=utf-8"},        {"style.css", "text/css; charset=utf-8"},
        {"app.js", "text/javascript; charset=utf-8"},      {"rest.js", "text/javascript; charset=utf-8"},
        {"joystick.js", "text/javascript; charset=utf-8"}, {"gauges.js", "text/javascript; charset=utf-8"},
        {"plot.js", "text/javascript; charset=utf-8"},
    };
    return files;
}

// The body is copied because the reply is often a temporary that ends with the caller's statement.
// The status set here is also the mark by which later handlers know that a message has been
// answered.
void set_json(SoupServerMessage *msg, const Reply &r)
{
    soup_server_message_set_status(msg, static_cast<guint>(r.status), nullptr);
    soup_server_message_set_response(msg, "application/json", SOUP_MEMORY_COPY, r.body.data(), r.body.size());
}

// The connection is closed after the answer, since a refusal made at the headers comes before the
// body has been read.
void refuse(SoupServerMessage *msg, int status, const char *name, const char *text)
{
    set_json(msg, error_reply(status, name, text));
    soup_message_headers_append(soup_server_message_get_response_headers(msg), "Connection", "close");
}

// The headers every answer carries: no caching of the head's state, no framing by other sites, and
// nothing loaded from anywhere but this server.
void harden(SoupServerMessage *msg)
{
    SoupMessageHeaders *h = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(h, "Cache-Control", "no-store");
    soup_message_headers_replace(h, "X-Content-Type-Options", "nosniff");
    soup_message_headers_replace(h, "X-Frame-Options", "DENY");
    soup_message_headers_replace(
        h, "Content-Security-Policy",
        "default-src 'self'; connect-src 'self'; img-src 'self' data:; frame-ancestors 'none'");
}
}  // namespace

bool same_origin(const char *origin, const char *host)
{
    return origin != nullptr && host != nullptr && std::string(origin) == std::string("http://") + host;
}

WebServer::WebServer(HeadLink &head, Controller &controller, std::map<std::string, std::string> users,
                     std::string realm, std::string page_dir)
    : head_(head), controller_(controller), users_(std::move(users)), realm_(std::move(realm)),
      page_dir_(std::move(page_dir)),
      server_(SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, "server-header", "mcpt-web", nullptr)))
{
    auth_ = soup_auth_domain_digest_new("realm", realm_.c_str(), nullptr);
    soup_auth_domain_digest_set_auth_callback(auth_, on_digest, this, nullptr);
    soup_auth_domain_add_path(auth_, "/");
    soup_server_add_auth_domain(server_, auth_);
    g_signal_connect(server_, "request-started", G_CALLBACK(on_request_started), this);
    soup_server_add_handler(server_, "/api", on_api, this, nullptr);
    soup_server_add_websocket_handler(server_, "/ws", nullptr, nullptr, on_socket, this, nullptr);
    soup_server_add_handler(server_, nullptr, on_page, this, nullptr);

    head_.on_state_changed = [this] { broadcast("{\"type\":\"state\",\"head\":" + head_.state_json() + "}"); };
    head_.on_event = [this](const std::string &event) { broadcast(event); };
    controller_.on_stopped = [this](const std::string &by) {
        JsonNode *n = json_node_new(JSON_NODE_VALUE);
        json_node_set_string(n, by.c_str());
        gchar *text = json_to_string(n, FALSE);
        broadcast(std::string("{\"type\":\"stopped\",\"by\":") + text + "}");
        g_free(text);
        json_node_unref(n);
    };
}

Caller WebServer::caller_of(SoupServerMessage *msg) const
{
    gchar *user = soup_auth_domain_accepts(auth_, msg);
    Caller c{soup_server_message_get_socket(msg), user != nullptr ? user : "?"};
    g_free(user);
    return c;
}

WebServer::~WebServer()
{
    head_.on_state_changed = nullptr;
    head_.on_event = nullptr;
    controller_.on_stopped = nullptr;
    for (SoupWebsocketConnection *s : sockets_) {
        g_signal_handlers_disconnect_by_data(s, this);
        g_object_unref(s);
    }
    soup_server_disconnect(server_);
    g_object_unref(auth_);
    g_object_unref(server_);
}

bool WebServer::listen(const std::string &host, int port, const mcpt_client::SoupLimits &limits, std::string *bound,
                       std::string *error, std::function<void(const std::string &)> on_fatal)
{
    return mcpt_client::soup_listen(server_, host, port, nullptr, bound, error, limits, std::move(on_fatal));
}

// Returns a newly allocated hash of user, realm and password, which libsoup frees; null for an
// unknown user makes the login fail. The realm has to be the domain's own, since the browser mixes
// the same text into its answer.
char *WebServer::on_digest(SoupAuthDomain *domain, SoupServerMessage *, const char *user, gpointer data)
{
    auto *self = static_cast<WebServer *>(data);
    auto it = self->users_.find(user);
    if (it == self->users_.end())
        return nullptr;
    return soup_auth_domain_digest_encode_password(user, soup_auth_domain_get_realm(domain), it->second.c_str());
}

void WebServer::on_request_started(SoupServer *, SoupServerMessage *msg, gpointer data)
{
    g_signal_connect(msg, "got-headers", G_CALLBACK(on_got_headers), data);
}

// Before a body is read: bodies over the limit (or of no stated length), requests from pages of
// another origin and, for the API's changes, bodies that are not JSON are refused. A browser sends
// a form of another site only as a "simple" request, never as JSON, and says where it came from.
void WebServer::on_got_headers(SoupServerMessage *msg, gpointer)
{
    harden(msg);
    SoupMessageHeaders *h = soup_server_message_get_request_headers(msg);
    const std::string method = soup_server_message_get_method(msg);
    const char *origin = soup_message_headers_get_one(h, "Origin");
    const char *host = soup_message_headers_get_one(h, "Host");
    const char *path = g_uri_get_path(soup_server_message_get_uri(msg));
    const bool socket = std::strcmp(path, "/ws") == 0;
    if ((origin != nullptr || socket) && !same_origin(origin, host)) {
        refuse(msg, 403, "Forbidden", "requests come from this server's own page only");
        return;
    }
    if (method == "GET" || method == "HEAD")
        return;
    // A stop is taken in any form (no body, any type); only a body over the limit is refused.
    const bool stop = std::strcmp(path, "/api/stop") == 0 || std::strcmp(path, "/api/axes/pan/stop") == 0 ||
                      std::strcmp(path, "/api/axes/tilt/stop") == 0;
    if (stop) {
        if (soup_message_headers_get_encoding(h) == SOUP_ENCODING_CONTENT_LENGTH &&
            static_cast<size_t>(soup_message_headers_get_content_length(h)) > MAX_BODY_BYTES)
            refuse(msg, 413, "RequestTooLarge", "the body is larger than 16384 bytes");
        return;
    }
    if (soup_message_headers_get_encoding(h) != SOUP_ENCODING_CONTENT_LENGTH) {
        refuse(msg, 411, "LengthRequired", "a request body needs a Content-Length");
        return;
    }
    if (static_cast<size_t>(soup_message_headers_get_content_length(h)) > MAX_BODY_BYTES) {
        refuse(msg, 413, "RequestTooLarge", "the body is larger than 16384 bytes");
        return;
    }
    const char *type = soup_message_headers_get_content_type(h, nullptr);
    if (soup_message_headers_get_content_length(h) > 0 &&
        (type == nullptr || std::strcmp(type, "application/json") != 0))
        refuse(msg, 415, "UnsupportedMediaType", "the body is application/json");
}

void WebServer::on_page(SoupServer *, SoupServerMessage *msg, const char *path, GHashTable *, gpointer data)
{
    auto *self = static_cast<WebServer *>(data);
    if (soup_server_message_get_status(msg) != 0)
        return;
    const std::string method = soup_server_message_get_method(msg);
    if (method != "GET" && method != "HEAD") {
        refuse(msg, 405, "MethodNotAllowed", "use GET");
        return;
    }
    // Drops the leading slash, so /app.js looks up "app.js"; the bare root becomes index.html.
    const std::string name = std::strcmp(path, "/") == 0 ? "index.html" : std::string(path).substr(1);
    auto it = page_files().find(name);
    gchar *text = nullptr;
    gsize length = 0;
    const std::string file = self->page_dir_ + "/" + name;
    // The table is asked first, so a name that is not in it never reaches the file system. A
    // listed file that cannot be read gives the same 404.
    if (it == page_files().end() || !g_file_get_contents(file.c_str(), &text, &length, nullptr)) {
        refuse(msg, 404, "NotFound", "no such page");
        return;
    }
    soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
    // The message takes over the text and frees it, so there is no g_free here.
    soup_server_message_set_response(msg, it->second, SOUP_MEMORY_TAKE, text, length);
}

void WebServer::on_api(SoupServer *, SoupServerMessage *msg, const char *path, GHashTable *, gpointer data)
{
    auto *self = static_cast<WebServer *>(data);
    if (soup_server_message_get_status(msg) != 0)
        return;  // refused when its headers came
    GBytes *bytes = soup_message_body_flatten(soup_server_message_get_request_body(msg));
    gsize length = 0;
    const char *text = static_cast<const char *>(g_bytes_get_data(bytes, &length));
    const std::string body = text != nullptr ? std::string(text, length) : "";
    g_bytes_unref(bytes);
    AxisGeometry geometry[2];
    self->head_.geometry(geometry);
    ApiCall call;
    ApiError error;
    if (!parse_api(soup_server_message_get_method(msg), path, body, geometry, &call, &error)) {
        set_json(msg, error_reply(error.status, error.name, error.message));
        return;
    }
    // The answer may come later (the service answers a move once it has started): the message is
    // held paused until then.
    struct Pending {
        bool paused = false;
    };
    auto pending = std::make_shared<Pending>();
    g_object_ref(msg);
    self->controller_.handle(call, self->caller_of(msg), [msg, pending](const Reply &r) {
        set_json(msg, r);
        if (pending->paused)
            soup_server_message_unpause(msg);
        g_object_unref(msg);
    });
    if (soup_server_message_get_status(msg) == 0) {
        pending->paused = true;
        soup_server_message_pause(msg);
    }
}

void WebServer::on_socket(SoupServer *, SoupServerMessage *msg, const char *, SoupWebsocketConnection *socket,
                          gpointer data)
{
    auto *self = static_cast<WebServer *>(data);
    self->sockets_.insert(SOUP_WEBSOCKET_CONNECTION(g_object_ref(socket)));
    self->socket_info_[socket].user = self->caller_of(msg).user;
    // A page that stops answering is found within seconds: a closed laptop ends its drive already
    // through the dead-man.
    soup_websocket_connection_set_keepalive_interval(socket, 5);
    g_signal_connect(socket, "message", G_CALLBACK(on_socket_message), self);
    g_signal_connect(socket, "closed", G_CALLBACK(on_socket_closed), self);
    const std::string hello = "{\"type\":\"state\",\"head\":" + self->head_.state_json() + "}";
    soup_websocket_connection_send_text(socket, hello.c_str());
}

// A page's message (socket_message.h); a refused one is answered to that page, and changes nothing.
void WebServer::on_socket_message(SoupWebsocketConnection *socket, gint type, GBytes *message, gpointer data)
{
    auto *self = static_cast<WebServer *>(data);
    gsize length = 0;
    const char *text = static_cast<const char *>(g_bytes_get_data(message, &length));
    // A refusal goes back to the page that sent the message, if it is still there.
    auto refuse_to_page = [self, socket](const Reply &r) {
        if (self->sockets_.count(socket) != 0 &&
            soup_websocket_connection_get_state(socket) == SOUP_WEBSOCKET_STATE_OPEN)
            soup_websocket_connection_send_text(socket, ("{\"type\":\"refusal\",\"answer\":" + r.body + "}").c_str());
    };
    // A page sends ten messages a second; one that sends hundreds is closed (its drive stops with
    // it), so that a flood cannot keep the server from STOP.
    SocketInfo &info = self->socket_info_[socket];
    const int64_t now = g_get_monotonic_time();
    if (now - info.second_us >= G_USEC_PER_SEC) {
        info.second_us = now;
        info.messages = 0;
    }
    if (++info.messages > MAX_SOCKET_MESSAGES_PER_SECOND) {
        if (info.messages == MAX_SOCKET_MESSAGES_PER_SECOND + 1) {
            syslog(LOG_WARNING, "%s's page sent more than %d messages in a second: its WebSocket is closed",
                   info.user.c_str(), MAX_SOCKET_MESSAGES_PER_SECOND);
            self->controller_.gone(socket);
            soup_websocket_connection_close(socket, SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION, "too many messages");
        }
        return;
    }
    AxisGeometry g[2];
    self->head_.geometry(g);
    SocketMessage m;
    ApiError error;
    if (type != SOUP_WEBSOCKET_DATA_TEXT) {
        refuse_to_page(error_reply(400, INVALID_ARGS, "messages are JSON texts"));
    } else if (!parse_socket_message(std::string(text != nullptr ? text : "", length), g, &m, &error)) {
        refuse_to_page(error_reply(error.status, error.name, error.message));
    } else if (m.kind == SocketKind::heartbeat) {
        self->controller_.heartbeat(socket);
    } else {
        std::string stopped_by;
        if (!self->controller_.drive(m.speeds, Caller{socket, info.user}, refuse_to_page, &stopped_by))
            refuse_to_page(error_reply(409, LATCHED, "Stopped by " + stopped_by + ": let go and grab again to drive."));
    }
}

void WebServer::on_socket_closed(SoupWebsocketConnection *socket, gpointer data)
{
    auto *self = static_cast<WebServer *>(data);
    self->controller_.gone(socket);
    self->sockets_.erase(socket);
    self->socket_info_.erase(socket);
    g_signal_handlers_disconnect_by_data(socket, self);
    g_object_unref(socket);
}

void WebServer::broadcast(const std::string &text)
{
    // A socket can be closing and still be in the set until its "closed" signal arrives; libsoup
    // does not accept sends on it, so it is skipped.
    for (SoupWebsocketConnection *s : sockets_)
        if (soup_websocket_connection_get_state(s) == SOUP_WEBSOCKET_STATE_OPEN)
            soup_websocket_connection_send_text(s, text.c_str());
}

}  // namespace web
