// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The bridge's connection to its MQTT broker, driven from the GLib main loop through the client's
// socket (no thread of its own): connects, keeps the session alive, reconnects with a capped
// back-off, and hands each message to the bridge.
#pragma once

#include <glib.h>
#include <mosquitto.h>

#include <functional>
#include <string>
#include <vector>

#include "bridge_config.h"

namespace mqttbridge {

class BrokerLink {
public:
    // retained: the broker sent it from its store (a retained message), not as it was published.
    using MessageFn = std::function<void(const std::string &topic, const std::string &payload, bool retained)>;
    using ConnectedFn = std::function<void()>;

    // Back-off between attempts: 1 s, doubling, at most this.
    static constexpr int MAX_BACKOFF_S = 30;
    // The largest packet the bridge takes (MQTT 5's maximum packet size): a command and its topic.
    static constexpr int MAX_PACKET_BYTES = 8192;

    BrokerLink(const BridgeConfig &config, std::string will_topic, std::string will_payload);
    ~BrokerLink();
    BrokerLink(const BrokerLink &) = delete;
    BrokerLink &operator=(const BrokerLink &) = delete;

    // Topics subscribed (QoS 1) on every connection.
    void set_subscriptions(std::vector<std::string> topics) { subscriptions_ = std::move(topics); }
    // Topics subscribed (QoS 1) to see other clients publish there: under MQTT 5 without the
    // bridge's own publishes (no-local).
    void set_watched(std::vector<std::string> topics) { watched_topics_ = std::move(topics); }
    void on_message(MessageFn fn) { on_message_ = std::move(fn); }
    // Called after each successful connection, once the subscriptions are sent.
    void on_connected(ConnectedFn fn) { on_connected_ = std::move(fn); }
    // Called when a connection that was up is lost (not at a clean finish).
    void on_lost(ConnectedFn fn) { on_lost_ = std::move(fn); }

    // Starts connecting (now, then again after each loss). False and *error when the client cannot
    // be set up at all (TLS files unreadable).
    bool start(std::string *error);
    bool connected() const { return connected_; }
    // Publishes at QoS 1; false while not connected (the bridge publishes its state again on reconnect).
    bool publish(const std::string &topic, const std::string &payload, bool retain);
    // A clean end: publishes `last` (retained) first when given, then disconnects and waits
    // (briefly) until that has gone out.
    void finish(const std::string &last_topic = "", const std::string &last_payload = "");

private:
    static void on_connect_cb(struct mosquitto *, void *self, int rc);
    static void on_disconnect_cb(struct mosquitto *, void *self, int rc);
    static void on_message_cb(struct mosquitto *, void *self, const struct mosquitto_message *m);
    static gboolean on_socket(gint fd, GIOCondition condition, gpointer self);
    static gboolean on_misc(gpointer self);
    static gboolean on_retry(gpointer self);

    void connect_now();
    void watch_socket();
    void unwatch_socket();
    void update_write_interest();
    void lost(const char *why);
    // What a failure code of the MQTT library means here: for a TLS error, its cause.
    std::string failure_text(int rc) const;

    BridgeConfig config_;
    std::string will_topic_, will_payload_;
    struct mosquitto *m_ = nullptr;
    std::vector<std::string> subscriptions_, watched_topics_;
    MessageFn on_message_;
    ConnectedFn on_connected_, on_lost_;
    guint socket_watch_ = 0;
    GIOCondition watched_ = static_cast<GIOCondition>(0);
    guint misc_timer_ = 0;
    guint retry_timer_ = 0;
    int backoff_s_ = 1;
    bool connected_ = false;
    bool v5_ = true;  // MQTT 5 until the broker refuses it
    bool finishing_ = false;
};

}  // namespace mqttbridge
