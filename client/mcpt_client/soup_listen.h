// Listening with a libsoup server on one address (library mcpt_client_http, for the front-ends that
// speak HTTP).
#pragma once

#include <libsoup/soup.h>

#include <string>

namespace mcpt_client {

// Listens on host:port (an IP address; port 0: any free one). True and the port really bound in
// *bound_port (and "HOST:PORT" in *bound), or false and *error.
bool soup_listen(SoupServer *server, const std::string &host, int port, int *bound_port, std::string *bound,
                 std::string *error);

}  // namespace mcpt_client
