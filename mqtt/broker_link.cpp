// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "broker_link.h"

#include <glib-unix.h>
#include <mqtt_protocol.h>
#include <syslog.h>

#include <algorithm>

#include "mcpt_broker/tls_check.h"

namespace mqttbridge {

BrokerLink::BrokerLink(const BridgeConfig &config, std::string will_topic, std::string will_payload)
    : config_(config), will_topic_(std::move(will_topic)), will_payload_(std::move(will_payload))
{
    mosquitto_lib_init();
}

BrokerLink::~BrokerLink()
{
    // The watch and both timers hold a raw pointer to this object and use m_, so they go before
    // the client is destroyed.
    unwatch_socket();
    if (misc_timer_ != 0)
        g_source_remove(misc_timer_);
    if (retry_timer_ != 0)
        g_source_remove(retry_timer_);
    if (m_ != nullptr)
        mosquitto_destroy(m_);
    mosquitto_lib_cleanup();
}

bool BrokerLink::start(std::string *error)
{
    m_ = mosquitto_new(config_.client_id.c_str(), true, this);
    if (m_ == nullptr) {
        *error = "cannot create the MQTT client";
        return false;
    }
    // Commands and states are small packets that must not wait for the peer's delayed ACK.
    mosquitto_int_option(m_, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_callback_set(m_, on_connect_cb);
    mosquitto_disconnect_callback_set(m_, on_disconnect_cb);
    mosquitto_message_callback_set(m_, on_message_cb);
    // The broker tells everyone that the bridge is gone when it dies without saying goodbye.
    mosquitto_will_set(m_, will_topic_.c_str(), static_cast<int>(will_payload_.size()), will_payload_.data(), 1, true);
    if (!config_.username.empty())
        mosquitto_username_pw_set(m_, config_.username.c_str(),
                                  config_.password.empty() ? nullptr : config_.password.c_str());
    if (config_.broker.tls) {
        const char *ca_file = config_.ca_file.empty() ? nullptr : config_.ca_file.c_str();
        const char *ca_path = ca_file == nullptr ? "/etc/ssl/certs" : nullptr;
        int rc = mosquitto_tls_set(m_, ca_file, ca_path, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            *error = std::string("TLS set-up: ") + mosquitto_strerror(rc);
            return false;
        }
        // The broker's certificate must name the host the URL names.
        mosquitto_tls_insecure_set(m_, false);
    }
    misc_timer_ = g_timeout_add(500, on_misc, this);
    connect_now();
    return true;
}

void BrokerLink::connect_now()
{
    // MQTT 5 where the broker speaks it: the broker then drops what it holds for the bridge once a
    // command's message expiry has passed, and never sends a packet above the size the bridge
    // takes (a command is at most MAX_PAYLOAD_BYTES). A broker of 3.1.1 only gets 3.1.1.
    int rc;
    if (v5_) {
        mosquitto_int_option(m_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
        mosquitto_property *props = nullptr;
        mosquitto_property_add_int32(&props, MQTT_PROP_MAXIMUM_PACKET_SIZE, MAX_PACKET_BYTES);
        rc = mosquitto_connect_bind_v5(m_, config_.broker.host.c_str(), config_.broker.port, config_.keepalive_s,
                                       nullptr, props);
        mosquitto_property_free_all(&props);
    } else {
        mosquitto_int_option(m_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        rc = mosquitto_connect(m_, config_.broker.host.c_str(), config_.broker.port, config_.keepalive_s);
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        lost(failure_text(rc).c_str());
        return;
    }
    watch_socket();
}

void BrokerLink::watch_socket()
{
    // A GLib watch is tied to its descriptor and conditions, so a new socket or a changed write
    // interest needs a new source.
    unwatch_socket();
    int fd = mosquitto_socket(m_);
    if (fd < 0)
        return;
    watched_ = static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR | (mosquitto_want_write(m_) ? G_IO_OUT : 0));
    socket_watch_ = g_unix_fd_add(fd, watched_, on_socket, this);
}

void BrokerLink::unwatch_socket()
{
    if (socket_watch_ != 0)
        g_source_remove(socket_watch_);
    socket_watch_ = 0;
}

// A connected socket is writable nearly all the time, so a standing G_IO_OUT would wake the loop
// constantly. It is asked for only while the client has something to send.
void BrokerLink::update_write_interest()
{
    if (socket_watch_ == 0)
        return;
    bool want = mosquitto_want_write(m_);
    if (want != ((watched_ & G_IO_OUT) != 0))
        watch_socket();
}

void BrokerLink::lost(const char *why)
{
    unwatch_socket();
    bool was = connected_;
    connected_ = false;
    if (finishing_)
        return;
    if (was || backoff_s_ == 1)
        syslog(LOG_WARNING, "MQTT broker %s:%d: %s; trying again in %d s", config_.broker.host.c_str(),
               config_.broker.port, why, backoff_s_);
    if (was && on_lost_)
        on_lost_();
    if (retry_timer_ == 0)
        retry_timer_ = g_timeout_add_seconds(static_cast<guint>(backoff_s_), on_retry, this);
    backoff_s_ = std::min(backoff_s_ * 2, MAX_BACKOFF_S);
}

std::string BrokerLink::failure_text(int rc) const
{
    if (rc == MOSQ_ERR_ERRNO)
        return g_strerror(errno);
    // Only said once per back-off (lost() logs the first failure after a success): the cause is
    // looked for then only.
    // The MQTT library reports a failed handshake as a TLS error or as a refused connection.
    if (config_.broker.tls && !connected_ && backoff_s_ == 1 &&
        (rc == MOSQ_ERR_TLS || rc == MOSQ_ERR_CONN_REFUSED || rc == MOSQ_ERR_CONN_LOST)) {
        const mcpt_broker::TlsDiagnosis d = mcpt_broker::diagnose_tls(config_.broker, config_.ca_file);
        if (d.cause == mcpt_broker::TlsCause::unknown_ca && config_.ca_file.empty())
            return "TLS: " + d.text + "; set [Broker] CaFile to the CA that signed it";
        if (d.cause != mcpt_broker::TlsCause::none && d.cause != mcpt_broker::TlsCause::unreachable)
            return "TLS: " + d.text;
    }
    return mosquitto_strerror(rc);
}

gboolean BrokerLink::on_retry(gpointer self)
{
    auto *l = static_cast<BrokerLink *>(self);
    l->retry_timer_ = 0;
    l->connect_now();
    return G_SOURCE_REMOVE;
}

gboolean BrokerLink::on_socket(gint, GIOCondition condition, gpointer self)
{
    auto *l = static_cast<BrokerLink *>(self);
    int rc = MOSQ_ERR_SUCCESS;
    if (condition & (G_IO_IN | G_IO_HUP | G_IO_ERR))
        rc = mosquitto_loop_read(l->m_, 16);
    if (rc == MOSQ_ERR_SUCCESS && (condition & G_IO_OUT))
        rc = mosquitto_loop_write(l->m_, 16);
    if (rc != MOSQ_ERR_SUCCESS) {
        // The watch is removed with the lost connection; GLib must not call it again.
        l->socket_watch_ = 0;
        l->lost(l->failure_text(rc).c_str());
        return G_SOURCE_REMOVE;
    }
    if (mosquitto_socket(l->m_) < 0) {
        l->socket_watch_ = 0;
        l->lost("connection closed");
        return G_SOURCE_REMOVE;
    }
    l->update_write_interest();
    return G_SOURCE_CONTINUE;
}

gboolean BrokerLink::on_misc(gpointer self)
{
    auto *l = static_cast<BrokerLink *>(self);
    if (l->socket_watch_ != 0) {
        mosquitto_loop_misc(l->m_);  // keep-alive pings and retries of unacknowledged messages
        l->update_write_interest();
    }
    return G_SOURCE_CONTINUE;
}

void BrokerLink::on_connect_cb(struct mosquitto *, void *self, int rc)
{
    auto *l = static_cast<BrokerLink *>(self);
    // MQTT 5's reason codes have texts of their own.
    const char *why = l->v5_ ? mosquitto_reason_string(rc) : mosquitto_connack_string(rc);
    if (l->v5_ && (rc == 1 || rc == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION)) {
        // A broker of MQTT 3.1.1 (it refused the protocol version): the next attempt speaks 3.1.1.
        syslog(LOG_INFO, "The MQTT broker %s:%d does not speak MQTT 5: using 3.1.1", l->config_.broker.host.c_str(),
               l->config_.broker.port);
        l->v5_ = false;
        l->backoff_s_ = 1;
    }
    if (rc != 0) {
        // Refused by the broker (a wrong password, a client id not allowed): said once per back-off.
        mosquitto_disconnect(l->m_);
        l->lost(why);
        return;
    }
    l->connected_ = true;
    l->backoff_s_ = 1;
    syslog(LOG_INFO, "Connected to the MQTT broker %s:%d", l->config_.broker.host.c_str(), l->config_.broker.port);
    for (const std::string &t : l->subscriptions_)
        mosquitto_subscribe(l->m_, nullptr, t.c_str(), 1);
    for (const std::string &t : l->watched_topics_)
        mosquitto_subscribe_v5(l->m_, nullptr, t.c_str(), 1, l->v5_ ? MQTT_SUB_OPT_NO_LOCAL : 0, nullptr);
    if (l->on_connected_)
        l->on_connected_();
    l->update_write_interest();
}

void BrokerLink::on_disconnect_cb(struct mosquitto *, void *self, int rc)
{
    auto *l = static_cast<BrokerLink *>(self);
    if (rc != 0 && !l->finishing_) {
        const bool was = l->connected_;
        l->connected_ = false;
        if (was && l->on_lost_)
            l->on_lost_();
    }
}

void BrokerLink::on_message_cb(struct mosquitto *, void *self, const struct mosquitto_message *m)
{
    auto *l = static_cast<BrokerLink *>(self);
    if (!l->on_message_ || m->topic == nullptr)
        return;
    std::string payload(static_cast<const char *>(m->payload),
                        m->payloadlen > 0 ? static_cast<size_t>(m->payloadlen) : 0);
    l->on_message_(m->topic, payload, m->retain);
}

bool BrokerLink::publish(const std::string &topic, const std::string &payload, bool retain)
{
    if (!connected_)
        return false;
    int rc = mosquitto_publish(m_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, retain);
    // Part of the packet may still be queued, and without G_IO_OUT it would wait for some later
    // event. The result says that the client took the message, not that the broker acknowledged
    // it.
    update_write_interest();
    return rc == MOSQ_ERR_SUCCESS;
}

void BrokerLink::finish(const std::string &last_topic, const std::string &last_payload)
{
    if (m_ == nullptr)
        return;
    // A clean DISCONNECT makes the broker discard the will, so the last status has to be published
    // explicitly, while connected_ still lets publish through.
    if (connected_ && !last_topic.empty())
        publish(last_topic, last_payload, true);
    // From here lost arms no retry, and on_disconnect_cb leaves connected_ to this function.
    finishing_ = true;
    if (connected_) {
        mosquitto_disconnect(m_);
        // Sends what is queued (the last message, then DISCONNECT), for at most a second.
        gint64 until = g_get_monotonic_time() + G_USEC_PER_SEC;
        // Pumps the client by hand instead of returning to the main loop. It ends when the client
        // closes its socket, on an error, or when the second is up.
        while (mosquitto_socket(m_) >= 0 && g_get_monotonic_time() < until) {
            if (mosquitto_loop(m_, 50, 1) != MOSQ_ERR_SUCCESS)
                break;
        }
    }
    unwatch_socket();
    connected_ = false;
}

}  // namespace mqttbridge
