// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "bridge_config.h"

#include <glib.h>
#include <unistd.h>

#include "commands.h"
#include "mcpt_client/key_reader.h"

namespace mqttbridge {

// Settles the bridge's configuration from built-in defaults, the key file and the command-line
// overrides, in rising order of precedence. The loader fills a local copy and hands it over only
// at the end; the head id is fixed early because the default client id is built from it. The host
// name supplies the default head id: cut at the first dot, other characters turned into _, at most
// 64 kept, so "cam#2.lan" gives "cam_2" and ".lan" gives "head".
std::string head_id_from_hostname(const std::string &hostname)
{
    std::string id = hostname.substr(0, hostname.find('.'));
    for (char &c : id)
        if (!g_ascii_isalnum(c) && c != '_' && c != '-')
            c = '_';
    if (id.size() > 64)
        id.resize(64);
    return id.empty() ? std::string("head") : id;
}

bool load_bridge_config(const std::string &path, const BridgeOverrides &overrides, BridgeConfig *out,
                        std::string *error)
{
    mcpt_client::KeyReader r;
    if (!r.open(path)) {
        *error = r.error();
        return false;
    }
    BridgeConfig c;
    std::string why;
    std::string url = "mqtt://localhost:1883";
    r.string("Broker", "URL", &url);
    // With an override the file's URL is read but not parsed, so a bad one there does not matter.
    if (!overrides.broker_url.empty()) {
        if (!parse_broker_url(overrides.broker_url, &c.broker, &why)) {
            *error = "--broker: " + why;
            return false;
        }
    } else if (!parse_broker_url(url, &c.broker, &why)) {
        r.fail("Broker", "URL", "is not a broker: " + why);
    }

    // The zeroed array and the size less one keep the name terminated even if it is cut short.
    char host[256] = {0};
    gethostname(host, sizeof host - 1);
    c.head_id = head_id_from_hostname(host);
    r.string("Head", "Id", &c.head_id);
    if (!overrides.head_id.empty()) {
        c.head_id = overrides.head_id;
        if (!valid_head_id(c.head_id)) {
            *error = "--head-id must be 1 to 64 characters of A-Z, a-z, 0-9, _ and -";
            return false;
        }
    } else if (!valid_head_id(c.head_id)) {
        r.fail("Head", "Id", "must be 1 to 64 characters of A-Z, a-z, 0-9, _ and -");
    }
    r.string("Head", "TopicPrefix", &c.prefix);
    r.string("HomeAssistant", "Prefix", &c.discovery_prefix);
    // The values are references into c, so the checks see what the file set.
    const struct {
        const char *group, *key;
        const std::string &value;
    } prefixes[] = {{"Head", "TopicPrefix", c.prefix}, {"HomeAssistant", "Prefix", c.discovery_prefix}};
    // The empty test comes first because front() and back() need at least one character.
    for (const auto &p : prefixes)
        if (p.value.empty() || p.value.find_first_of("+#") != std::string::npos || p.value.front() == '/' ||
            p.value.back() == '/')
            r.fail(p.group, p.key, "must be non-empty, without + or #, and not begin or end with /");
    r.boolean("HomeAssistant", "Discovery", &c.discovery);
    r.boolean("Head", "StopRunsOnBrokerLoss", &c.stop_runs_on_broker_loss);
    // Must follow the head id's override, or the default would carry the wrong id.
    c.client_id = "mcpt-" + c.head_id;
    r.string("Broker", "ClientId", &c.client_id);
    r.string("Broker", "Username", &c.username);
    r.string("Broker", "CaFile", &c.ca_file);
    r.integer("Broker", "Keepalive", 5, 65535, &c.keepalive_s);
    std::string password_file;
    r.string("Broker", "PasswordFile", &password_file);
    // The password file is opened only if no earlier key failed.
    if (r.ok() && !password_file.empty()) {
        if (c.username.empty())
            r.fail("Broker", "PasswordFile", "needs a Username");
        else if (!read_secret_file(password_file, &c.password, &why))
            r.fail("Broker", "PasswordFile", "cannot be used: " + why);
    }
    *error = r.error();
    // On failure *out keeps what the caller had.
    if (r.ok())
        *out = c;
    return r.ok();
}

}  // namespace mqttbridge
