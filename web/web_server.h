// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The HTTP side: libsoup's server with its digest auth domain in front of everything (the page, the
// API and the WebSocket), the page's files from one folder, the JSON API, and the WebSocket that
// carries the head's state and events to the pages and the joystick's drives back.
#pragma once

#include <libsoup/soup.h>

#include <functional>
#include <map>
#include <set>
#include <string>

#include "controller.h"
#include "head_link.h"
#include "mcpt_client/soup_listen.h"

namespace web {

class WebServer {
public:
    WebServer(HeadLink &head, Controller &controller, std::map<std::string, std::string> users, std::string realm,
              std::string page_dir);
    ~WebServer();
    WebServer(const WebServer &) = delete;
    WebServer &operator=(const WebServer &) = delete;

    // Listens on host:port (port 0: any free one); false with *error. *bound receives the address.
    // on_fatal: the listening socket can no longer accept.
    bool listen(const std::string &host, int port, const mcpt_client::SoupLimits &limits, std::string *bound,
                std::string *error, std::function<void(const std::string &)> on_fatal);
    // The server, for handlers of other paths (behind the same login and checks).
    SoupServer *soup() const { return server_; }

private:
    static char *on_digest(SoupAuthDomain *, SoupServerMessage *, const char *user, gpointer self);
    static void on_request_started(SoupServer *, SoupServerMessage *msg, gpointer self);
    static void on_got_headers(SoupServerMessage *msg, gpointer self);
    static void on_page(SoupServer *, SoupServerMessage *msg, const char *path, GHashTable *, gpointer self);
    static void on_api(SoupServer *, SoupServerMessage *msg, const char *path, GHashTable *, gpointer self);
    static void on_socket(SoupServer *, SoupServerMessage *msg, const char *path, SoupWebsocketConnection *socket,
                          gpointer self);
    static void on_socket_message(SoupWebsocketConnection *socket, gint type, GBytes *message, gpointer self);
    static void on_socket_closed(SoupWebsocketConnection *socket, gpointer self);
    void broadcast(const std::string &text);
    // The caller of a request: its connection and the user logged in on it.
    Caller caller_of(SoupServerMessage *msg) const;

    HeadLink &head_;
    Controller &controller_;
    std::map<std::string, std::string> users_;
    std::string realm_;
    std::string page_dir_;
    SoupServer *server_;
    SoupAuthDomain *auth_;
    std::set<SoupWebsocketConnection *> sockets_;
    // Per WebSocket: its user, and its messages in the current second (a flood closes it).
    struct SocketInfo {
        std::string user;
        int64_t second_us = 0;
        int messages = 0;
    };
    std::map<SoupWebsocketConnection *, SocketInfo> socket_info_;
};

// True when a request's Origin names the host it was sent to ("http://" + Host): a page of another
// site cannot drive the head with the credentials a browser keeps for this one.
bool same_origin(const char *origin, const char *host);

}  // namespace web
