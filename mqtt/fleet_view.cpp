/*
 * Runs the fleet commands against an MQTT broker: it connects once, then either sends one stop for
 * all heads or prints what the heads have left there. For a status, retained messages flow from
 * the mosquitto callbacks through add_to_fleet into a map by head id, and fleet_table or
 * fleet_json turns that map into text. The callbacks and fleet_command share one Session through
 * the library's user pointer. The callbacks run inside mosquitto_loop on the calling thread, so
 * the Session needs no lock, but nothing moves unless that loop is called.
 */
#include "fleet_view.h"

#include <glib.h>
#include <json-glib/json-glib.h>
#include <mosquitto.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bridge_config.h"

namespace mqttbridge {
namespace {

// One member of a state JSON as text ("" when it is missing).
std::string member(const std::string &json, const char *key)
{
    // Each step down to the value is checked, so broken JSON, a root that is not an object, a
    // missing key, a null, an array or a nested object gives "".
    JsonParser *p = json_parser_new();
    std::string out;
    if (json_parser_load_from_data(p, json.data(), static_cast<gssize>(json.size()), nullptr)) {
        JsonNode *root = json_parser_get_root(p);
        if (root != nullptr && JSON_NODE_HOLDS_OBJECT(root)) {
            JsonNode *n = json_object_get_member(json_node_get_object(root), key);
            if (n != nullptr && JSON_NODE_HOLDS_VALUE(n)) {
                // The type decides the text: true gives "yes", the integer 90 gives "90" and 12.34
                // gives "12.3". fleet_table compares with "yes" and "no", so these words must
                // change in both places.
                GType t = json_node_get_value_type(n);
                if (t == G_TYPE_STRING)
                    out = json_node_get_string(n);
                else if (t == G_TYPE_BOOLEAN)
                    out = json_node_get_boolean(n) ? "yes" : "no";
                else if (t == G_TYPE_INT64)
                    out = std::to_string(json_node_get_int(n));
                else if (t == G_TYPE_DOUBLE) {
                    char buf[32];
                    std::snprintf(buf, sizeof buf, "%.1f", json_node_get_double(n));
                    out = buf;
                }
            }
        }
    }
    g_object_unref(p);
    return out;
}

struct Session {
    std::map<std::string, FleetHead> fleet;
    std::string prefix;
    bool subscribed = false;
    gint64 subscribed_us = 0;
    bool published = false;
    // -1 means that the broker has not answered yet; its own codes start at 0, which is
    // acceptance.
    int connect_rc = -1;
    gint64 last_message_us = 0;
};

int usage()
{
    std::fprintf(stderr, "usage: mcpt fleet status [--json]|stop-all [--broker URL] [--prefix PREFIX] [--username USER "
                         "--password-file FILE] [--ca-file FILE]\n");
    return 2;
}

}  // namespace

void add_to_fleet(std::map<std::string, FleetHead> &fleet, const std::string &prefix, const std::string &topic,
                  const std::string &payload)
{
    if (topic.compare(0, prefix.size() + 1, prefix + "/") != 0)
        return;
    // For mcpt/h1/pan/state with the prefix mcpt the parts are h1, pan and state, and the payload
    // is kept as the state of pan. Whichever message comes first creates the head's entry, so the
    // order of status and states does not matter.
    gchar **parts = g_strsplit(topic.c_str() + prefix.size() + 1, "/", -1);
    guint n = g_strv_length(parts);
    // The level "fleet" carries commands to all heads, as in prefix/fleet/command, so a status
    // under it must not add a head of that name.
    if (n == 2 && std::strcmp(parts[1], "status") == 0 && std::strcmp(parts[0], "fleet") != 0)
        fleet[parts[0]].online = payload == "online";
    else if (n == 3 && std::strcmp(parts[2], "state") == 0)
        fleet[parts[0]].states[parts[1]] = payload;
    g_strfreev(parts);
}

std::string fleet_table(const std::map<std::string, FleetHead> &fleet)
{
    std::string out;
    char line[256];
    std::snprintf(line, sizeof line, "%-20s %-8s %-22s %-22s\n", "head", "online", "pan", "tilt");
    out += line;
    for (const auto &h : fleet) {
        std::string cells[2];
        const char *axes[2] = {"pan", "tilt"};
        for (int a = 0; a < 2; ++a) {
            auto it = h.second.states.find(axes[a]);
            if (it == h.second.states.end()) {
                cells[a] = "-";
                continue;
            }
            cells[a] = member(it->second, "degrees") + " deg " + member(it->second, "status");
            if (member(it->second, "moving") == "yes")
                cells[a] += " moving";
            if (member(it->second, "homed") == "no")
                cells[a] += " not-homed";
        }
        std::snprintf(line, sizeof line, "%-20s %-8s %-22s %-22s\n", h.first.c_str(), h.second.online ? "yes" : "no",
                      cells[0].c_str(), cells[1].c_str());
        out += line;
    }
    if (fleet.empty())
        out += "(no head has published on this broker)\n";
    return out;
}

// Builds {"heads": {"h1": {"online": true, "pan": {...}, "tilt": null}}}: both axes are present
// for each head, with null where no state came or where it is not a JSON object.
std::string fleet_json(const std::map<std::string, FleetHead> &fleet)
{
    JsonBuilder *b = json_builder_new();
    json_builder_begin_object(b);
    json_builder_set_member_name(b, "heads");
    json_builder_begin_object(b);
    for (const auto &h : fleet) {
        json_builder_set_member_name(b, h.first.c_str());
        json_builder_begin_object(b);
        json_builder_set_member_name(b, "online");
        json_builder_add_boolean_value(b, h.second.online);
        for (const char *axis : {"pan", "tilt"}) {
            json_builder_set_member_name(b, axis);
            auto it = h.second.states.find(axis);
            JsonParser *p = json_parser_new();
            JsonNode *root = nullptr;
            if (it != h.second.states.end() &&
                json_parser_load_from_data(p, it->second.data(), static_cast<gssize>(it->second.size()), nullptr))
                root = json_parser_get_root(p);
            // The builder takes ownership of the node it is given while the parser keeps its root,
            // so the builder gets a copy that outlives the parser.
            if (root != nullptr && JSON_NODE_HOLDS_OBJECT(root))
                json_builder_add_value(b, json_node_copy(root));
            else
                json_builder_add_null_value(b);
            g_object_unref(p);
        }
        json_builder_end_object(b);
    }
    json_builder_end_object(b);
    json_builder_end_object(b);
    JsonNode *root = json_builder_get_root(b);
    gchar *text = json_to_string(root, FALSE);
    std::string out = std::string(text) + "\n";
    g_free(text);
    json_node_unref(root);
    g_object_unref(b);
    return out;
}

// Returns 2 for a usage error, a bad URL or a password file that cannot be read, 1 when the broker
// cannot be reached or does not acknowledge a stop, and otherwise 0.
int fleet_command(int argc, char **argv)
{
    if (argc < 2)
        return usage();
    const std::string what = argv[1];
    if (what == "--help" || what == "-h") {
        usage();
        return 0;
    }
    std::string url = "mqtt://localhost:1883", prefix = "mcpt", username, password_file, ca_file;
    bool json = false;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--json") == 0 && what == "status") {
            json = true;
            continue;
        }
        std::string *target = nullptr;
        if (std::strcmp(argv[i], "--broker") == 0)
            target = &url;
        else if (std::strcmp(argv[i], "--prefix") == 0)
            target = &prefix;
        else if (std::strcmp(argv[i], "--username") == 0)
            target = &username;
        else if (std::strcmp(argv[i], "--password-file") == 0)
            target = &password_file;
        else if (std::strcmp(argv[i], "--ca-file") == 0)
            target = &ca_file;
        if (target == nullptr || i + 1 >= argc)
            return usage();
        *target = argv[++i];
    }
    if (what != "status" && what != "stop-all")
        return usage();
    BrokerUrl broker;
    std::string error, password;
    if (!parse_broker_url(url, &broker, &error) ||
        (!password_file.empty() && !read_secret_file(password_file, &password, &error))) {
        std::fprintf(stderr, "mcpt fleet: %s\n", error.c_str());
        return 2;
    }
    mosquitto_lib_init();
    Session s;
    s.prefix = prefix;
    // With no client id the library makes a random one, so two runs at once do not push each other
    // off the broker; that needs the clean session asked for here.
    struct mosquitto *m = mosquitto_new(nullptr, true, &s);
    if (!username.empty())
        mosquitto_username_pw_set(m, username.c_str(), password.empty() ? nullptr : password.c_str());
    // This must come before the connect. Without a CA file the certificates in the system
    // directory are used to check the broker.
    if (broker.tls)
        mosquitto_tls_set(m, ca_file.empty() ? nullptr : ca_file.c_str(), ca_file.empty() ? "/etc/ssl/certs" : nullptr,
                          nullptr, nullptr, nullptr);
    mosquitto_connect_callback_set(m, [](struct mosquitto *, void *d, int rc) { static_cast<Session *>(d)->connect_rc = rc; });
    mosquitto_subscribe_callback_set(m, [](struct mosquitto *, void *d, int, int, const int *) {
        static_cast<Session *>(d)->subscribed = true;
        static_cast<Session *>(d)->subscribed_us = g_get_monotonic_time();
    });
    mosquitto_publish_callback_set(m, [](struct mosquitto *, void *d, int) { static_cast<Session *>(d)->published = true; });
    mosquitto_message_callback_set(m, [](struct mosquitto *, void *d, const struct mosquitto_message *msg) {
        auto *session = static_cast<Session *>(d);
        // The broker sets the retain flag on stored messages it sends for a new subscription and
        // clears it on live ones. Live states of a moving head would otherwise keep renewing
        // last_message_us and put off the quiet end of the status loop.
        if (!msg->retain)
            return;
        session->last_message_us = g_get_monotonic_time();
        add_to_fleet(session->fleet, session->prefix, msg->topic,
                     std::string(static_cast<const char *>(msg->payload), static_cast<size_t>(msg->payloadlen)));
    });
    int rc = mosquitto_connect(m, broker.host.c_str(), broker.port, 10);
    // One deadline covers both the wait for the broker's answer and the work after it, so a slow
    // answer leaves less time for the rest.
    const gint64 until = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
    while (rc == MOSQ_ERR_SUCCESS && s.connect_rc < 0 && g_get_monotonic_time() < until)
        rc = mosquitto_loop(m, 100, 1);
    int exit_code = 0;
    // A wait that ran out leaves connect_rc at -1 and so counts as a failure too.
    if (rc != MOSQ_ERR_SUCCESS || s.connect_rc != 0) {
        std::fprintf(stderr, "mcpt fleet: cannot reach the broker %s: %s\n", url.c_str(),
                     rc != MOSQ_ERR_SUCCESS ? mosquitto_strerror(rc) : mosquitto_connack_string(s.connect_rc));
        exit_code = 1;
    } else if (what == "stop-all") {
        const std::string payload = "{\"stop_all\": true}";
        // QoS 1 makes the broker acknowledge, which sets published. The message is not retained,
        // since a stored stop would also reach heads that subscribe later.
        mosquitto_publish(m, nullptr, (prefix + "/fleet/command").c_str(), static_cast<int>(payload.size()),
                          payload.data(), 1, false);
        while (!s.published && g_get_monotonic_time() < until && mosquitto_loop(m, 100, 1) == MOSQ_ERR_SUCCESS) {
        }
        if (s.published) {
            std::printf("Stop sent to every head under %s/ on %s\n", prefix.c_str(), url.c_str());
        } else {
            std::fprintf(stderr, "mcpt fleet: the broker did not acknowledge the stop\n");
            exit_code = 1;
        }
    } else {
        mosquitto_subscribe(m, nullptr, (prefix + "/+/status").c_str(), 1);
        mosquitto_subscribe(m, nullptr, (prefix + "/+/+/state").c_str(), 1);
        // The broker sends the retained messages right after the subscription; a quiet 300 ms ends them.
        while (g_get_monotonic_time() < until && mosquitto_loop(m, 50, 1) == MOSQ_ERR_SUCCESS) {
            // Counting from the later of the two times lets an empty broker end the wait too:
            // acknowledged at 1.00 s with no message it ends after 1.30 s, with a last message at
            // 1.12 s after 1.42 s.
            if (s.subscribed && g_get_monotonic_time() - std::max(s.last_message_us, s.subscribed_us) > 300000)
                break;
        }
        std::fputs((json ? fleet_json(s.fleet) : fleet_table(s.fleet)).c_str(), stdout);
    }
    mosquitto_disconnect(m);
    mosquitto_destroy(m);
    mosquitto_lib_cleanup();
    return exit_code;
}

}  // namespace mqttbridge
