// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The bridge's key file and command line: where the broker is, who the bridge is on it, and the
// topics it uses.
#pragma once

#include <string>

#include "mcpt_broker/broker_url.h"

namespace mqttbridge {

// The broker's address and the secret files: shared with the tool's fleet view (broker/).
using mcpt_broker::BrokerUrl;
using mcpt_broker::parse_broker_url;
using mcpt_broker::read_secret_file;

struct BridgeConfig {
    BrokerUrl broker;
    std::string client_id;  // default "mcpt-<head id>"
    std::string username;   // empty: no login
    std::string password;   // read from PasswordFile; never logged
    std::string ca_file;    // TLS: the CA that signed the broker's certificate (else the system's)
    int keepalive_s = 30;
    std::string head_id;  // default: the host name, its first label, with other characters as '_'
    std::string prefix = "mcpt";
    // Losing the broker stops the runs the bridge started (nobody could stop them over MQTT).
    bool stop_runs_on_broker_loss = true;
    bool discovery = true;
    std::string discovery_prefix = "homeassistant";
};

// Overrides from the command line; empty strings leave the key file's value.
struct BridgeOverrides {
    std::string broker_url;
    std::string head_id;
};

// Reads the key file and applies the overrides. False and *error (a sentence naming the file and
// the key) when a value is missing or wrong, or when the password file is readable by others.
bool load_bridge_config(const std::string &path, const BridgeOverrides &overrides, BridgeConfig *out,
                        std::string *error);

// The head id a host name gives: its first label with every character outside [A-Za-z0-9_-] as '_'.
std::string head_id_from_hostname(const std::string &hostname);

}  // namespace mqttbridge
