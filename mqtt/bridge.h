// The bridge between one head's service and the broker: topics in, service calls out; the
// service's state, move ends and homing ends back as retained states and events.
#pragma once

#include <gio/gio.h>

#include <map>
#include <memory>
#include <string>

#include "bridge_config.h"
#include "broker_link.h"
#include "head_client.h"
#include "id_cache.h"
#include "messages.h"

namespace mqttbridge {

class Bridge {
public:
    Bridge(const BridgeConfig &config, GDBusConnection *bus);
    ~Bridge();
    Bridge(const Bridge &) = delete;
    Bridge &operator=(const Bridge &) = delete;

    bool start(std::string *error);
    // A clean end: "offline" on the status topic, then the broker is left.
    void finish();

private:
    std::string topic(const std::string &rest) const { return base_ + "/" + rest; }
    void on_message(const std::string &topic, const std::string &payload);
    void on_broker_connected();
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
    void publish_state(int axis, bool force);
    static gboolean on_throttle(gpointer self);

    BridgeConfig config_;
    std::string base_;  // <prefix>/<head>
    GDBusConnection *bus_;
    std::unique_ptr<BrokerLink> broker_;
    std::unique_ptr<HeadClient> head_;
    IdCache ids_;
    Throttle throttles_[AXES];
    guint throttle_timer_[AXES] = {0, 0};
    std::string last_moving_;
    // Moves started for a command that carried an id: the id, per axis and move.
    std::map<std::pair<int, uint64_t>, std::string> move_ids_;
    std::string homing_id_;  // the id of the home command that runs
};

}  // namespace mqttbridge
