// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "preset_service.h"

#include <algorithm>
#include <memory>

#include "bus_names.h"
#include "call_answer.h"

namespace {
// Answers the preset calls on the bus, turning each into a change of the store or into moves of
// the head. The handlers send a failed check back through refuse() or invalid() and return TRUE,
// because the call is then dealt with. Both saves end in keep(), which stores, publishes and
// answers. GotoPreset queues one request per axis and leaves the answer to a GotoJoin, which waits
// for both. The constructor checks the stored presets against the axis limits, so the BusService
// must hold these by then; export_object() comes after it.
gboolean refuse(GDBusMethodInvocation *invocation, int code, const std::string &text)
{
    g_dbus_method_invocation_return_error_literal(invocation, MCPT_BUS_ERROR, code, text.c_str());
    return TRUE;
}

// For arguments the caller can correct: the standard D-Bus InvalidArgs, where refuse() gives one
// of the service's own codes.
gboolean invalid(GDBusMethodInvocation *invocation, const std::string &text)
{
    g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, text.c_str());
    return TRUE;
}

// Where a stored position goes for MoveTo: pan into one turn, tilt into 0..RotationSteps-1 (MoveTo
// holds it to the travel).
int32_t target(const AxisLimits &l, int32_t position)
{
    // 64 bits, because the sum below can reach nearly twice the turn. With 1000 steps, -250
    // becomes 750 on a joined axis and 0 on a bounded one; 1200 becomes 200 or 999.
    const int64_t r = l.rotation_steps;
    if (r <= 0)
        return 0;
    if (l.ends_joined)
        return static_cast<int32_t>(((position % r) + r) % r);
    return static_cast<int32_t>(position < 0 ? 0 : position >= r ? r - 1 : position);
}

// The positions a preset may hold on an axis: the joined axis one turn, the bounded one its travel
// (and never outside the turn MoveTo takes). False and *why otherwise.
bool inside_travel(const AxisLimits &l, int axis, int32_t position, std::string *why)
{
    const std::string word = mcpt_bus_axis_word(axis);
    if (l.rotation_steps <= 0) {
        *why = "The " + word + " axis has no RotationSteps in the key file";
        return false;
    }
    // With 1000 steps and a travel of -50..400, a bounded axis accepts 0..400 and a joined one
    // 0..999. Nothing is folded here, unlike in target().
    int64_t lo = 0, hi = static_cast<int64_t>(l.rotation_steps) - 1;
    if (!l.ends_joined) {
        lo = std::max<int64_t>(lo, l.min_pos);
        hi = std::min<int64_t>(hi, l.max_pos);
    }
    if (position >= lo && position <= hi)
        return true;
    *why =
        word + " position " + std::to_string(position) + " outside " + std::to_string(lo) + ".." + std::to_string(hi);
    return false;
}

// Both moves of a GotoPreset: the call is answered when both requests are done.
struct GotoJoin {
    GotoJoin(GDBusMethodInvocation *i, BusService *s) : invocation(i), service(s) {}
    GDBusMethodInvocation *invocation;
    BusService *service;
    guint64 ids[MCPT_NUM_AXES] = {0, 0};
    int remaining = MCPT_NUM_AXES;
    int refusal = -1;  // the first refusal or failure (mcpt_bus_error)
    std::string message;

    // Must run exactly once per axis: a missing call leaves the client without an answer, and one
    // too many touches freed memory.
    void done(const HeadRequest &r)
    {
        if (r.refusal >= 0 || r.result < 0) {
            if (refusal < 0) {
                refusal = r.refusal >= 0 ? r.refusal : mcpt_bus_error_for_result(r.result);
                message = r.refusal >= 0 ? r.message : failure_text(r.result, r.message);
            }
        } else {
            ids[r.axis] = r.move_id;
        }
        // After a failure on the first axis the answer still waits: the other move's id, needed to
        // stop it, is known only when its own request is done.
        if (--remaining > 0)
            return;
        if (refusal >= 0) {
            // Half a preset is no preset: the move that started stops again (that move only: it
            // is no stop of the head, which would drop the calls of others).
            for (int axis = 0; axis < MCPT_NUM_AXES; ++axis)
                if (ids[axis] != 0)
                    service->stop_move(axis, ids[axis]);
            g_dbus_method_invocation_return_error_literal(invocation, MCPT_BUS_ERROR, refusal, message.c_str());
        } else {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(tt)", ids[0], ids[1]));
        }
        // The object owns itself, and the callbacks made in on_goto() hold plain pointers to it,
        // so nothing may use it after the second done().
        delete this;
    }
};
}  // namespace

