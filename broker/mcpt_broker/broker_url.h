// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The MQTT broker as the bridge and the tool's fleet view reach it: its URL, and the secret files
// (a password) they read, refused when others may read them.
#pragma once

#include <string>

namespace mcpt_broker {

struct BrokerUrl {
    std::string host;
    int port = 1883;
    bool tls = false;
};

// mqtt://host[:port] (1883) or mqtts://host[:port] (8883); a bracketed IPv6 host is accepted.
bool parse_broker_url(const std::string &url, BrokerUrl *out, std::string *error);

// A secret file's contents, first line only, refused when the file is group- or world-readable.
bool read_secret_file(const std::string &path, std::string *secret, std::string *error);

}  // namespace mcpt_broker
