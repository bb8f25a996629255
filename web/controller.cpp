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
    g_source_remove(tick_);
}

gboolean Controller::on_tick(gpointer data)
{
    auto *self = static_cast<Controller *>(data);
    if (self->dead_man_.expire(g_get_monotonic_time())) {
        syslog(LOG_WARNING, "No heartbeat from the page that drives the head for %lld ms: the drive stops",
               static_cast<long long>(DeadMan::TIMEOUT_US / 1000));
        self->stop_driven();
    }
    return G_SOURCE_CONTINUE;
}

void Controller::stop_driven()
{
    for (int axis : {PAN, TILT}) {
        if (driven_[axis] == 0)
            continue;
        driven_[axis] = 0;
        head_.call(axis, AXIS, "Stop", nullptr, [](const CallResult &) {});
    }
    driver_ = nullptr;
    dead_man_.release();
}

void Controller::run(int axis, int32_t speed, ReplyDone done)
{
    AxisGeometry g[2];
    head_.geometry(g);
    driven_[axis] = speed;
    if (speed == 0) {
        head_.call(axis, AXIS, "Stop", nullptr, answer(std::move(done)));
    } else if (g[axis].ends_joined) {
        head_.call(axis, AXIS, "Run", g_variant_new("(i)", speed), answer(std::move(done)));
    } else {
        // A bounded axis drives towards the end of its travel and stops there, never into its end stop.
        const int32_t end = speed > 0 ? g[axis].max_position : g[axis].min_position;
        const uint32_t magnitude = static_cast<uint32_t>(speed > 0 ? speed : -static_cast<int64_t>(speed));
        head_.call(axis, AXIS, "MoveTo", g_variant_new("(ius)", end, magnitude, "short"), answer(std::move(done)));
    }
    if (driven_[PAN] == 0 && driven_[TILT] == 0)
        dead_man_.release();
    else
        dead_man_.hold(g_get_monotonic_time());
}

void Controller::drive(const int32_t speeds[2], const void *who, ReplyDone refused)
{
    driver_ = who;
    dead_man_.beat(g_get_monotonic_time());
    for (int axis : {PAN, TILT})
        if (speeds[axis] != driven_[axis])
            run(axis, speeds[axis], [refused](const Reply &r) {
                if (r.status != 200)
                    refused(r);
            });
}

void Controller::heartbeat()
{
    dead_man_.beat(g_get_monotonic_time());
}

void Controller::gone(const void *who)
{
    if (who == driver_ && dead_man_.held())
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
    driven_[PAN] = driven_[TILT] = 0;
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

void Controller::handle(const ApiCall &c, ReplyDone done)
{
    switch (c.kind) {
    case ApiKind::head:
        done(Reply{200, head_.state_json()});
        return;
    case ApiKind::presets:
        done(Reply{200, head_.presets_json()});
        return;
    case ApiKind::heartbeat:
        heartbeat();
        done(Reply{});
        return;
    case ApiKind::move_to:
        driven_[c.axis] = 0;
        head_.call(c.axis, AXIS, "MoveTo", g_variant_new("(ius)", c.number, c.speed, "short"), answer(done));
        return;
    case ApiKind::move_by:
        driven_[c.axis] = 0;
        head_.call(c.axis, AXIS, "MoveBy", g_variant_new("(iu)", c.number, c.speed), answer(done));
        return;
    case ApiKind::run:
        driver_ = nullptr;
        run(c.axis, c.number, std::move(done));
        return;
    case ApiKind::go_to:
        go_to(c, std::move(done));
        return;
    case ApiKind::stop:
        driven_[c.axis] = 0;
        head_.call(c.axis, AXIS, "Stop", nullptr, answer(done));
        return;
    case ApiKind::power:
        head_.call(c.axis, AXIS, "SetPowerModes", g_variant_new("(u)", c.modes), answer(done));
        return;
    case ApiKind::stop_all:
        driven_[PAN] = driven_[TILT] = 0;
        dead_man_.release();
        head_.call(-1, MANAGER, "StopAll", nullptr, answer(done));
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
