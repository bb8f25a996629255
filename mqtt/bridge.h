// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The bridge between one head's service and the broker: topics in, service calls out; the
// service's state, move ends and homing ends back as retained states and events.
#pragma once

#include <gio/gio.h>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "bridge_config.h"
#include "broker_link.h"
#include "id_cache.h"
#include "mcpt_client/head_client.h"
#include "messages.h"
#include "rate_limit.h"

namespace mqttbridge {

// Motion calls that may wait for the service's answer at once; more are refused as busy.
constexpr size_t MAX_PENDING_MOTIONS = 16;

class Bridge {
public:
    // The head service on that bus, followed by the client layer's HeadClient (its reconnect policy).
    Bridge(const BridgeConfig &config, McptBusKind bus, const std::string &bus_address);
    ~Bridge();
    Bridge(const Bridge &) = delete;
    Bridge &operator=(const Bridge &) = delete;

    // Connects to the broker and the bus; false and *error when the broker cannot be used. A bus
    // that cannot be reached yet is tried again once a second.
    bool start(std::string *error);
    // A clean end: "offline" on the status topic, then the broker is left.
    void finish();

private:
    std::string topic(const std::string &rest) const { return base_ + "/" + rest; }
    void on_message(const std::string &topic, const std::string &payload, bool retained);
    void on_broker_connected();
    void on_broker_lost();
    void on_presence(bool present);
    void on_state(int axis);
    void on_move_finished(int axis, uint64_t move, int32_t position, const std::string &result);
    void on_homing_finished(bool success, const std::string &error, const std::string &message);

    void axis_command(int axis, const std::string &payload);
    void head_command(const std::string &payload, bool fleet);
    // Runs a checked command (after the repeat check); its answer goes to the event topic.
    void execute(int axis, const Command &c);
    void refused(const Refusal &r);
    void event(const std::string &payload, const std::string &id);
    void publish_everything();
    // Home Assistant's birth message: everything again, at most once in BIRTH_WINDOW_US (a later
    // birth is answered once at the window's end), whoever sends it and however often.
    void on_birth();
    static gboolean on_birth_due(gpointer self);
    // A retained topic of this bridge's own (status, states, moving, discovery configs): published
    // and remembered, so that it is published again when another client overwrites it.
    void publish_retained(const std::string &topic, const std::string &payload);
    void on_own_topic(const std::string &topic, const std::string &payload, bool retained);
    // Refusals are logged at most REFUSALS_LOGGED per window; the rest are counted in one line.
    void log_refusal(const Refusal &r);
    static gboolean on_refusal_log_due(gpointer self);
    void publish_state(int axis, bool force);
    static gboolean on_throttle(gpointer self);

    static constexpr int64_t BIRTH_WINDOW_US = 10 * G_USEC_PER_SEC;
    static constexpr int REFUSALS_LOGGED = 5;
    static constexpr int64_t LOG_WINDOW_US = 10 * G_USEC_PER_SEC;
    static constexpr int OVERWRITES_ANSWERED = 10;

    BridgeConfig config_;
    std::string base_;  // <prefix>/<head>
    std::unique_ptr<BrokerLink> broker_;
    // Both axes' power modes: one call each, the command succeeds when both do.
    void set_power_modes(uint32_t modes, mcpt_client::CallDone done);
    mcpt_client::AxisGeometry limits(int axis) const { return head_.geometry(axis); }

    mcpt_client::HeadClient head_;
    IdCache ids_;
    Throttle throttles_[mcpt_client::AXES];
    guint throttle_timer_[mcpt_client::AXES] = {0, 0};
    std::string last_moving_;
    // Moves started for a command that carried an id: the id, per axis and move.
    std::map<std::pair<int, uint64_t>, std::string> move_ids_;
    std::string homing_id_;  // the id of the home command that runs
    // Motion calls sent to the service and not yet answered: bounded, so that a flood of motions
    // never fills the bus connection's pending replies (a stop always goes).
    size_t pending_motions_ = 0;
    // The move id of the run this bridge started on each axis and that has not ended; 0 none.
    uint64_t runs_[mcpt_client::AXES] = {0, 0};
    RateLimit births_{1, BIRTH_WINDOW_US};
    guint birth_timer_ = 0;
    RateLimit refusal_log_{REFUSALS_LOGGED, LOG_WINDOW_US};
    guint refusal_log_timer_ = 0;
    // What the bridge last published on each retained topic of its own.
    std::map<std::string, std::string> retained_;
    std::set<std::string> own_topics_;  // those topics, subscribed to
    // Two bridges with one head id would answer each other's publishes without end: bounded.
    RateLimit overwrites_{OVERWRITES_ANSWERED, LOG_WINDOW_US};
};

}  // namespace mqttbridge
