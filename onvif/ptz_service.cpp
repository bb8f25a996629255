// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "ptz_service.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "device_service.h"
#include "ptz_xml.h"
#include "xml_ns.h"

namespace onvif {

namespace {
// Turns ONVIF PTZ operations into calls on the head and its answers into SOAP replies or faults.
// handle answers the descriptive operations itself and hands the others to one method each. Most
// moves check the request, convert it to microsteps and build one step per axis; run_steps starts
// these and answers when the last is settled. pending_ marks an accepted move until the head
// reports its end, and timeout_ holds the timer that stops a continuous move. A new command
// cancels the timers of the axes it takes over, so that an old deadline cannot stop it.
constexpr int64_t MAX_TIMEOUT_MS = 600 * 1000;

// A PanTilt vector of a request: x, y, the space it names ("" when none).
struct Vector {
    // Tells a request without a PanTilt, which asks nothing of the head, from one that holds
    // zeros.
    bool present = false;
    double x = 0, y = 0;
    std::string space;
};

// Reads `<container><PanTilt x= y= space=/></container>`. False (call answered) when a number is
// malformed, out of [lo, hi], or the space is not `allowed`. A Zoom part is never read: this device
// has no zoom, and ignores it whatever it holds, as PTZ devices without zoom do (clients send one
// with every position, translation and speed, some with a value that is not even a number).
bool read_vector(const Call &call, const xmlNode *container, std::initializer_list<const char *> allowed, double lo,
                 double hi, const char *fault, Vector *v)
{
    const xmlNode *pt = xml_child(container, "PanTilt");
    std::string x, y;
    if (pt == nullptr)
        return true;
    v->present = true;
    xml_attr(pt, "space", &v->space);
    // A vector that names no space is taken in the operation's usual one; relative_move, for one,
    // then does not use the field of view.
    bool space_ok =
        v->space.empty() || std::any_of(allowed.begin(), allowed.end(), [&](const char *s) { return v->space == s; });
    if (!space_ok) {
        call.fail(faults::invalid_arg("ter:SpaceNotSupported", "The space is not supported"));
        return false;
    }
    // The order matters: the bounds are compared only once both numbers have been parsed. The
    // bounds themselves are allowed, so -1 and 1 pass where lo and hi are those.
    if (!xml_attr(pt, "x", &x) || !xml_attr(pt, "y", &y) || !parse_number(x, &v->x) || !parse_number(y, &v->y) ||
        v->x < lo || v->x > hi || v->y < lo || v->y > hi) {
        call.fail(faults::invalid_arg(fault, "PanTilt is outside its space"));
        return false;
    }
    return true;
}

// The speed of each axis of an optional Speed element, microsteps per second (a fraction of the
// axis's MaxSpeed); the axis's DefaultSpeed when absent or 0.
bool read_speed(const Call &call, const xmlNode *op, const AxisState axes[2], uint32_t speed[2])
{
    Vector v;
    const xmlNode *s = xml_child(op, "Speed");
    if (s != nullptr && !read_vector(call, s, {space::SPEED}, 0.0, 1.0, "ter:InvalidSpeed", &v))
        return false;
    // A Speed that holds only a Zoom counts as absent. With x=0.5 and y=0, pan gets the steps for
    // 0.5 and tilt its default speed.
    const double fraction[2] = {v.present ? v.x : 0.0, v.present ? v.y : 0.0};
    for (int a : {PAN, TILT})
        speed[a] = fraction[a] > 0 ? speed_steps(axes[a].geometry, fraction[a]) : axes[a].geometry.default_speed;
    return true;
}

std::string utc_now()
{
    GDateTime *now = g_date_time_new_now_utc();
    gchar *text = g_date_time_format(now, "%Y-%m-%dT%H:%M:%SZ");
    // Copied before GLib's string is freed.
    std::string out = text;
    g_free(text);
    g_date_time_unref(now);
    return out;
}

HttpReply empty_response(const char *element)
{
    SoapReply r;
    r.out().open(element);
    r.out().close();
    return r.finish();
}

// A response that holds one value.
HttpReply leaf_response(const char *element, const char *leaf, const std::string &value)
{
    SoapReply r;
    r.out().open(element);
    r.out().leaf(leaf, value);
    r.out().close();
    return r.finish();
}

// " (pan: searching, tilt: done)" when the service tells what homing does with each axis.
std::string homing_phases(const AxisState axes[2])
{
    // Both phases or nothing, so that the text never has a gap where one is missing.
    if (axes[PAN].homing_phase.empty() || axes[TILT].homing_phase.empty())
        return "";
    return " (pan: " + axes[PAN].homing_phase + ", tilt: " + axes[TILT].homing_phase + ")";
}

// Why an axis's position is unknown ("" when it is known).
std::string unknown_reason(const AxisState &s, const char *name)
{
    // Failure comes before homing: an axis that has failed and is not homed either is reported as
    // failed, with the reason when there is one.
    if (s.failed)
        return std::string("The ") + name + " axis has failed" + (s.failure.empty() ? "" : ": " + s.failure);
    if (!s.homed)
        return std::string("The ") + name + " axis is not homed";
    return "";
}
}  // namespace

// Only invalid is blamed on the request; the others are receiver faults, since the same request
// may work later. set_preset and remove_preset catch invalid themselves first, to answer with a
// more exact code.
Fault head_fault(const HeadResult &r)
{
    // No default case, so that a compiler that checks switches over enums can point at a value
    // left out.
    switch (r.error) {
    case HeadError::gone:
        return faults::receiver("", "The head service is not running");
    case HeadError::homing:
        return faults::receiver("", "The head is homing; try again when homing has ended");
    case HeadError::not_homed:
        return faults::receiver("", "The head is not homed (auxiliary command tt:Reference|Home homes it)" +
                                        (r.message.empty() ? std::string() : ": " + r.message));
    case HeadError::not_set_up:
        return faults::receiver("", "The head is not set up: " + r.message);
    case HeadError::invalid:
        return faults::invalid_arg("", r.message);
    case HeadError::device:
    case HeadError::none:
        break;
    }
    return faults::receiver("", "The head refused the request: " + r.message);
}

// timeout_data_ is what a timer's callback receives, one entry for each axis. Timers keep the
// address of an entry, so this object must stay where it is while one is set.
PtzService::PtzService(const Config &config, Head &head, HomeStore &home)
    : config_(config), head_(head), home_(home), timeout_data_{{this, PAN}, {this, TILT}}
{
    // Takes the head's handler for finished moves; the destructor gives it back empty, as it holds
    // this.
    head_.on_move_finished = [this](int axis) { pending_[axis] = false; };
}

PtzService::~PtzService()
{
    head_.on_move_finished = nullptr;
    // A timer left behind would call on_timeout with a pointer into an object that is gone.
    cancel_timeout(PAN);
    cancel_timeout(TILT);
}

bool PtzService::moving(int axis) const
{
    // An accepted move may not show in the axis state yet; pending_ covers that gap, so that a
    // status asked right after a move does not say IDLE.
    return pending_[axis] || head_.axis(axis).moving;
}

bool PtzService::handle(const CallPtr &call)
{
    if (call->request.operation_ns() != ns::PTZ)
        return false;
    const std::string op = call->request.operation_name();
    SoapReply r;
    XmlOut &o = r.out();
    if (op == "GetServiceCapabilities") {
        o.open("tptz:GetServiceCapabilitiesResponse");
        write_ptz_capabilities(o);
        o.close();
    } else if (op == "GetNodes") {
        o.open("tptz:GetNodesResponse");
        write_ptz_node(o, "tptz:PTZNode", head_.max_presets());
        o.close();
    } else if (op == "GetNode") {
        if (xml_child_text(call->op(), "NodeToken") != token::PTZ_NODE) {
            call->fail(faults::invalid_arg("ter:NoEntity", "No such PTZ node"));
            return true;
        }
        o.open("tptz:GetNodeResponse");
        write_ptz_node(o, "tptz:PTZNode", head_.max_presets());
        o.close();
    } else if (op == "GetConfigurations") {
        o.open("tptz:GetConfigurationsResponse");
        write_ptz_configuration(o, "tptz:PTZConfiguration");
        o.close();
    } else if (op == "GetConfiguration" || op == "GetConfigurationOptions") {
        // The two operations name the same token by different elements.
        const char *arg = op == "GetConfiguration" ? "PTZConfigurationToken" : "ConfigurationToken";
        if (xml_child_text(call->op(), arg) != token::PTZ_CONFIG) {
            call->fail(faults::invalid_arg("ter:NoConfig", "No such PTZ configuration"));
            return true;
        }
        if (op == "GetConfiguration") {
            o.open("tptz:GetConfigurationResponse");
            write_ptz_configuration(o, "tptz:PTZConfiguration");
        } else {
            o.open("tptz:GetConfigurationOptionsResponse");
            write_ptz_configuration_options(o);
        }
        o.close();
    } else if (op == "GetCompatibleConfigurations") {
        if (!profile_known(*call))
            return true;
        o.open("tptz:GetCompatibleConfigurationsResponse");
        write_ptz_configuration(o, "tptz:PTZConfiguration");
        o.close();
    } else {
        // Checked before the profile, so that an unknown operation returns false instead of
        // getting a fault about its profile. The chain below ends in auxiliary without a test of
        // its own: a name added here needs its branch there too.
        static const char *const with_profile[] = {
            "AbsoluteMove", "RelativeMove",     "ContinuousMove",  "Stop",
            "GetStatus",    "GetPresets",       "SetPreset",       "RemovePreset",
            "GotoPreset",   "GotoHomePosition", "SetHomePosition", "SendAuxiliaryCommand"};
        if (std::none_of(std::begin(with_profile), std::end(with_profile), [&](const char *n) { return op == n; }))
            return false;
        if (!profile_known(*call))
            return true;
        if (op == "AbsoluteMove") {
            absolute_move(call);
        } else if (op == "RelativeMove") {
            relative_move(call);
        } else if (op == "ContinuousMove") {
            continuous_move(call);
        } else if (op == "Stop") {
            stop(call);
        } else if (op == "GetStatus") {
            status(*call);
        } else if (op == "GetPresets") {
            presets(*call);
        } else if (op == "SetPreset") {
            set_preset(call);
        } else if (op == "RemovePreset") {
            remove_preset(call);
        } else if (op == "GotoPreset") {
            goto_preset(call);
        } else if (op == "GotoHomePosition") {
            // go_to reads the optional Speed from this same request, so a move home obeys it as an
            // absolute move does.
            if (!home_.home())
                call->fail(faults::receiver("ter:NoHomePosition", "No home position has been set"));
            else
                go_to(call, *home_.home(), "tptz:GotoHomePositionResponse");
        } else if (op == "SetHomePosition") {
            set_home(*call);
        } else {
            auxiliary(call);
        }
        // The method has answered or will do so from a callback; r is not used on this path.
        return true;
    }
    call->reply(r.finish());
    return true;
}

// The gate for what moves the head or reads its pose: false means that the call has been answered
// with a fault, and the caller just returns. Operations that need only the service, such as
// remove_preset, test available() alone.
bool PtzService::head_ready(const Call &call)
{
    if (!head_.available()) {
        call.fail(head_fault({HeadError::gone, ""}));
        return false;
    }
    if (head_.homing()) {
        call.fail(head_fault({HeadError::homing, ""}));
        return false;
    }
    return true;
}

// Starts all steps without waiting for one another and answers the call once, after the last
// reply. on_accepted runs for each axis whose step was accepted, even when the other fails: with
// pan accepted and tilt refused, pan is marked as pending and the call gets tilt's error. response
// is kept as a pointer until then, so it must be a literal or live as long.
void PtzService::run_steps(const CallPtr &call, std::vector<std::pair<int, Step>> steps, const char *response,
                           std::function<void(int)> on_accepted)
{
    // Without this, nothing would ever count down to 0 and the call would stay unanswered.
    if (steps.empty()) {
        call->reply(empty_response(response));
        return;
    }
    struct Join {
        size_t left;
        HeadResult first_error;
    };
    // left holds the full count before the first step starts, so a step that replies at once
    // cannot end the join early.
    auto join = std::make_shared<Join>(Join{steps.size(), {}});
    for (auto &step : steps) {
        int axis = step.first;
        step.second([this, call, join, axis, response, on_accepted](const HeadResult &r) {
            if (r.ok() && on_accepted)
                on_accepted(axis);
            // A later error is dropped: the call can carry one fault only.
            if (!r.ok() && join->first_error.ok())
                join->first_error = r;
            if (--join->left == 0) {
                if (join->first_error.ok())
                    call->reply(empty_response(response));
                else
                    call->fail(head_fault(join->first_error));
            }
        });
    }
}

void PtzService::absolute_move(const CallPtr &call)
{
    Vector v;
    if (!read_vector(*call, xml_child(call->op(), "Position"), {space::POSITION}, -1.0, 1.0, "ter:InvalidPosition", &v))
        return;
    // A position with only a Zoom succeeds and moves nothing. This comes before head_ready, so it
    // does so even while the head is homing or gone.
    if (!v.present) {
        call->reply(empty_response("tptz:AbsoluteMoveResponse"));
        return;
    }
    go_to(call,
          Pose{space_to_position(head_.axis(PAN).geometry, v.x), space_to_position(head_.axis(TILT).geometry, v.y)},
          "tptz:AbsoluteMoveResponse");
}

// Shared by AbsoluteMove and GotoHomePosition: pose is in microsteps, and the Speed comes from the
// call's own request.
void PtzService::go_to(const CallPtr &call, const Pose &pose, const char *response)
{
    if (!head_ready(*call))
        return;
    AxisState axes[2] = {head_.axis(PAN), head_.axis(TILT)};
    uint32_t speed[2];
    if (!read_speed(*call, call->op(), axes, speed))
        return;
    int32_t target[2] = {pose.pan, pose.tilt};
    std::vector<std::pair<int, Step>> steps;
    for (int a : {PAN, TILT}) {
        // Only after every check has passed: a refused request must leave a running continuous
        // move its deadline. From here on the old timer would stop the new move halfway.
        cancel_timeout(a);
        int32_t t = target[a];
        uint32_t s = speed[a];
        steps.emplace_back(a, [this, a, t, s](HeadDone done) { head_.move_to(a, t, s, std::move(done)); });
    }
    // Marked on acceptance, not on sending, as no end would be reported for a refused move.
    run_steps(call, std::move(steps), response, [this](int a) { pending_[a] = true; });
}

void PtzService::relative_move(const CallPtr &call)
{
    Vector v;
    if (!read_vector(*call, xml_child(call->op(), "Translation"), {space::TRANSLATION, space::TRANSLATION_FOV}, -1.0,
                     1.0, "ter:InvalidTranslation", &v))
        return;
    if (!head_ready(*call))
        return;
    AxisState axes[2] = {head_.axis(PAN), head_.axis(TILT)};
    uint32_t speed[2];
    if (!read_speed(*call, call->op(), axes, speed))
        return;
    const bool fov = v.space == space::TRANSLATION_FOV;
    const double delta[2] = {v.x, v.y};
    const double fov_deg[2] = {config_.horizontal_fov, config_.vertical_fov};
    std::vector<std::pair<int, Step>> steps;
    for (int a : {PAN, TILT}) {
        // An axis with nothing to do is left out altogether, so it keeps its motion and its timer.
        // With both left out, run_steps gets an empty list and answers with success.
        if (!v.present || delta[a] == 0.0)
            continue;
        const AxisGeometry &g = axes[a].geometry;
        // The same number means different distances: in the field-of-view space it is scaled by
        // the camera's angle for that axis, otherwise by the axis geometry alone.
        int32_t d = fov ? fov_steps(g, delta[a], fov_deg[a]) : translation_steps(g, delta[a]);
        uint32_t s = speed[a];
        cancel_timeout(a);
        // Where the ends are joined there is no end to clamp to, and the head is given the
        // distance itself. Otherwise the target is summed in 64 bits before it is clamped:
        // 2,000,000,000 + 200,000,000 would overflow an int32_t.
        if (g.ends_joined) {
            steps.emplace_back(a, [this, a, d, s](HeadDone done) { head_.move_by(a, d, s, std::move(done)); });
        } else {
            // A bounded axis goes as far as its travel allows, from where it stands now.
            int32_t t = clamp_to_travel(g, static_cast<int64_t>(axes[a].position) + d);
            steps.emplace_back(a, [this, a, t, s](HeadDone done) { head_.move_to(a, t, s, std::move(done)); });
        }
    }
    run_steps(call, std::move(steps), "tptz:RelativeMoveResponse", [this](int a) { pending_[a] = true; });
}

void PtzService::continuous_move(const CallPtr &call)
{
    Vector v;
    if (!read_vector(*call, xml_child(call->op(), "Velocity"), {space::VELOCITY}, -1.0, 1.0, "ter:InvalidVelocity", &v))
        return;
    int64_t timeout_ms = DEFAULT_PTZ_TIMEOUT_S * 1000;
    const xmlNode *t = xml_child(call->op(), "Timeout");
    // Zero is refused as well as what cannot be parsed; only a missing Timeout gets the default.
    if (t != nullptr && (!parse_duration_ms(xml_text(t), &timeout_ms) || timeout_ms <= 0)) {
        call->fail(faults::invalid_arg("ter:InvalidTimeout", "Timeout is not a positive duration"));
        return;
    }
    // A longer time is shortened without a fault: one hour, 3,600,000 ms, becomes 600,000. The cap
    // also keeps the value well inside the guint that the timer takes.
    timeout_ms = std::min(timeout_ms, MAX_TIMEOUT_MS);
    if (!head_ready(*call))
        return;
    if (!v.present) {
        call->reply(empty_response("tptz:ContinuousMoveResponse"));
        return;
    }
    const double velocity[2] = {v.x, v.y};
    std::vector<std::pair<int, Step>> steps;
    for (int a : {PAN, TILT}) {
        // Done for both axes, as each gets a new command below: x=0.5 with y=0 runs pan and stops
        // tilt.
        cancel_timeout(a);
        if (velocity[a] == 0.0) {
            steps.emplace_back(a, [this, a](HeadDone done) { head_.stop(a, std::move(done)); });
        } else {
            // A copy, not a reference into what axis() returns.
            const AxisGeometry g = head_.axis(a).geometry;
            int32_t s = velocity_steps(g, velocity[a]);
            if (g.ends_joined) {
                steps.emplace_back(a, [this, a, s](HeadDone done) { head_.run(a, s, std::move(done)); });
            } else {
                // A bounded axis runs towards the end of its travel and stops there, never into its
                // end stop.
                int32_t end = s > 0 ? g.max_position : g.min_position;
                // The direction is already in end, so only the size is left. It is negated in 64
                // bits because the lowest int32_t has no positive counterpart in that type, while
                // 2,147,483,648 fits the uint32_t.
                uint32_t speed = static_cast<uint32_t>(s > 0 ? s : -static_cast<int64_t>(s));
                steps.emplace_back(
                    a, [this, a, end, speed](HeadDone done) { head_.move_to(a, end, speed, std::move(done)); });
            }
        }
    }
    // The time runs from acceptance, so a slow answer of the service does not shorten the move.
    run_steps(call, std::move(steps), "tptz:ContinuousMoveResponse", [this, velocity, timeout_ms](int a) {
        if (velocity[a] == 0.0)
            return;
        pending_[a] = true;
        // Another continuous move may have been accepted and set its timer while this one waited.
        // Overwriting its id would leave that timer running with no way to cancel it.
        cancel_timeout(a);
        timeout_[a] = g_timeout_add(static_cast<guint>(timeout_ms), on_timeout, &timeout_data_[a]);
    });
}

gboolean PtzService::on_timeout(gpointer data)
{
    auto *d = static_cast<TimeoutData *>(data);
    // Returning G_SOURCE_REMOVE destroys the source, so its id is forgotten first; cancel_timeout
    // would otherwise try to remove a source that is gone.
    d->self->timeout_[d->axis] = 0;
    // No client waits for this stop, so its result is dropped; pending_ is cleared when the head
    // reports the end of the move.
    d->self->head_.stop(d->axis, [](const HeadResult &) {});
    return G_SOURCE_REMOVE;
}

// Harmless when no timer is set, so callers need not ask first.
void PtzService::cancel_timeout(int axis)
{
    if (timeout_[axis] != 0)
        g_source_remove(timeout_[axis]);
    timeout_[axis] = 0;
}

void PtzService::stop(const CallPtr &call)
{
    // A Stop without a PanTilt element means pan and tilt. With "false" or "0" it is for the zoom
    // only, which succeeds with nothing done.
    std::string pan_tilt = xml_child_text(call->op(), "PanTilt", "true");
    if (pan_tilt != "true" && pan_tilt != "1") {
        call->reply(empty_response("tptz:StopResponse"));
        return;
    }
    if (!head_ready(*call))
        return;
    std::vector<std::pair<int, Step>> steps;
    for (int a : {PAN, TILT}) {
        // Without this the timer would later send a stop into whatever move came next.
        cancel_timeout(a);
        steps.emplace_back(a, [this, a](HeadDone done) { head_.stop(a, std::move(done)); });
    }
    run_steps(call, std::move(steps), "tptz:StopResponse");
}

void PtzService::status(const Call &call)
{
    SoapReply r;
    XmlOut &o = r.out();
    // Holds the first reason that applies, from the widest to the narrowest: the service, homing,
    // the pan axis, the tilt axis. Any reason turns MoveStatus into UNKNOWN, but the call still
    // succeeds, so that clients that poll can show it.
    std::string error;
    bool available = head_.available();
    AxisState axes[2] = {head_.axis(PAN), head_.axis(TILT)};
    if (!available)
        error = "The head service is not running";
    else if (head_.homing())
        error = "The head is homing" + homing_phases(axes);
    for (int a : {PAN, TILT})
        if (error.empty())
            error = unknown_reason(axes[a], a == PAN ? "pan" : "tilt");
    o.open("tptz:GetStatusResponse");
    o.open("tptz:PTZStatus");
    // With no service there is no position worth giving, so the element is left out. An axis that
    // is not homed still has its position written, with the Error beside it.
    if (available) {
        o.open("tt:Position");
        write_pan_tilt(o, "tt:PanTilt", position_to_space(axes[PAN].geometry, axes[PAN].position),
                       position_to_space(axes[TILT].geometry, axes[TILT].position), space::POSITION);
        o.close();
    }
    o.open("tt:MoveStatus");
    // One value stands for both axes: with pan moving and tilt at rest it is MOVING.
    o.leaf("tt:PanTilt", !error.empty() ? "UNKNOWN" : moving(PAN) || moving(TILT) ? "MOVING" : "IDLE");
    o.close();
    if (!error.empty())
        o.leaf("tt:Error", error);
    o.leaf("tt:UtcTime", utc_now());
    o.close();
    o.close();
    call.reply(r.finish());
}

void PtzService::presets(const Call &call)
{
    // The presets live in the head service: without it there is no list to give (an empty one
    // would say that there are none).
    if (!head_.available()) {
        call.fail(head_fault({HeadError::gone, ""}));
        return;
    }
    SoapReply r;
    XmlOut &o = r.out();
    AxisState axes[2] = {head_.axis(PAN), head_.axis(TILT)};
    o.open("tptz:GetPresetsResponse");
    for (const auto &p : head_.presets()) {
        o.open("tptz:Preset");
        // Name and token are the same string, since the service knows a preset by its name alone.
        o.attr("token", p.first);
        o.leaf("tt:Name", p.first);
        o.open("tt:PTZPosition");
        write_pan_tilt(o, "tt:PanTilt", position_to_space(axes[PAN].geometry, p.second.pan),
                       position_to_space(axes[TILT].geometry, p.second.tilt), space::POSITION);
        o.close();
        o.close();
    }
    o.close();
    call.reply(r.finish());
}

// The pose to keep for SetPreset and SetHomePosition. On false the call has its fault and *pose is
// untouched. Where status reports an unknown position, this refuses: a stored pose must be one
// that the head can find again.
bool PtzService::current_pose(const Call &call, Pose *pose)
{
    if (!head_ready(call))
        return false;
    AxisState axes[2] = {head_.axis(PAN), head_.axis(TILT)};
    for (int a : {PAN, TILT}) {
        std::string why = unknown_reason(axes[a], a == PAN ? "pan" : "tilt");
        if (!why.empty()) {
            call.fail(faults::receiver("", why));
            return false;
        }
    }
    // moving() also counts a move accepted but not yet shown by the axis; its start would
    // otherwise be stored as the place where the head stands.
    if (moving(PAN) || moving(TILT)) {
        call.fail(faults::receiver("ter:MovingPTZ", "The head is moving"));
        return false;
    }
    *pose = Pose{axes[PAN].position, axes[TILT].position};
    return true;
}

namespace {
Fault no_token()
{
    return faults::invalid_arg("ter:NoToken", "No such preset");
}

// "Preset N" with the lowest N that no preset has.
std::string made_up_name(const std::map<std::string, Pose> &presets)
{
    // With "Preset 1" and "Preset 3" taken this gives "Preset 2". It ends because the map is
    // finite.
    for (size_t n = 1;; ++n) {
        std::string name = "Preset " + std::to_string(n);
        if (presets.count(name) == 0)
            return name;
    }
}
}  // namespace

// The token is the service's name of the preset. Without a token, SetPreset makes a new preset
// under PresetName (or a made-up name); with one, it moves that preset to where the head stands and
// its name stays whatever PresetName says: renaming would change the token that the client holds
// (and clients send a PresetName with a token as a matter of course, some a placeholder).
void PtzService::set_preset(const CallPtr &call)
{
    Pose pose;
    if (!current_pose(*call, &pose))
        return;
    const std::string token = xml_child_text(call->op(), "PresetToken"),
                      name = xml_child_text(call->op(), "PresetName");
    const std::map<std::string, Pose> presets = head_.presets();
    std::string target = token;
    if (!token.empty()) {
        if (presets.count(token) == 0) {
            call->fail(no_token());
            return;
        }
    } else if (!name.empty()) {
        if (presets.count(name) != 0) {
            call->fail(faults::invalid_arg("ter:PresetExist", "A preset of that name exists"));
            return;
        }
        target = name;
    } else {
        target = made_up_name(presets);
    }
    // Only a new preset needs room: with the store full, moving an existing one still works.
    if (token.empty() && presets.size() >= head_.max_presets()) {
        call->fail(faults::receiver("ter:TooManyPresets", "The maximum number of presets has been reached"));
        return;
    }
    // target is copied into the callback because the reply comes back with the token after this
    // method may have ended.
    head_.save_preset(target, [call, target](const HeadResult &r) {
        // Caught before head_fault, which would lose the code that tells the client to choose
        // another name.
        if (r.error == HeadError::invalid) {
            call->fail(faults::invalid_arg("ter:InvalidPresetName", "The preset name is invalid: " + r.message));
            return;
        }
        if (!r.ok()) {
            call->fail(head_fault(r));
            return;
        }
        call->reply(leaf_response("tptz:SetPresetResponse", "tptz:PresetToken", target));
    });
}

// One speed for both axes, as the service moves to a preset: the lower of the two asked for, so
// that neither axis goes faster than its Speed says.
void PtzService::goto_preset(const CallPtr &call)
{
    const std::string token = xml_child_text(call->op(), "PresetToken");
    if (!head_ready(*call))
        return;
    if (head_.presets().count(token) == 0) {
        call->fail(no_token());
        return;
    }
    AxisState axes[2] = {head_.axis(PAN), head_.axis(TILT)};
    uint32_t speed[2];
    if (!read_speed(*call, call->op(), axes, speed))
        return;
    // After the last check that can refuse, as in go_to.
    for (int a : {PAN, TILT})
        cancel_timeout(a);
    // An axis without a speed of its own takes part with its default: pan asked for 4000 and tilt
    // at a default of 1500 gives 1500 for both.
    head_.goto_preset(token, std::min(speed[PAN], speed[TILT]), [this, call](const HeadResult &r) {
        if (!r.ok()) {
            call->fail(head_fault(r));
            return;
        }
        // One acceptance covers both axes, so both are marked here rather than by run_steps.
        pending_[PAN] = pending_[TILT] = true;
        call->reply(empty_response("tptz:GotoPresetResponse"));
    });
}

void PtzService::remove_preset(const CallPtr &call)
{
    const std::string token = xml_child_text(call->op(), "PresetToken");
    // Homing does not stand in the way, as removing a preset moves nothing.
    if (!head_.available()) {
        call->fail(head_fault({HeadError::gone, ""}));
        return;
    }
    if (head_.presets().count(token) == 0) {
        call->fail(no_token());
        return;
    }
    head_.remove_preset(token, [call](const HeadResult &r) {
        if (r.error == HeadError::invalid)
            call->fail(no_token());  // removed meanwhile through another front-end
        else if (!r.ok())
            call->fail(head_fault(r));
        else
            call->reply(empty_response("tptz:RemovePresetResponse"));
    });
}

void PtzService::set_home(const Call &call)
{
    Pose pose;
    if (!current_pose(call, &pose))
        return;
    // The home position is this front-end's own and not the service's, so it is written and
    // answered here without a callback.
    if (!home_.set_home(pose))
        call.fail(faults::receiver("", "The home position could not be saved"));
    else
        call.reply(empty_response("tptz:SetHomePositionResponse"));
}

void PtzService::auxiliary(const CallPtr &call)
{
    const std::string data = xml_child_text(call->op(), "AuxiliaryData");
    if (data != "tt:Reference|Home") {
        call->fail(faults::invalid_arg("", "Unknown auxiliary command"));
        return;
    }
    if (!head_ready(*call))
        return;
    // A continuous move's timer that ran out now would send a stop into the homing.
    for (int a : {PAN, TILT})
        cancel_timeout(a);
    // pending_ is not set: homing has its own state, which head_ready and status ask for through
    // homing().
    head_.home([call, data](const HeadResult &r) {
        if (!r.ok()) {
            call->fail(head_fault(r));
            return;
        }
        call->reply(leaf_response("tptz:SendAuxiliaryCommandResponse", "tptz:AuxiliaryResponse", data));
    });
}

}  // namespace onvif
