// The HTTP side: libsoup's server. Connections beyond the limit get 503 and are closed; request
// bodies over the limit are refused with 413 before they are read, bodies of unstated length with
// 411.
#pragma once

#include <libsoup/soup.h>

#include <set>
#include <string>

#include "front_end.h"

namespace onvif {

class HttpServer {
public:
    HttpServer(FrontEnd &front_end, size_t max_body_bytes, int max_connections);
    ~HttpServer();
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    // Listens on host:port (port 0: any free one); false with *error. *bound receives the address.
    bool listen(const std::string &host, int port, std::string *bound, std::string *error);
    int port() const { return port_; }

private:
    static void on_request(SoupServer *, SoupServerMessage *msg, const char *path, GHashTable *, gpointer self);
    static void on_request_started(SoupServer *, SoupServerMessage *msg, gpointer self);
    static void on_got_headers(SoupServerMessage *msg, gpointer self);

    FrontEnd &front_end_;
    size_t max_body_;
    int max_connections_;
    std::set<GSocket *> open_;  // sockets of the connections counted (a reference each)
    int port_ = 0;
    SoupServer *server_;
};

}  // namespace onvif
