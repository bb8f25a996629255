// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "bridge.h"

#include <syslog.h>

#include <cstdio>
#include <memory>

namespace mqttbridge {
namespace {

using mcpt_client::AXES;
namespace calls = mcpt_client::calls;

const char *const AXIS_WORDS[AXES] = {"pan", "tilt"};

// A held state's timer: which bridge and axis it flushes.
struct ThrottleTick {
    // Borrowed: the bridge's destructor removes pending timers, so a tick cannot fire after the
    // bridge is gone.
    Bridge *bridge;
    int axis;
};

// The reason word of a refusal by the service.
std::string reason_of(const mcpt_client::CallResult &r)
{
    switch (r.code) {
    case MCPT_BUS_ERROR_NOT_HOMED:
        return "not_homed";
    case MCPT_BUS_ERROR_NOT_SET_UP:
        return "not_set_up";
    case MCPT_BUS_ERROR_BUSY:
        return "busy";
    case mcpt_client::CALL_INVALID_ARGS:
        return "out_of_range";
    case mcpt_client::CALL_ABSENT:
    case MCPT_BUS_ERROR_STOPPING:
        return "unreachable";
    default:
        return "failed";
    }
}

// What a command asks, to tell a repeat of it (the same id, the same command) from a reuse of its id
// for another one.
std::string command_signature(int axis, const Command &c)
{
    std::string s = std::to_string(axis) + " " + action_key(c.action) + " " + std::to_string(c.position) + " " +
                    std::to_string(c.distance) + " " + std::to_string(c.run_speed) + " " + std::to_string(c.speed) +
                    " " + std::to_string(c.power);
    for (const std::string &h : c.heads)
        s += " " + h;
    return s;
}

// The answer of a command repeated, marked as a replay: {"replay":true,...}.
std::string replayed(const std::string &answer)
{
    if (answer.size() < 2 || answer[0] != '{')
        return answer;
    return "{\"replay\":true" + std::string(answer[1] == '}' ? "" : ",") + answer.substr(1);
}

}  // namespace

Bridge::Bridge(const BridgeConfig &config, McptBusKind bus, const std::string &bus_address)
    : config_(config), base_(config.prefix + "/" + config.head_id), head_(bus, bus_address)
{
}

Bridge::~Bridge()
{
    head_.events = {};
    for (guint &t : throttle_timer_)
        if (t != 0)
            g_source_remove(t);
    for (guint t : {birth_timer_, refusal_log_timer_})
        if (t != 0)
            g_source_remove(t);
}

namespace {

// Milliseconds from now until a monotonic time, rounded up.
guint ms_until(int64_t when_us)
{
    const int64_t wait_us = when_us - g_get_monotonic_time();
    return static_cast<guint>(wait_us > 0 ? (wait_us + 999) / 1000 : 0);
}

}  // namespace

bool Bridge::start(std::string *error)
{
    broker_ = std::make_unique<BrokerLink>(config_, topic("status"), "offline");
    broker_->set_subscriptions(
        {topic("+/set"), topic("command"), config_.prefix + "/fleet/command", config_.discovery_prefix + "/status"});
    // Its own retained topics, to see another client overwrite them (never its own publishes: MQTT
    // 5's no-local, or the payload it published under MQTT 3.1.1).
    std::vector<std::string> own = {topic("status"), topic("pan/state"), topic("tilt/state"), topic("moving")};
    if (config_.discovery)
        for (const DiscoveryConfig &c :
             discovery_configs({config_.discovery_prefix, config_.prefix, config_.head_id, {}, {}}))
            own.push_back(c.topic);
    own_topics_.insert(own.begin(), own.end());
    broker_->set_watched(own);
    broker_->on_message(
        [this](const std::string &t, const std::string &p, bool retained) { on_message(t, p, retained); });
    broker_->on_connected([this] { on_broker_connected(); });
    broker_->on_lost([this] { on_broker_lost(); });
    mcpt_client::HeadClient::Events &events = head_.events;
    events.presence = [this](bool present) { on_presence(present); };
    events.changed = [this](int object) {
        // A change of the manager's (Homing) shows in both axes' states.
        for (int axis = 0; axis < AXES; ++axis)
            if (object == axis || object == mcpt_client::MANAGER)
                on_state(axis);
    };
    events.move_finished = [this](int axis, uint64_t move, int32_t position, const std::string &result) {
        on_move_finished(axis, move, position, result);
    };
    events.homing_finished = [this](bool success, const std::string &e, const std::string &m) {
        on_homing_finished(success, e, m);
    };
    if (!broker_->start(error))
        return false;
    std::string bus_error;
    if (!head_.start(&bus_error))
        syslog(LOG_WARNING, "The message bus is not reachable yet (%s); trying again every second", bus_error.c_str());
    return true;
}

void Bridge::finish()
{
    if (broker_)
        broker_->finish(topic("status"), "offline");
}

void Bridge::on_broker_connected()
{
    publish_everything();
}

// Nobody can stop a run over MQTT while the broker is gone: the runs this bridge started stop.
void Bridge::on_broker_lost()
{
    if (!config_.stop_runs_on_broker_loss)
        return;
    for (int axis = 0; axis < AXES; ++axis) {
        if (runs_[axis] == 0)
            continue;
        runs_[axis] = 0;
        syslog(LOG_WARNING, "Lost the MQTT broker: the %s run started over MQTT stops", AXIS_WORDS[axis]);
        head_.call(calls::stop(axis), [](const mcpt_client::CallResult &) {});
    }
}

void Bridge::publish_everything()
{
    if (!broker_->connected())
        return;
    const bool present = head_.present();
    publish_retained(topic("status"), present ? "online" : "offline");
    if (!present)
        return;
    if (config_.discovery) {
        DiscoveryInput in{config_.discovery_prefix, config_.prefix, config_.head_id, limits(0), limits(1)};
        for (const DiscoveryConfig &c : discovery_configs(in))
            publish_retained(c.topic, c.payload);
    }
    for (int axis = 0; axis < AXES; ++axis)
        publish_state(axis, true);
}

void Bridge::on_presence(bool present)
{
    if (present) {
        publish_everything();
        return;
    }
    // Moves of the service that left never end on the bus: forget their ids.
    move_ids_.clear();
    homing_id_.clear();
    runs_[0] = runs_[1] = 0;
    if (broker_->connected())
        publish_retained(topic("status"), "offline");
}

void Bridge::on_state(int axis)
{
    publish_state(axis, false);
}

void Bridge::publish_state(int axis, bool force)
{
    if (!head_.present() || !broker_->connected())
        return;
    Throttle &t = throttles_[axis];
    if (force)
        t.reset();
    const std::string payload = axis_state_json(head_.axis(axis), limits(axis).rotation_steps);
    if (t.offer(payload, g_get_monotonic_time())) {
        publish_retained(topic(std::string(AXIS_WORDS[axis]) + "/state"), payload);
    } else if (t.holding() && throttle_timer_[axis] == 0) {
        int64_t wait_us = t.due_us() - g_get_monotonic_time();
        throttle_timer_[axis] = g_timeout_add_full(
            G_PRIORITY_DEFAULT, static_cast<guint>(wait_us > 0 ? (wait_us + 999) / 1000 : 0), on_throttle,
            new ThrottleTick{this, axis}, [](gpointer d) { delete static_cast<ThrottleTick *>(d); });
    }
    // Either axis moving: the head's moving sensor.
    const std::string moving = head_.axis(0).moving || head_.axis(1).moving ? "true" : "false";
    if (force || moving != last_moving_) {
        last_moving_ = moving;
        publish_retained(topic("moving"), moving);
    }
}

gboolean Bridge::on_throttle(gpointer data)
{
    auto *tick = static_cast<ThrottleTick *>(data);
    Bridge *b = tick->bridge;
    b->throttle_timer_[tick->axis] = 0;
    std::string payload;
    if (b->broker_->connected() && b->throttles_[tick->axis].flush(g_get_monotonic_time(), &payload))
        b->publish_retained(b->topic(std::string(AXIS_WORDS[tick->axis]) + "/state"), payload);
    else if (b->throttles_[tick->axis].holding())
        b->publish_state(tick->axis, false);
    return G_SOURCE_REMOVE;
}

void Bridge::on_message(const std::string &t, const std::string &payload, bool retained)
{
    if (t == config_.discovery_prefix + "/status") {
        // Home Assistant came (back) up: it forgets what it had not kept retained.
        if (payload == "online")
            on_birth();
        return;
    }
    if (own_topics_.count(t) != 0)
        return on_own_topic(t, payload, retained);
    // A command kept by the broker would run again at every reconnect and restart of the bridge.
    if (retained) {
        Refusal r;
        r.reason = "retained";
        r.message = "a retained command on " + t +
                    " is not run (publish commands without the retain flag; clear it with an empty retained message)";
        return refused(r);
    }
    if (t == topic("command"))
        return head_command(payload, false);
    if (t == config_.prefix + "/fleet/command")
        return head_command(payload, true);
    for (int axis = 0; axis < AXES; ++axis)
        if (t == topic(std::string(AXIS_WORDS[axis]) + "/set"))
            return axis_command(axis, payload);
    // <prefix>/<head>/<other>/set: no such axis.
    Refusal r;
    r.reason = "unknown_key";
    r.message = "no axis named in " + t + " (pan or tilt)";
    refused(r);
}

void Bridge::on_birth()
{
    if (births_.allow(g_get_monotonic_time())) {
        publish_everything();
        return;
    }
    births_.take_left_out();
    if (birth_timer_ == 0)
        birth_timer_ = g_timeout_add(ms_until(births_.window_end_us()), on_birth_due, this);
}

gboolean Bridge::on_birth_due(gpointer self)
{
    auto *b = static_cast<Bridge *>(self);
    b->birth_timer_ = 0;
    b->on_birth();
    return G_SOURCE_REMOVE;
}

void Bridge::publish_retained(const std::string &t, const std::string &payload)
{
    retained_[t] = payload;
    broker_->publish(t, payload, true);
}

void Bridge::on_own_topic(const std::string &t, const std::string &payload, bool retained)
{
    // What the broker held when the bridge subscribed comes flagged retained, before the bridge's own
    // publish of this connection replaces it; only a live publish of another client is answered.
    auto it = retained_.find(t);
    if (retained || it == retained_.end() || it->second == payload || !broker_->connected())
        return;
    if (!overwrites_.allow(g_get_monotonic_time()))
        return;
    syslog(LOG_WARNING, "Another client published on %s (this bridge's own topic): publishing it again", t.c_str());
    broker_->publish(t, it->second, true);
}

void Bridge::log_refusal(const Refusal &r)
{
    if (refusal_log_.allow(g_get_monotonic_time())) {
        syslog(LOG_INFO, "Refused %s: %s", r.command.empty() ? "a command" : r.command.c_str(), r.message.c_str());
        return;
    }
    if (refusal_log_timer_ == 0)
        refusal_log_timer_ = g_timeout_add(ms_until(refusal_log_.window_end_us()), on_refusal_log_due, this);
}

gboolean Bridge::on_refusal_log_due(gpointer self)
{
    auto *b = static_cast<Bridge *>(self);
    b->refusal_log_timer_ = 0;
    const uint64_t n = b->refusal_log_.take_left_out();
    if (n > 0)
        syslog(LOG_INFO, "%llu more refusals in the last %d s were not logged", static_cast<unsigned long long>(n),
               static_cast<int>(b->refusal_log_.window_us() / G_USEC_PER_SEC));
    return G_SOURCE_REMOVE;
}

void Bridge::refused(const Refusal &r)
{
    log_refusal(r);
    broker_->publish(topic("error"), error_json(r), false);
}

void Bridge::event(const std::string &payload, const std::string &id)
{
    broker_->publish(topic("event"), payload, false);
    // Replaces the remembered answer, so a repeated command gets the latest event, such as the end
    // of its move instead of the acceptance.
    if (!id.empty())
        ids_.update(id, payload);
}

void Bridge::axis_command(int axis, const std::string &payload)
{
    Command c;
    Refusal why;
    if (!parse_axis_command(payload, limits(axis), &c, &why)) {
        if (!head_.present() && why.reason == "not_ready") {
            why.reason = "unreachable";
            why.message = "the head service is not on the bus";
        }
        return refused(why);
    }
    execute(axis, c);
}

void Bridge::head_command(const std::string &payload, bool fleet)
{
    Command c;
    Refusal why;
    if (!parse_head_command(payload, fleet, &c, &why)) {
        // A fleet command that is wrong is wrong for every head alike: only the bridges of the heads
        // it names answer it (one that names none would get an answer from every bridge).
        if (fleet && !fleet_names_head(payload, config_.head_id))
            return log_refusal(why);
        return refused(why);
    }
    if (fleet && !c.heads.empty()) {
        bool mine = false;
        for (const std::string &h : c.heads)
            mine = mine || h == config_.head_id;
        if (!mine)
            return;
    }
    execute(-1, c);
}

void Bridge::execute(int axis, const Command &c)
{
    const std::string command = action_key(c.action);
    const std::string id = c.id;
    // A stop runs every time, whatever its id: ids only keep a motion from running twice.
    const bool stop = c.action == Action::Stop || c.action == Action::StopAll;
    // A motion that comes after its expiry (a link that held it, a broker that kept it) is not run;
    // a stop runs however late it comes.
    const double now_s = static_cast<double>(g_get_real_time()) / 1e6;
    if (!stop && c.expires_at > 0 && now_s > c.expires_at) {
        Refusal r;
        r.command = command;
        r.id = id;
        r.reason = "expired";
        char late[32];
        std::snprintf(late, sizeof late, "%.1f", now_s - c.expires_at);
        r.message = std::string("the command arrived ") + late + " s after it expired; it is not run";
        return refused(r);
    }
    const std::string signature = command_signature(axis, c);
    std::string answer, earlier;
    if (!stop && !id.empty() && ids_.seen(id, g_get_monotonic_time(), &answer, &earlier)) {
        if (earlier != signature) {
            Refusal r;
            r.command = command;
            r.id = id;
            r.reason = "id_reused";
            r.message = "the id \"" + id + "\" was used for another command in the last " +
                        std::to_string(IdCache::MEMORY_S / 60) +
                        " minutes; this one is not run (give each command an id of its own)";
            return refused(r);
        }
        // Delivered again (QoS 1 is at least once): the answer it had, said to be a replay, and
        // nothing done.
        broker_->publish(topic("event"), replayed(answer), false);
        return;
    }
    if (!stop && pending_motions_ >= MAX_PENDING_MOTIONS) {
        Refusal r;
        r.command = command;
        r.id = id;
        r.reason = "busy";
        r.message = std::to_string(pending_motions_) + " commands wait for the head service already";
        return refused(r);
    }
    if (!stop && !id.empty())
        ids_.remember(id, g_get_monotonic_time(), accepted_event_json(command, id), signature);
    if (!stop)
        ++pending_motions_;
    auto done = [this, axis, command, id, stop, run = c.action == Action::Run](const mcpt_client::CallResult &o) {
        if (!stop)
            --pending_motions_;
        if (!o.ok()) {
            Refusal r;
            r.command = command;
            r.id = id;
            r.reason = reason_of(o);
            r.message = o.message;
            // A refused command did nothing: the same id may be sent again.
            if (!id.empty() && !stop)
                ids_.forget(id);
            return refused(r);
        }
        if (run)
            runs_[axis] = o.move_id();
        if (o.move_id() != 0) {
            // The move's end names it; an id that ended already is told now.
            move_ids_[{axis, o.move_id()}] = id;
            return;
        }
        if (command != "home")
            event(accepted_event_json(command, id), id);
    };
    switch (c.action) {
    case Action::MoveTo:
        return head_.call(calls::move_to(axis, c.position, c.speed), done);
    case Action::MoveBy:
        return head_.call(calls::move_by(axis, c.distance, c.speed), done);
    case Action::Run:
        return head_.call(calls::run(axis, c.run_speed), done);
    case Action::Stop:
        return head_.call(calls::stop(axis), done);
    case Action::StopAll:
        return head_.call(calls::stop_all(), done);
    case Action::Power:
        return set_power_modes(c.power, done);
    case Action::Home:
        homing_id_ = id;
        return head_.call(calls::home(), done);
    }
}

void Bridge::on_move_finished(int axis, uint64_t move, int32_t position, const std::string &result)
{
    if (runs_[axis] == move)
        runs_[axis] = 0;
    auto it = move_ids_.find({axis, move});
    std::string id;
    if (it != move_ids_.end()) {
        id = it->second;
        move_ids_.erase(it);
    }
    event(move_event_json(AXIS_WORDS[axis], id, result, position, limits(axis).rotation_steps), id);
    publish_state(axis, false);
}

void Bridge::on_homing_finished(bool success, const std::string &error, const std::string &message)
{
    // Copied before clearing, so the id is used for one homing and a later one without an id does
    // not inherit it.
    const std::string id = homing_id_;
    homing_id_.clear();
    event(homing_event_json(id, success, success ? "" : (error + ": " + message)), id);
}

void Bridge::set_power_modes(uint32_t modes, mcpt_client::CallDone done)
{
    struct Both {
        mcpt_client::CallDone done;
        int left = AXES;
        mcpt_client::CallResult first_failure;
    };
    auto both = std::make_shared<Both>(Both{std::move(done), AXES, {}});
    for (int axis = 0; axis < AXES; ++axis)
        head_.call(calls::set_power_modes(axis, modes), [both](const mcpt_client::CallResult &r) {
            if (!r.ok() && both->first_failure.ok())
                both->first_failure = r;
            if (--both->left == 0)
                both->done(both->first_failure);
        });
}

}  // namespace mqttbridge