PresetService::PresetService(BusService &service, PresetStore store) : service_(service), store_(std::move(store))
{
    // A false result is passed over: a refused file leaves the set empty and the service starts
    // without presets.
    store_.load([this](const PresetPositions &at, std::string *why) {
        for (int axis = 0; axis < MCPT_NUM_AXES; ++axis)
            if (!inside_travel(service_.limits(axis), axis, at[axis], why))
                return false;
        return true;
    });
}

PresetService::~PresetService()
{
    if (skeleton_ == nullptr)
        return;
    // The skeleton has no connection when the export failed, and only an exported one may be
    // unexported.
    if (g_dbus_interface_skeleton_get_connection(G_DBUS_INTERFACE_SKELETON(skeleton_)) != nullptr)
        g_dbus_interface_skeleton_unexport(G_DBUS_INTERFACE_SKELETON(skeleton_));
    g_object_unref(skeleton_);
}

bool PresetService::export_object(GDBusConnection *connection, std::string *error)
{
    skeleton_ = mcpt_bus_presets_skeleton_new();
    mcpt_bus_presets_set_max_presets(skeleton_, static_cast<guint>(PresetStore::MAX_PRESETS));
    // Properties and handlers are set before the export, so the first client to see the object
    // finds the stored presets and has its calls handled.
    publish();
    g_signal_connect(skeleton_, "handle-save-preset", G_CALLBACK(on_save), this);
    g_signal_connect(skeleton_, "handle-save-preset-at", G_CALLBACK(on_save_at), this);
    g_signal_connect(skeleton_, "handle-goto-preset", G_CALLBACK(on_goto), this);
    g_signal_connect(skeleton_, "handle-remove-preset", G_CALLBACK(on_remove), this);
    GError *e = nullptr;
    if (g_dbus_interface_skeleton_export(G_DBUS_INTERFACE_SKELETON(skeleton_), connection, MCPT_BUS_MANAGER_PATH, &e))
        return true;
    *error = e->message;
    g_clear_error(&e);
    return false;
}

void PresetService::publish()
{
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{s(ii)}"));
    for (const auto &p : store_.all())
        g_variant_builder_add(&b, "{s(ii)}", p.first.c_str(), p.second[0], p.second[1]);
    mcpt_bus_presets_set_presets(skeleton_, g_variant_builder_end(&b));
    // Sends the property change now rather than from an idle callback, so in keep() and
    // on_remove() the signal goes out ahead of the reply.
    g_dbus_interface_skeleton_flush(G_DBUS_INTERFACE_SKELETON(skeleton_));
}

// True means the refusal has been sent, and the handler must return without answering again. The
// first obstacle found, in axis order, is the one reported.
bool PresetService::head_refuses(GDBusMethodInvocation *invocation, bool moving_refused) const
{
    if (service_.homing())
        return refuse(invocation, MCPT_BUS_ERROR_BUSY, "Homing runs; the head is free again when it has ended");
    for (int axis = 0; axis < MCPT_NUM_AXES; ++axis) {
        const AxisState &s = service_.state(axis);
        const std::string word = mcpt_bus_axis_word(axis);
        if (!s.set_up)
            return refuse(invocation, MCPT_BUS_ERROR_NOT_SET_UP, "The " + word + " axis is not set up");
        if (!s.homed)
            return refuse(invocation, MCPT_BUS_ERROR_NOT_HOMED,
                          "The " + word + " axis is not homed: home the head first");
        // Saving now would record a position in passing. on_goto() passes false, so a move under
        // way does not hold up a GotoPreset, though homing does.
        if (moving_refused && (s.moving || s.move_id != 0))
            return refuse(invocation, MCPT_BUS_ERROR_BUSY,
                          "The " + word + " axis moves; save the preset when it stands");
    }
    return false;
}

