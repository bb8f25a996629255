// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// WS-Discovery: a responder on UDP that answers a Probe for a NetworkVideoTransmitter (or for any
// type) whose scopes the device has with one ProbeMatch, sent back to the prober (at most so many a
// second per source); Hello at start and Bye at the end when enabled, to the discovery multicast
// group. With a listen address other than 0.0.0.0 it hears and answers on that address (and the
// group on its interface) only, and names only that address.
#pragma once

#include <gio/gio.h>

#include <string>

#include "answer_rate.h"
#include "config.h"
#include "xml_out.h"

namespace onvif {

class Discovery {
public:
    // `http_port` is the port the device service listens on, `listen_host` its address.
    Discovery(const Config &config, int http_port, std::string listen_host = "0.0.0.0");
    ~Discovery();
    Discovery(const Discovery &) = delete;
    Discovery &operator=(const Discovery &) = delete;

    // Binds the UDP port (the key file's; 0 picks a free one), joins the group when multicast is
    // on and says Hello when told to; false with *error.
    bool start(std::string *error);
    int port() const { return port_; }
    const std::string &address() const { return address_; }

    // The reply to one datagram ("" when it is not a Probe this device matches), for a device
    // service at `xaddr`.
    std::string answer(const char *data, size_t length, const std::string &xaddr);

private:
    static gboolean on_readable(GSocket *socket, GIOCondition, gpointer self);
    bool open_group(std::string *error);
    GSource *watch(GSocket *socket);
    void announce(const char *what);
    // The SOAP header of every message: addressing and the application sequence.
    void header(XmlOut &o, const char *to, const char *action, const std::string &relates);

    const Config &config_;
    int http_port_;
    int port_ = 0;
    std::string address_;  // urn:uuid:...
    // Grows from one start to the next (the start time), as receivers expect of a new instance.
    unsigned long long instance_id_;
    unsigned message_number_ = 0;
    std::string host_;                                     // the listen address; empty for any
    GSocket *socket_ = nullptr, *group_socket_ = nullptr;  // unicast; the group's on host_'s interface
    GSource *source_ = nullptr, *group_source_ = nullptr;
    AnswerRate rate_;
};

// A urn:uuid that stays the same for the same device (made from its hardware id and serial number).
std::string device_uuid(const Config &config);

}  // namespace onvif
