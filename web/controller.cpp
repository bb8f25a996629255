// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "controller.h"

#include <json-glib/json-glib.h>
#include <syslog.h>

#include <memory>

#include "bus_names.h"

namespace web {

namespace {
const char MANAGER[] = MCPT_BUS_NAME ".Manager";
const char AXIS[] = MCPT_BUS_NAME ".Axis";
const char PRESETS[] = MCPT_BUS_NAME ".Presets";
// How often the dead-man is looked at.
constexpr guint TICK_MS = 50;

// Returns the text with its surrounding quotes and with escapes, ready to be joined into JSON
// built by hand.
std::string quoted(const std::string &text)
{
    JsonNode *n = json_node_new(JSON_NODE_VALUE);
    json_node_set_string(n, text.c_str());
    gchar *s = json_to_string(n, FALSE);
    std::string out = s;
    g_free(s);
    json_node_unref(n);
    return out;
}

// The answer to a call: an error, or the reply's move ids.
Reply reply_of(const CallResult &r)
{
    if (!r.error.empty())
        return error_reply(status_for_error(r.error), r.error, r.message);
    Reply out;
    GVariant *reply = r.reply.get();
    if (reply != nullptr && g_variant_is_of_type(reply, G_VARIANT_TYPE("(t)")))
        out.body = "{\"id\":" + std::to_string(r.move_id()) + "}";
    else if (reply != nullptr && g_variant_is_of_type(reply, G_VARIANT_TYPE("(tt)")))
        out.body = "{\"pan_id\":" + std::to_string(r.move_id(0)) + ",\"tilt_id\":" + std::to_string(r.move_id(1)) + "}";
    return out;
}

// Holds its own copy of done, since the service answers after the caller has returned.
CallDone answer(ReplyDone done)
{
    return [done](const CallResult &r) { done(reply_of(r)); };
}
}  // namespace

Reply error_reply(int status, const std::string &name, const std::string &message)
{
    return Reply{status, "{\"error\":" + quoted(name) + ",\"message\":" + quoted(message) + "}"};
}

Controller::Controller(HeadLink &head) : head_(head)
{
    tick_ = g_timeout_add(TICK_MS, on_tick, this);
}

Controller::~Controller()
{
    // The timer holds a bare pointer to this object and must not fire after it is gone.
    g_source_remove(tick_);
}

gboolean Controller::on_tick(gpointer data)
{
    auto *self = static_cast<Controller *>(data);
    if (self->dead_man_.expire(g_get_monotonic_time())) {
        syslog(LOG_WARNING, "No heartbeat from %s's page or client that drives the head for %lld ms: the drive stops",
               self->driver_.user.c_str(), static_cast<long long>(DeadMan::TIMEOUT_US / 1000));
        self->stopped("the dead-man (no heartbeat from " + self->driver_.user + "'s page for " +
                      std::to_string(DeadMan::TIMEOUT_US / 1000) + " ms)");
    }
    return G_SOURCE_CONTINUE;
}

void Controller::stop_driven()
{
    for (int axis : {PAN, TILT}) {
        wanted_[axis] = 0;
        if (sent_[axis] == 0 && !in_flight_[axis])
            continue;
        sent_[axis] = 0;
        head_.call(axis, AXIS, "Stop", nullptr, [](const CallResult &) {});
    }
    driver_ = Caller{};
    dead_man_.release();
}

// Any stop ends the drive and latches every page that holds the joystick: none moves the head again
// until it has let go.
void Controller::stopped(const std::string &by)
{
    stop_driven();
    for (auto &[id, op] : operators_)
        if (op.holding) {
            op.latched = true;
            op.stopped_by = by;
        }
    if (on_stopped)
        on_stopped(by);
}

// The newest wanted speed of the axis goes out when no Run of it is on its way; a stop at once.
void Controller::send(int axis)
{
    const int32_t speed = wanted_[axis];
    if (speed == sent_[axis] || (speed != 0 && in_flight_[axis]))
        return;
    sent_[axis] = speed;
    // Both axes' drives are runs, which the service ends when this front-end leaves the bus (the
    // bounded axis's run stops at the end of its travel).
    if (speed == 0) {
        head_.call(axis, AXIS, "Stop", nullptr, [](const CallResult &) {});
        return;
    }
    in_flight_[axis] = true;
    head_.call(axis, AXIS, "Run", g_variant_new("(i)", speed), [this, axis](const CallResult &r) {
        in_flight_[axis] = false;
        // A run that a later stop overtook was meant to end: no refusal for the page.
        if (!r.error.empty() && r.error != std::string(MCPT_BUS_NAME) + ".Error.Stopped") {
            if (sent_[axis] == wanted_[axis])
                wanted_[axis] = 0;  // refused: what stands is driven no more
            sent_[axis] = 0;
            if (refused_[axis])
                refused_[axis](reply_of(r));
        }
        send(axis);
    });
}

void Controller::run(int axis, int32_t speed, ReplyDone done)
{
    // The API's run answers with its move id: it goes out at once.
    wanted_[axis] = sent_[axis] = speed;
    if (speed == 0)
        head_.call(axis, AXIS, "Stop", nullptr, answer(std::move(done)));
    else
        head_.call(axis, AXIS, "Run", g_variant_new("(i)", speed), answer(std::move(done)));
    if (wanted_[PAN] == 0 && wanted_[TILT] == 0)
        dead_man_.release();
    else
        dead_man_.hold(g_get_monotonic_time());
}

bool Controller::drive(const int32_t speeds[2], const Caller &who, ReplyDone refused, std::string *stopped_by)
{
    Operator &op = operators_[who.id];
    const bool let_go = speeds[PAN] == 0 && speeds[TILT] == 0;
    op.holding = !let_go;
    if (let_go)
        op.latched = false;
    if (op.latched) {
        *stopped_by = op.stopped_by;
        return false;
    }
    if (who.id != driver_.id) {
        if (let_go)
            return true;  // one who does not drive lets go: nothing of the head changes
        if (driver_.id != nullptr)
            syslog(LOG_INFO, "%s takes the drive over from %s", who.user.c_str(), driver_.user.c_str());
        else
            syslog(LOG_INFO, "%s drives the head", who.user.c_str());
    }
    driver_ = who;
    for (int axis : {PAN, TILT}) {
        wanted_[axis] = speeds[axis];
        refused_[axis] = refused;
        send(axis);
    }
    if (let_go) {
        driver_ = Caller{};
        dead_man_.release();
    } else {
        dead_man_.hold(g_get_monotonic_time());
    }
    return true;
}

void Controller::heartbeat(const void *who)
{
    if (who == driver_.id)
        dead_man_.beat(g_get_monotonic_time());
}

void Controller::gone(const void *who)
{
    operators_.erase(who);
    if (who == driver_.id && dead_man_.held())
        stop_driven();
}

// Both moves go out at once; the answer comes when both are answered. When the service refuses
// one, the other is stopped again: a go-to moves both axes or neither.
void Controller::go_to(const ApiCall &c, ReplyDone done)
{
    struct Join {
        int left = 2;
        CallResult first_error;
        guint64 ids[2] = {0, 0};
        bool accepted[2] = {false, false};
    };
    auto join = std::make_shared<Join>();
    wanted_[PAN] = wanted_[TILT] = sent_[PAN] = sent_[TILT] = 0;
    for (int axis : {PAN, TILT}) {
        head_.call(axis, AXIS, "MoveTo", g_variant_new("(ius)", c.positions[axis], c.speed, "short"),
                   [this, join, axis, done](const CallResult &r) {
                       if (!r.error.empty() && join->first_error.error.empty())
                           join->first_error = r;
                       if (r.error.empty() && r.move_id() != 0) {
                           join->ids[axis] = r.move_id();
                           join->accepted[axis] = true;
                       }
                       if (--join->left > 0)
                           return;
                       if (join->first_error.error.empty()) {
                           done(Reply{200, "{\"pan_id\":" + std::to_string(join->ids[PAN]) +
                                               ",\"tilt_id\":" + std::to_string(join->ids[TILT]) + "}"});
                           return;
                       }
                       for (int a : {PAN, TILT})
                           if (join->accepted[a])
                               head_.call(a, AXIS, "Stop", nullptr, [](const CallResult &) {});
                       done(reply_of(join->first_error));
                   });
    }
}

void Controller::handle(const ApiCall &c, const Caller &who, ReplyDone done)
{
    switch (c.kind) {
    case ApiKind::head:
        done(Reply{200, head_.state_json()});
        return;
    case ApiKind::presets:
        done(Reply{200, head_.presets_json()});
        return;
    case ApiKind::heartbeat:
        heartbeat(who.id);
        done(Reply{});
        return;
    case ApiKind::move_to:
        wanted_[c.axis] = sent_[c.axis] = 0;
        head_.call(c.axis, AXIS, "MoveTo", g_variant_new("(ius)", c.number, c.speed, "short"), answer(done));
        return;
    case ApiKind::move_by:
        wanted_[c.axis] = sent_[c.axis] = 0;
        head_.call(c.axis, AXIS, "MoveBy", g_variant_new("(iu)", c.number, c.speed), answer(done));
        return;
    case ApiKind::run:
        driver_ = who;
        run(c.axis, c.number, std::move(done));
        return;
    case ApiKind::go_to:
        go_to(c, std::move(done));
        return;
    case ApiKind::stop:
        syslog(LOG_NOTICE, "%s stops the %s axis", who.user.c_str(), c.axis == PAN ? "pan" : "tilt");
        wanted_[c.axis] = sent_[c.axis] = 0;
        head_.call(c.axis, AXIS, "Stop", nullptr, answer(done));
        stopped(who.user + "'s stop of the " + (c.axis == PAN ? "pan" : "tilt") + " axis");
        return;
    case ApiKind::power:
        head_.call(c.axis, AXIS, "SetPowerModes", g_variant_new("(u)", c.modes), answer(done));
        return;
    case ApiKind::stop_all:
        syslog(LOG_NOTICE, "%s stops the head (STOP)", who.user.c_str());
        wanted_[PAN] = wanted_[TILT] = sent_[PAN] = sent_[TILT] = 0;
        head_.call(-1, MANAGER, "StopAll", nullptr, answer(done));
        stopped(who.user + "'s STOP");
        return;
    case ApiKind::home:
        head_.call(-1, MANAGER, "Home", nullptr, answer(done));
        return;
    case ApiKind::preset_save:
        head_.call(-1, PRESETS, "SavePreset", g_variant_new("(s)", c.name.c_str()), answer(done));
        return;
    case ApiKind::preset_go:
        head_.call(-1, PRESETS, "GotoPreset", g_variant_new("(su)", c.name.c_str(), c.speed), answer(done));
        return;
    case ApiKind::preset_remove:
        head_.call(-1, PRESETS, "RemovePreset", g_variant_new("(s)", c.name.c_str()), answer(done));
        return;
    }
}

}  // namespace web
