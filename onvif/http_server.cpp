#include "http_server.h"

#include "mcpt_client/soup_listen.h"

#include <syslog.h>

namespace onvif {

namespace {
// "http://ADDRESS:PORT" of the end of the connection the request came in on.
std::string base_url(SoupServerMessage *msg)
{
    GSocketAddress *local = soup_server_message_get_local_address(msg);
    if (local == nullptr || !G_IS_INET_SOCKET_ADDRESS(local))
        return "http://127.0.0.1";
    GInetSocketAddress *inet = G_INET_SOCKET_ADDRESS(local);
    GInetAddress *address = g_inet_socket_address_get_address(inet);
    gchar *text = g_inet_address_to_string(address);
    bool v6 = g_inet_address_get_family(address) == G_SOCKET_FAMILY_IPV6;
    std::string url = std::string("http://") + (v6 ? "[" : "") + text + (v6 ? "]" : "") + ":" +
                      std::to_string(g_inet_socket_address_get_port(inet));
    g_free(text);
    return url;
}
}  // namespace

HttpServer::HttpServer(FrontEnd &front_end, size_t max_body_bytes, int max_connections)
    : front_end_(front_end), max_body_(max_body_bytes), max_connections_(max_connections),
      server_(SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, "server-header", "mcpt-onvifd", nullptr)))
{
    soup_server_add_handler(server_, nullptr, on_request, this, nullptr);
    g_signal_connect(server_, "request-started", G_CALLBACK(on_request_started), this);
}

HttpServer::~HttpServer()
{
    for (GSocket *socket : open_)
        g_object_unref(socket);
    soup_server_disconnect(server_);
    g_object_unref(server_);
}

bool HttpServer::listen(const std::string &host, int port, std::string *bound, std::string *error)
{
    return mcpt_client::soup_listen(server_, host, port, &port_, bound, error);
}

void HttpServer::on_request_started(SoupServer *, SoupServerMessage *msg, gpointer data)
{
    auto *self = static_cast<HttpServer *>(data);
    // A connection counts from its first request until its socket is closed; one beyond the limit
    // is answered 503 and closed. The sockets are held (a reference each) so that a closed one can
    // be told from a new one at the same address.
    for (auto it = self->open_.begin(); it != self->open_.end();) {
        if (g_socket_is_closed(*it)) {
            g_object_unref(*it);
            it = self->open_.erase(it);
        } else {
            ++it;
        }
    }
    GSocket *socket = soup_server_message_get_socket(msg);
    if (socket != nullptr && self->open_.count(socket) == 0) {
        if (self->open_.size() >= static_cast<size_t>(self->max_connections_))
            g_object_set_data(G_OBJECT(msg), "mcpt-over-limit", self);
        else
            self->open_.insert(G_SOCKET(g_object_ref(socket)));
    }
    g_signal_connect(msg, "got-headers", G_CALLBACK(on_got_headers), self);
}

void HttpServer::on_got_headers(SoupServerMessage *msg, gpointer data)
{
    auto *self = static_cast<HttpServer *>(data);
    SoupMessageHeaders *h = soup_server_message_get_request_headers(msg);
    if (g_object_get_data(G_OBJECT(msg), "mcpt-over-limit") != nullptr) {
        soup_server_message_set_status(msg, SOUP_STATUS_SERVICE_UNAVAILABLE, nullptr);
        soup_message_headers_append(soup_server_message_get_response_headers(msg), "Connection", "close");
        return;
    }
    if (std::string(soup_server_message_get_method(msg)) != "POST")
        return;
    if (soup_message_headers_get_encoding(h) != SOUP_ENCODING_CONTENT_LENGTH) {
        soup_server_message_set_status(msg, SOUP_STATUS_LENGTH_REQUIRED, nullptr);
        soup_message_headers_append(soup_server_message_get_response_headers(msg), "Connection", "close");
    } else if (static_cast<size_t>(soup_message_headers_get_content_length(h)) > self->max_body_) {
        soup_server_message_set_status(msg, SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE, nullptr);
        soup_message_headers_append(soup_server_message_get_response_headers(msg), "Connection", "close");
    }
}

void HttpServer::on_request(SoupServer *, SoupServerMessage *msg, const char *, GHashTable *, gpointer data)
{
    auto *self = static_cast<HttpServer *>(data);
    if (soup_server_message_get_status(msg) != 0)
        return;  // refused when its headers came
    if (std::string(soup_server_message_get_method(msg)) != "POST") {
        soup_server_message_set_status(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, nullptr);
        soup_message_headers_append(soup_server_message_get_response_headers(msg), "Allow", "POST");
        return;
    }
    SoupMessageBody *body = soup_server_message_get_request_body(msg);
    GBytes *bytes = soup_message_body_flatten(body);
    gsize length = 0;
    const char *text = static_cast<const char *>(g_bytes_get_data(bytes, &length));
    if (length > self->max_body_) {
        g_bytes_unref(bytes);
        soup_server_message_set_status(msg, SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE, nullptr);
        return;
    }
    // The reply may come later (a move waits for the head service to accept it): the message is
    // then held paused until it comes. A client that has gone meanwhile is answered into the void,
    // which libsoup allows as long as the message is referenced.
    struct Pending {
        bool paused = false;
    };
    auto pending = std::make_shared<Pending>();
    g_object_ref(msg);
    self->front_end_.handle(text != nullptr ? text : "", length, base_url(msg), [msg, pending](const HttpReply &reply) {
        soup_server_message_set_status(msg, static_cast<guint>(reply.status), nullptr);
        // One request a connection: this libsoup leaves a connection that the client closed while
        // idle open (CLOSE-WAIT) for good, so connections are closed by the server after each
        // reply, which also keeps the connection limit exact.
        soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Connection", "close");
        soup_server_message_set_response(msg, reply.content_type.c_str(), SOUP_MEMORY_COPY,
                                         reply.body.data(), reply.body.size());
        if (pending->paused)
            soup_server_message_unpause(msg);
        g_object_unref(msg);
    });
    // Still unanswered: wait for the head service.
    if (soup_server_message_get_status(msg) == 0) {
        pending->paused = true;
        soup_server_message_pause(msg);
    }
    g_bytes_unref(bytes);
}

}  // namespace onvif
