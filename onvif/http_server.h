// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The HTTP side: the client layer's HTTP listener, for POSTs only. What it refuses and limits (405,
// 413, 503, slow and idle connections, the descriptor limit) is said in mcpt_client/http_listener.h.
#pragma once

#include <functional>
#include <string>

#include "config.h"
#include "front_end.h"
#include "mcpt_client/http_listener.h"

namespace onvif {

class HttpServer {
public:
    HttpServer(FrontEnd &front_end, const Config &config);

    // Listens on host:port (port 0: any free one); false with *error. *bound receives the address.
    bool listen(const std::string &host, int port, std::string *bound, std::string *error);
    int port() const { return port_; }
    // Called when the listening socket can no longer accept (the program should end).
    void on_fatal(std::function<void(const std::string &)> f) { listener_.on_fatal = std::move(f); }

private:
    FrontEnd &front_end_;
    int port_ = 0;
    mcpt_client::HttpListener listener_;
};

}  // namespace onvif
