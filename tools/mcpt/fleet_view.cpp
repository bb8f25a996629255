// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "fleet_view.h"

#include <glib.h>
#include <json-glib/json-glib.h>
#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mcpt_broker/broker_url.h"
#include "mcpt_broker/tls_check.h"

namespace mcpt_fleet {

using mcpt_broker::BrokerUrl;
using mcpt_broker::parse_broker_url;
using mcpt_broker::read_secret_file;
namespace {

// One member of a state JSON as text ("" when it is missing).
std::string member(const std::string &json, const char *key)
{
    // The parser owns the whole node tree, so the value is copied into out before the parser is
    // released.
    JsonParser *p = json_parser_new();
    std::string out;
    if (json_parser_load_from_data(p, json.data(), static_cast<gssize>(json.size()), nullptr)) {
        JsonNode *root = json_parser_get_root(p);
        if (root != nullptr && JSON_NODE_HOLDS_OBJECT(root)) {
            JsonNode *n = json_object_get_member(json_node_get_object(root), key);
            // Objects, arrays and null are not value nodes, so they give "" just like a missing
            // member or text that does not parse.
            if (n != nullptr && JSON_NODE_HOLDS_VALUE(n)) {
                // Booleans become "yes" or "no", which fleet_table compares against, and fractions
                // keep one decimal: 12.34 gives "12.3".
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

// State shared between the MQTT callbacks, which get a pointer to it as user data, and the loops
// that wait on it. The callbacks run inside mosquitto_loop on the calling thread, so no lock is
// needed, and nothing here changes unless a loop is running.
struct Session {
    std::map<std::string, FleetHead> fleet;
    std::string prefix;
    // stop-all: the stop's id, and the heads that confirmed it (accepted) or refused it (the reason).
    std::string stop_id;
    // Keyed by head id. "accepted" is a confirmation; other text is the reason shown to the user.
    std::map<std::string, std::string> answers;
    bool subscribed = false;
    // Monotonic time of the latest subscription acknowledgement. With last_message_us it marks the
    // start of the quiet period that ends the collection of retained messages.
    gint64 subscribed_us = 0;
    // Set by a publish acknowledgement. The stop is the one message this client publishes, so no
    // message id has to be compared.
    bool published = false;
    // -1 until the broker answers the connection request, then its return code, where 0 means
    // accepted.
    int connect_rc = -1;
    gint64 last_message_us = 0;
};

// The head of <prefix>/<head>/event or <prefix>/<head>/error ("" for any other topic).
std::string head_of(const std::string &prefix, const char *topic)
{
    // With prefix "mcpt", "mcpt/h1/event" leaves "h1/event" and returns "h1". "mcpt/h1/pan/event"
    // returns "", because everything after the first slash has to match.
    const std::string t = topic;
    if (t.compare(0, prefix.size() + 1, prefix + "/") != 0)
        return "";
    const std::string rest = t.substr(prefix.size() + 1);
    const size_t slash = rest.find('/');
    if (slash == std::string::npos || (rest.substr(slash) != "/event" && rest.substr(slash) != "/error"))
        return "";
    return rest.substr(0, slash);
}

// A fresh id for one stop-all, so that only its own confirmations count.
std::string stop_id()
{
    char id[40];
    std::snprintf(id, sizeof id, "fleet-stop-%08x%08x", g_random_int(), g_random_int());
    return id;
}

// Returns 2, the exit code for wrong usage, so callers can write return usage(); the help option
// ignores it and returns 0.
int usage()
{
    std::fprintf(stderr, "usage: mcpt fleet status [--json]|stop-all [--broker URL] [--prefix PREFIX] [--username USER "
                         "--password-file FILE] [--ca-file FILE] [--timeout SECONDS]\n");
    return 2;
}

}  // namespace

// Sorts one retained message into the fleet by the shape of its topic, creating the head's entry
// at its first message. Status and state messages may therefore arrive in any order.
void add_to_fleet(std::map<std::string, FleetHead> &fleet, const std::string &prefix, const std::string &topic,
                  const std::string &payload)
{
    // The slash is part of the comparison, so prefix "mcpt" does not match a topic under "mcpt2/".
    if (topic.compare(0, prefix.size() + 1, prefix + "/") != 0)
        return;
    gchar **parts = g_strsplit(topic.c_str() + prefix.size() + 1, "/", -1);
    guint n = g_strv_length(parts);
    // After the prefix, two parts are a head's status and three are an axis state: "h1/pan/state"
    // stores the payload under states["pan"]. The id "fleet" is left out here because the tool
    // uses that level for its own command topic. A status payload other than exactly "online"
    // means offline.
    if (n == 2 && std::strcmp(parts[1], "status") == 0 && std::strcmp(parts[0], "fleet") != 0)
        fleet[parts[0]].online = payload == "online";
    else if (n == 3 && std::strcmp(parts[2], "state") == 0)
        fleet[parts[0]].states[parts[1]] = payload;
    g_strfreev(parts);
}

// One row per head, in the map's order, which is sorted by id. The state payloads are parsed only
// here, when the cells are built.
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
            // An axis whose state was never published shows "-".
            if (it == h.second.states.end()) {
                cells[a] = "-";
                continue;
            }
            // With degrees 12.34, status "idle" and moving true, the cell reads "12.3 deg idle
            // moving".
            cells[a] = member(it->second, "degrees") + " deg " + member(it->second, "status");
            if (member(it->second, "moving") == "yes")
                cells[a] += " moving";
            // Only an explicit false adds the mark; a state without a homed member adds nothing.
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

// Embeds each axis's published object whole instead of picking members, so scripts also see
// members that the table leaves out.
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
            // A state that is missing, does not parse or is not an object becomes null, so both
            // axis members are present for every head.
            if (it != h.second.states.end() &&
                json_parser_load_from_data(p, it->second.data(), static_cast<gssize>(it->second.size()), nullptr))
                root = json_parser_get_root(p);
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
    // The caller owns both the root node and the text made from it, so each is released separately
    // from the builder.
    JsonNode *root = json_builder_get_root(b);
    gchar *text = json_to_string(root, FALSE);
    std::string out = std::string(text) + "\n";
    g_free(text);
    json_node_unref(root);
    g_object_unref(b);
    return out;
}

namespace {
// Reads the retained statuses to learn which heads are online, sends the stop with an id of its own,
// and waits for each online head's accepted event with that id: 0 when every one confirmed it, 1
// when one did not (each named), or the broker did not take the stop.
int stop_all(struct mosquitto *m, Session &s, const std::string &url, int confirm_s)
{
    const std::string &prefix = s.prefix;
    // The event and error subscriptions go out before the stop does, so that a fast answer is not
    // missed.
    mosquitto_subscribe(m, nullptr, (prefix + "/+/status").c_str(), 1);
    mosquitto_subscribe(m, nullptr, (prefix + "/+/event").c_str(), 1);
    mosquitto_subscribe(m, nullptr, (prefix + "/+/error").c_str(), 1);
    gint64 until = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
    // Ends 300 ms after the latest retained message or subscription acknowledgement, whichever
    // came later. Five seconds is the upper limit, and a failing loop call also ends it.
    while (g_get_monotonic_time() < until && mosquitto_loop(m, 50, 1) == MOSQ_ERR_SUCCESS)
        if (s.subscribed && g_get_monotonic_time() - std::max(s.last_message_us, s.subscribed_us) > 300000)
            break;
    // From here on the message callback accepts answers. It ignores them while stop_id is empty,
    // so the id has to be stored before the message is published.
    s.stop_id = stop_id();
    const std::string payload = "{\"stop_all\": true, \"id\": \"" + s.stop_id + "\"}";
    // Sent with QoS 1 so that the broker acknowledges it, which is what sets published. It is not
    // retained, so a bridge that subscribes later is not handed an old stop.
    mosquitto_publish(m, nullptr, (prefix + "/fleet/command").c_str(), static_cast<int>(payload.size()), payload.data(),
                      1, false);
    // The heads to wait for are fixed here, from the statuses collected above. The stop itself
    // goes out whatever this list holds.
    std::vector<std::string> online;
    for (const auto &h : s.fleet)
        if (h.second.online)
            online.push_back(h.first);
    // True for an empty list, so with no head online the wait ends as soon as the broker has
    // acknowledged the stop.
    auto all_answered = [&] {
        return std::all_of(online.begin(), online.end(), [&](const std::string &h) { return s.answers.count(h) != 0; });
    };
    until = g_get_monotonic_time() + static_cast<gint64>(confirm_s) * G_USEC_PER_SEC;
    // The loop body is empty because mosquitto_loop does the work: it runs the callbacks that fill
    // published and answers, waiting at most 50 ms per pass. A refusal counts as an answer, so it
    // does not hold up the end of the wait.
    while (!(s.published && all_answered()) && g_get_monotonic_time() < until &&
           mosquitto_loop(m, 50, 1) == MOSQ_ERR_SUCCESS) {
    }
    // Checked first, because without the broker's acknowledgement silence from the heads says
    // nothing about them.
    if (!s.published) {
        std::fprintf(stderr, "mcpt fleet: the broker did not acknowledge the stop\n");
        return 1;
    }
    // Two lists, since a head that did not answer and one that refused are reported differently;
    // either makes the exit code 1.
    std::string silent, refused;
    for (const std::string &h : online) {
        auto it = s.answers.find(h);
        if (it == s.answers.end())
            silent += (silent.empty() ? "" : ", ") + h;
        else if (it->second != "accepted")
            refused += (refused.empty() ? "" : "; ") + h + " (" + it->second + ")";
    }
    if (!silent.empty() || !refused.empty()) {
        if (!silent.empty())
            std::fprintf(stderr, "mcpt fleet: no confirmation of the stop within %d s from: %s\n", confirm_s,
                         silent.c_str());
        if (!refused.empty())
            std::fprintf(stderr, "mcpt fleet: the stop was refused by: %s\n", refused.c_str());
        return 1;
    }
    std::printf("Stop confirmed by every online head under %s/ on %s (%zu)\n", prefix.c_str(), url.c_str(),
                online.size());
    return 0;
}
}  // namespace

namespace {

// Which option the connection wanted, when it failed for want of one; "" when none is missing.
// A TLS error gets its cause in *why instead of the MQTT library's "A TLS error occurred.".
std::string missing_option(const BrokerUrl &broker, int rc, int connack, const std::string &username,
                           const std::string &password_file, const std::string &ca_file, std::string *why)
{
    // The MQTT library reports a failed handshake as a TLS error or as a refused connection.
    if (broker.tls && connack < 0 && (rc == MOSQ_ERR_TLS || rc == MOSQ_ERR_CONN_REFUSED || rc == MOSQ_ERR_CONN_LOST)) {
        // Runs a separate TLS diagnosis, because the library's own code does not say what went
        // wrong. If that finds no cause, *why keeps the caller's text.
        const mcpt_broker::TlsDiagnosis d = mcpt_broker::diagnose_tls(broker, ca_file);
        if (d.cause == mcpt_broker::TlsCause::none || d.cause == mcpt_broker::TlsCause::unreachable)
            return "";
        *why = "TLS: " + d.text;
        // The CA hint is given only when no CA file was named; with one given, the diagnosis in
        // *why has to be enough.
        if (d.cause == mcpt_broker::TlsCause::unknown_ca && ca_file.empty())
            return "give --ca-file FILE, the CA that signed the broker's certificate";
        if (d.cause == mcpt_broker::TlsCause::protocol)
            return "is the port a TLS port? (mqtts:// connects with TLS, mqtt:// without)";
        return "";
    }
    // MQTT 3.1.1's refusals: 4 a wrong user name or password, 5 not authorised.
    if (connack == 4 || connack == 5) {
        if (username.empty())
            return "the broker wants a login: give --username USER and --password-file FILE";
        if (password_file.empty())
            return "give --password-file FILE with the password of " + username;
        return "the broker refused the user name " + username + " or its password";
    }
    // A negative connack means the broker never answered the connection request, as can happen
    // when plain MQTT meets a TLS port. It is a guess, so the hint is worded with "if".
    if (!broker.tls && (rc == MOSQ_ERR_CONN_LOST || rc == MOSQ_ERR_PROTOCOL || connack < 0))
        return "if the broker wants TLS on this port, give an mqtts:// URL (and --ca-file FILE)";
    return "";
}

}  // namespace

// Everything that can be checked without the broker is checked first, so those early returns need
// no library clean-up. After mosquitto_lib_init, every path runs to the clean-up at the end.
// Returns 2 for wrong usage or input, otherwise 0 or 1.
int fleet_command(int argc, char **argv)
{
    if (argc < 2)
        return usage();
    const std::string what = argv[1];
    if (what == "--help" || what == "-h") {
        usage();
        return 0;
    }
    std::string url = "mqtt://localhost:1883", prefix = "mcpt", username, password_file, ca_file, timeout = "5";
    bool json = false;
    for (int i = 2; i < argc; ++i) {
        // The only option without a value. With stop-all it matches nothing below and ends in the
        // usage text.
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
        else if (std::strcmp(argv[i], "--timeout") == 0)
            target = &timeout;
        // One test covers an unknown option and a known one at the end of the line without its
        // value.
        if (target == nullptr || i + 1 >= argc)
            return usage();
        *target = argv[++i];
    }
    if (what != "status" && what != "stop-all")
        return usage();
    char *end = nullptr;
    const long confirm_s = std::strtol(timeout.c_str(), &end, 10);
    // *end rejects trailing text such as "5s"; an empty value parses as 0 and fails the lower
    // bound. The value is checked for status too, though only stop-all uses it.
    if (*end != '\0' || confirm_s < 1 || confirm_s > 600)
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
    // With no client id given, the library generates one, which requires the clean session asked
    // for here. The client keeps the address of s, so s has to outlive it.
    struct mosquitto *m = mosquitto_new(nullptr, true, &s);
    if (!username.empty())
        mosquitto_username_pw_set(m, username.c_str(), password.empty() ? nullptr : password.c_str());
    // TLS has to be configured before connecting. Without a CA file, the system's certificate
    // directory is used, since the library needs one of the two.
    if (broker.tls)
        mosquitto_tls_set(m, ca_file.empty() ? nullptr : ca_file.c_str(), ca_file.empty() ? "/etc/ssl/certs" : nullptr,
                          nullptr, nullptr, nullptr);
    mosquitto_connect_callback_set(
        m, [](struct mosquitto *, void *d, int rc) { static_cast<Session *>(d)->connect_rc = rc; });
    mosquitto_subscribe_callback_set(m, [](struct mosquitto *, void *d, int, int, const int *) {
        static_cast<Session *>(d)->subscribed = true;
        static_cast<Session *>(d)->subscribed_us = g_get_monotonic_time();
    });
    mosquitto_publish_callback_set(
        m, [](struct mosquitto *, void *d, int) { static_cast<Session *>(d)->published = true; });
    mosquitto_message_callback_set(m, [](struct mosquitto *, void *d, const struct mosquitto_message *msg) {
        auto *session = static_cast<Session *>(d);
        const std::string payload(static_cast<const char *>(msg->payload), static_cast<size_t>(msg->payloadlen));
        const std::string head = head_of(session->prefix, msg->topic);
        // An answer counts only if it carries this run's stop id, so events from other commands
        // are not taken for confirmations.
        if (!session->stop_id.empty() && !head.empty() && member(payload, "id") == session->stop_id) {
            const std::string t = msg->topic;
            // head_of accepts only topics ending in "/event" or "/error", both six characters
            // long, so the subtraction cannot go below zero.
            if (t.compare(t.size() - 6, 6, "/event") == 0 && member(payload, "type") == "accepted")
                session->answers[head] = "accepted";
            else
                session->answers[head] = member(payload, "reason") + ": " + member(payload, "message");
            return;
        }
        // Brokers set the retain flag on messages stored before the subscription and clear it on
        // live ones. Skipping live traffic keeps the fleet a snapshot, and keeps a busy broker
        // from extending the quiet period forever.
        if (!msg->retain)
            return;
        session->last_message_us = g_get_monotonic_time();
        add_to_fleet(session->fleet, session->prefix, msg->topic,
                     std::string(static_cast<const char *>(msg->payload), static_cast<size_t>(msg->payloadlen)));
    });
    int rc = mosquitto_connect(m, broker.host.c_str(), broker.port, 10);
    // Limits the wait for the broker's answer; for status, the same five seconds also cover the
    // collection below.
    const gint64 until = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
    // mosquitto_connect returns before the broker has accepted the client, so the loop runs until
    // the callback replaces the -1.
    while (rc == MOSQ_ERR_SUCCESS && s.connect_rc < 0 && g_get_monotonic_time() < until)
        rc = mosquitto_loop(m, 100, 1);
    int exit_code = 0;
    if (rc != MOSQ_ERR_SUCCESS || s.connect_rc != 0) {
        // Copied at once, because the calls below may change errno.
        const int errno_was = errno;
        // A refusal code from the broker comes first, even if the loop then failed too, because it
        // is more exact than a lost connection. The system's error text is used when the library
        // points to errno.
        std::string why = rc == MOSQ_ERR_SUCCESS || s.connect_rc > 0 ? mosquitto_connack_string(s.connect_rc)
                          : rc == MOSQ_ERR_ERRNO                     ? g_strerror(errno_was)
                                                                     : mosquitto_strerror(rc);
        const std::string hint = missing_option(broker, rc, s.connect_rc, username, password_file, ca_file, &why);
        std::fprintf(stderr, "mcpt fleet: cannot reach the broker %s: %s\n", url.c_str(), why.c_str());
        if (!hint.empty())
            std::fprintf(stderr, "mcpt fleet: %s\n", hint.c_str());
        exit_code = 1;
    } else if (what == "stop-all") {
        exit_code = stop_all(m, s, url, static_cast<int>(confirm_s));
    } else {
        mosquitto_subscribe(m, nullptr, (prefix + "/+/status").c_str(), 1);
        mosquitto_subscribe(m, nullptr, (prefix + "/+/+/state").c_str(), 1);
        // The broker sends the retained messages right after the subscription; a quiet 300 ms ends them.
        while (g_get_monotonic_time() < until && mosquitto_loop(m, 50, 1) == MOSQ_ERR_SUCCESS) {
            if (s.subscribed && g_get_monotonic_time() - std::max(s.last_message_us, s.subscribed_us) > 300000)
                break;
        }
        std::fputs((json ? fleet_json(s.fleet) : fleet_table(s.fleet)).c_str(), stdout);
    }
    // Reached after failed connections too. The client has to be destroyed before the library is
    // cleaned up.
    mosquitto_disconnect(m);
    mosquitto_destroy(m);
    mosquitto_lib_cleanup();
    return exit_code;
}

}  // namespace mcpt_fleet
