#include "bridge_config.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "commands.h"

namespace mqttbridge {
namespace {

bool fail(std::string *error, std::string message)
{
    *error = std::move(message);
    return false;
}

// A string key, or the default when the key (or group) is absent.
std::string string_key(GKeyFile *keys, const char *group, const char *key, const std::string &fallback)
{
    gchar *value = g_key_file_get_string(keys, group, key, nullptr);
    if (value == nullptr)
        return fallback;
    std::string s = value;
    g_free(value);
    return s;
}

// A boolean key; false and *error when it is present but not a boolean.
bool bool_key(GKeyFile *keys, const char *group, const char *key, bool *value, const std::string &path,
              std::string *error)
{
    if (!g_key_file_has_key(keys, group, key, nullptr))
        return true;
    GError *e = nullptr;
    gboolean b = g_key_file_get_boolean(keys, group, key, &e);
    if (e != nullptr) {
        g_error_free(e);
        return fail(error, path + ": [" + group + "] " + key + " must be true or false");
    }
    *value = b != FALSE;
    return true;
}

}  // namespace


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
    GKeyFile *keys = g_key_file_new();
    GError *e = nullptr;
    if (!g_key_file_load_from_file(keys, path.c_str(), G_KEY_FILE_NONE, &e)) {
        std::string m = path + ": " + e->message;
        g_error_free(e);
        g_key_file_free(keys);
        return fail(error, m);
    }
    BridgeConfig c;
    bool ok = true;
    std::string url = overrides.broker_url.empty() ? string_key(keys, "Broker", "URL", "mqtt://localhost:1883")
                                                    : overrides.broker_url;
    std::string why;
    if (!parse_broker_url(url, &c.broker, &why))
        ok = fail(error, (overrides.broker_url.empty() ? path + ": [Broker] URL: " : "--broker: ") + why);

    if (ok) {
        char host[256] = {0};
        gethostname(host, sizeof host - 1);
        c.head_id = overrides.head_id.empty() ? string_key(keys, "Head", "Id", head_id_from_hostname(host))
                                              : overrides.head_id;
        if (!valid_head_id(c.head_id))
            ok = fail(error, (overrides.head_id.empty() ? path + ": [Head] Id" : std::string("--head-id")) +
                                 " must be 1 to 64 characters of A-Z, a-z, 0-9, _ and -");
    }
    if (ok) {
        c.prefix = string_key(keys, "Head", "TopicPrefix", c.prefix);
        c.discovery_prefix = string_key(keys, "HomeAssistant", "Prefix", c.discovery_prefix);
        for (const std::string *p : {&c.prefix, &c.discovery_prefix})
            if (ok && (p->empty() || p->find_first_of("+#") != std::string::npos || p->front() == '/' ||
                       p->back() == '/'))
                ok = fail(error, path + ": a topic prefix must be non-empty, without + or #, and not begin or end with /");
    }
    ok = ok && bool_key(keys, "HomeAssistant", "Discovery", &c.discovery, path, error);
    ok = ok && bool_key(keys, "Head", "StopRunsOnBrokerLoss", &c.stop_runs_on_broker_loss, path, error);
    if (ok) {
        c.client_id = string_key(keys, "Broker", "ClientId", "mcpt-" + c.head_id);
        c.username = string_key(keys, "Broker", "Username", "");
        c.ca_file = string_key(keys, "Broker", "CaFile", "");
        if (g_key_file_has_key(keys, "Broker", "Keepalive", nullptr)) {
            GError *ke = nullptr;
            int k = g_key_file_get_integer(keys, "Broker", "Keepalive", &ke);
            if (ke != nullptr || k < 5 || k > 65535) {
                g_clear_error(&ke);
                ok = fail(error, path + ": [Broker] Keepalive must be 5..65535 seconds");
            }
            c.keepalive_s = k;
        }
    }
    if (ok) {
        std::string password_file = string_key(keys, "Broker", "PasswordFile", "");
        if (!password_file.empty()) {
            if (c.username.empty())
                ok = fail(error, path + ": [Broker] PasswordFile needs a Username");
            else if (!read_secret_file(password_file, &c.password, &why))
                ok = fail(error, path + ": [Broker] PasswordFile: " + why);
        }
    }
    g_key_file_free(keys);
    if (ok)
        *out = c;
    return ok;
}

}  // namespace mqttbridge
