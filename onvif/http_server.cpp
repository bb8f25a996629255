// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "http_server.h"

namespace onvif {

namespace {
mcpt_client::HttpLimits limits_of(const Config &config)
{
    mcpt_client::HttpLimits l;
    l.connections = config.max_connections;
    l.per_address = config.max_per_address;
    l.requests = config.max_requests;
    l.body_bytes = config.max_body_bytes;
    l.request_seconds = static_cast<unsigned>(config.request_seconds);
    return l;
}
}  // namespace

HttpServer::HttpServer(FrontEnd &front_end, const Config &config)
    : front_end_(front_end),
      listener_(limits_of(config), {"POST"}, "mcpt-onvifd",
                [this](const mcpt_client::HttpRequest &request, mcpt_client::HttpListener::Respond respond) {
                    // The reply may come later (a move waits for the head service to accept it).
                    front_end_.handle(request.body.data(), request.body.size(), request.local_url,
                                      [respond](const HttpReply &reply) {
                                          mcpt_client::HttpReply r;
                                          r.status = reply.status;
                                          r.content_type = reply.content_type;
                                          r.body = reply.body;
                                          // One request a connection: what a client keeps open
                                          // costs a place until the deadline for nothing.
                                          r.close = true;
                                          respond(r);
                                      });
                })
{
}

bool HttpServer::listen(const std::string &host, int port, std::string *bound, std::string *error)
{
    return listener_.listen(host, port, &port_, bound, error);
}

}  // namespace onvif