gboolean PresetService::on_save(McptBusPresets *, GDBusMethodInvocation *invocation, const gchar *name, gpointer data)
{
    auto *self = static_cast<PresetService *>(data);
    std::string why;
    if (!PresetStore::name_valid(name, &why))
        return invalid(invocation, why);
    if (self->head_refuses(invocation, true))
        return TRUE;
    PresetPositions at{};
    // A joined axis of 1000 steps that stands at 2250 is stored as 250.
    for (int axis = 0; axis < MCPT_NUM_AXES; ++axis)
        at[axis] = target(self->service_.limits(axis), self->service_.state(axis).position);
    return self->keep(invocation, name, at);
}

// Does not ask head_refuses(): the positions come from the caller, so a preset can be stored while
// the head moves or is not homed.
gboolean PresetService::on_save_at(McptBusPresets *, GDBusMethodInvocation *invocation, const gchar *name, gint pan,
                                   gint tilt, gpointer data)
{
    auto *self = static_cast<PresetService *>(data);
    std::string why;
    if (!PresetStore::name_valid(name, &why))
        return invalid(invocation, why);
    const PresetPositions at{pan, tilt};
    for (int axis = 0; axis < MCPT_NUM_AXES; ++axis)
        if (!inside_travel(self->service_.limits(axis), axis, at[axis], &why))
            return invalid(invocation, why);
    return self->keep(invocation, name, at);
}

gboolean PresetService::keep(GDBusMethodInvocation *invocation, const std::string &name, const PresetPositions &at)
{
    std::string why;
    // The two reasons for a failure can be told apart afterwards because put() then leaves the set
    // unchanged: a new name in a full store is the caller's error, anything else a failed write.
    if (!store_.put(name, at, &why))
        return store_.all().size() >= PresetStore::MAX_PRESETS && store_.find(name) == nullptr
                   ? invalid(invocation, why)
                   : refuse(invocation, MCPT_BUS_ERROR_DEVICE, why);
    publish();
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return TRUE;
}

gboolean PresetService::on_goto(McptBusPresets *, GDBusMethodInvocation *invocation, const gchar *name, guint speed,
                                gpointer data)
{
    auto *self = static_cast<PresetService *>(data);
    const PresetPositions *at = self->store_.find(name);
    if (at == nullptr)
        return invalid(invocation,
                       "No preset is named '" + std::string(name).substr(0, PresetStore::NAME_MAX_CHARS) + "'");
    // Both axes move at the speed: it must suit the slower one.
    const uint32_t limit = std::min(self->service_.limits(0).max_speed, self->service_.limits(1).max_speed);
    // With MaxSpeed 2000 and 1500, speeds 1..1500 pass; a limit of 0 refuses every speed.
    if (speed < 1 || speed > limit)
        return invalid(invocation, "speed " + std::to_string(speed) + " outside 1.." + std::to_string(limit) +
                                       " (the lower MaxSpeed of the axes)");
    if (self->head_refuses(invocation, false))
        return TRUE;
    // Made only after the last refusal, since from here on only its callbacks free it.
    auto *join = new GotoJoin(invocation, &self->service_);
    const uint64_t generation = self->service_.generation_of(invocation);
    for (int axis = 0; axis < MCPT_NUM_AXES; ++axis) {
        auto r = std::make_unique<HeadRequest>();
        r->generation = generation;
        r->op = HeadOp::MoveTo;
        r->axis = axis;
        r->number = target(self->service_.limits(axis), (*at)[axis]);
        r->unsigned_number = speed;
        r->direction = 's';
        r->on_done = [join](const HeadRequest &done) { join->done(done); };
        self->service_.queue(nullptr, std::move(r));
    }
    // TRUE even if no answer has gone out yet: the GotoJoin holds the invocation and replies from
    // the second callback.
    return TRUE;
}

gboolean PresetService::on_remove(McptBusPresets *, GDBusMethodInvocation *invocation, const gchar *name, gpointer data)
{
    auto *self = static_cast<PresetService *>(data);
    // The store's remove() succeeds for an unknown name, so this test is what reports one.
    if (self->store_.find(name) == nullptr)
        return invalid(invocation,
                       "No preset is named '" + std::string(name).substr(0, PresetStore::NAME_MAX_CHARS) + "'");
    std::string why;
    if (!self->store_.remove(name, &why))
        return refuse(invocation, MCPT_BUS_ERROR_DEVICE, why);
    self->publish();
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return TRUE;
}
