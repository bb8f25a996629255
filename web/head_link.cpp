// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "head_link.h"

#include <json-glib/json-glib.h>

#include "bus_names.h"

namespace web {

namespace {
// Turns the head client's mirrored state and its signals into JSON texts, and passes method calls
// through to it. A signal goes out at once: its handler opens an object with event(), adds the
// fields and gives it to the constructor's send lambda, which closes, prints and frees it. A state
// change carries no data: changed() only schedules an idle callback, and the listener then asks
// state_json() for a fresh snapshot. With on_event or on_state_changed unset, that notice is
// dropped.
std::string to_text(JsonBuilder *b)
{
    g_autoptr(JsonNode) root = json_builder_get_root(b);
    g_autofree gchar *text = json_to_string(root, FALSE);
    // The returned std::string copies the text before the autofree cleanup releases the buffer.
    return text;
}

// {"type": TYPE[, "axis": "pan"|"tilt"], ...}: the start of an event, left open for its fields.
JsonBuilder *event(const char *type, int axis)
{
    // The caller owns the returned builder and has to close the object and unref it; the send
    // lambda in the constructor does both.
    JsonBuilder *b = json_builder_new();
    json_builder_begin_object(b);
    json_builder_set_member_name(b, "type");
    json_builder_add_string_value(b, type);
    // A negative axis marks an event of the whole head, such as HomingFinished, and leaves the
    // "axis" member out.
    if (axis >= 0) {
        json_builder_set_member_name(b, "axis");
        json_builder_add_string_value(b, mcpt_bus_axis_word(axis));
    }
    return b;
}

void add_int(JsonBuilder *b, const char *name, gint64 v)
{
    json_builder_set_member_name(b, name);
    json_builder_add_int_value(b, v);
}

void add_bool(JsonBuilder *b, const char *name, bool v)
{
    json_builder_set_member_name(b, name);
    json_builder_add_boolean_value(b, v);
}

void add_string(JsonBuilder *b, const char *name, const std::string &v)
{
    json_builder_set_member_name(b, name);
    json_builder_add_string_value(b, v.c_str());
}

// Writes one complete object as a value, so it can be the root of a text (presets_json) or follow
// a member name (state_json). A preset "door" at 100, -50 becomes {"door":{"pan":100,"tilt":-50}}.
void add_presets(JsonBuilder *b, const std::map<std::string, mcpt_client::Pose> &presets)
{
    json_builder_begin_object(b);
    for (const auto &[name, pose] : presets) {
        json_builder_set_member_name(b, name.c_str());
        json_builder_begin_object(b);
        add_int(b, "pan", pose.pan);
        add_int(b, "tilt", pose.tilt);
        json_builder_end_object(b);
    }
    json_builder_end_object(b);
}
}  // namespace

HeadLink::HeadLink(McptBusKind kind, std::string address) : head_(kind, std::move(address))
{
    auto send = [this](JsonBuilder *b) {
        // event() left the object open; json-glib gives a root only once every opened object is
        // closed, so this must come before to_text().
        json_builder_end_object(b);
        const std::string text = to_text(b);
        g_object_unref(b);
        if (on_event)
            on_event(text);
    };
    // The arguments of both handlers are ignored, because state_json() reads presence and both
    // axes anew when the idle callback leads to it.
    head_.events.presence = [this](bool) { changed(); };
    head_.events.changed = [this](int) { changed(); };
    head_.events.move_finished = [send](int axis, uint64_t id, int32_t position, const std::string &result) {
        JsonBuilder *b = event("MoveFinished", axis);
        // JSON integers in json-glib are signed 64-bit values, hence the cast of the unsigned id.
        add_int(b, "id", static_cast<gint64>(id));
        add_int(b, "position", position);
        add_string(b, "result", result);
        send(b);
    };
    head_.events.failed = [send](int axis, const std::string &message) {
        JsonBuilder *b = event("Failed", axis);
        add_string(b, "message", message);
        send(b);
    };
    head_.events.homing_finished = [send](bool success, const std::string &error, const std::string &message) {
        JsonBuilder *b = event("HomingFinished", -1);
        add_bool(b, "success", success);
        add_string(b, "error", error);
        add_string(b, "message", message);
        send(b);
    };
}

HeadLink::~HeadLink()
{
    // A pending idle source holds a bare pointer to this object, so it has to go before the object
    // does.
    if (changed_idle_ != 0)
        g_source_remove(changed_idle_);
}

void HeadLink::changed()
{
    // A nonzero id means that a callback is already waiting: five property changes in a row add
    // one source and lead to one on_state_changed.
    if (changed_idle_ == 0)
        changed_idle_ = g_idle_add(on_changed_idle, this);
}

gboolean HeadLink::on_changed_idle(gpointer data)
{
    auto *self = static_cast<HeadLink *>(data);
    // Cleared before the listener runs, so that a change made meanwhile schedules a new callback.
    // The source ends with this return, and the destructor must not remove an id that has ended.
    self->changed_idle_ = 0;
    if (self->on_state_changed)
        self->on_state_changed();
    return G_SOURCE_REMOVE;
}

void HeadLink::geometry(AxisGeometry out[2]) const
{
    for (int a : {PAN, TILT})
        out[a] = head_.geometry(a);
}

std::string HeadLink::presets_json() const
{
    g_autoptr(JsonBuilder) b = json_builder_new();
    add_presets(b, head_.presets());
    return to_text(b);
}

std::string HeadLink::state_json() const
{
    // Asked once, so that "available", "homing" and "axes" agree within one answer.
    const bool there = head_.present();
    g_autoptr(JsonBuilder) b = json_builder_new();
    json_builder_begin_object(b);
    add_bool(b, "available", there);
    add_bool(b, "homing", there && head_.homing());
    json_builder_set_member_name(b, "axes");
    json_builder_begin_object(b);
    for (int a : {PAN, TILT}) {
        // While the service is away "axes" stays an empty object rather than showing old
        // positions; "presets" is still written from what the client holds.
        if (!there)
            continue;
        const mcpt_client::AxisState s = head_.axis(a);
        const AxisGeometry &g = s.geometry;
        json_builder_set_member_name(b, mcpt_bus_axis_word(a));
        json_builder_begin_object(b);
        add_int(b, "position", s.position);
        json_builder_set_member_name(b, "degrees");
        json_builder_add_double_value(b, position_to_degrees(g, s.position));
        add_string(b, "status", s.status);
        add_bool(b, "moving", s.moving);
        add_bool(b, "set_up", s.set_up);
        add_bool(b, "homed", s.homed);
        add_string(b, "homing_phase", s.homing_phase);
        add_int(b, "power_modes", s.power_modes);
        add_int(b, "rotation_steps", g.rotation_steps);
        add_int(b, "min_position", g.min_position);
        add_int(b, "max_position", g.max_position);
        add_bool(b, "ends_joined", g.ends_joined);
        add_int(b, "max_speed", g.max_speed);
        add_int(b, "default_speed", g.default_speed);
        json_builder_end_object(b);
    }
    json_builder_end_object(b);
    json_builder_set_member_name(b, "presets");
    add_presets(b, head_.presets());
    json_builder_end_object(b);
    return to_text(b);
}

void HeadLink::call(int axis, const char *interface, const char *method, GVariant *args, CallDone done)
{
    // Any negative axis addresses the manager; PAN and TILT pass unchanged.
    head_.call(mcpt_client::Call{axis < 0 ? mcpt_client::MANAGER : axis, interface, method, args, -1}, std::move(done));
}

}  // namespace web
