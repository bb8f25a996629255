// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Listening with a libsoup server on one address (library mcpt_client_http, for the front-ends that
// serve HTTP with libsoup: the page, for its WebSocket). The connections are accepted here and
// handed to the server, so that what libsoup's own listener lacks is done here, as the client
// layer's HttpListener does for libmicrohttpd: at most `connections` open (a newcomer beyond them
// closes the connection idle the longest), below the descriptor limit; a connection without a
// request being answered is closed after `request_seconds` (idle, half-closed, or trickling its
// request in); a WebSocket, once open, is the server's to keep. A listening socket that can no
// longer accept (EMFILE and the like) calls on_fatal.
#pragma once

#include <libsoup/soup.h>

#include <functional>
#include <string>

namespace mcpt_client {

struct SoupLimits {
    int connections = 256;
    unsigned request_seconds = 10;
};

// Listens on host:port (an IP address; port 0: any free one). True and the port really bound in
// *bound_port (and "HOST:PORT" in *bound), or false and *error. The listener lives as long as the
// server.
bool soup_listen(SoupServer *server, const std::string &host, int port, int *bound_port, std::string *bound,
                 std::string *error, const SoupLimits &limits = SoupLimits{},
                 std::function<void(const std::string &)> on_fatal = nullptr);

}  // namespace mcpt_client
