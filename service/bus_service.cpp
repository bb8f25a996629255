// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "bus_service.h"

#include <syslog.h>

#include <chrono>
#include <cstring>

#include "bus_names.h"
#include "call_answer.h"
#include "exit_codes.h"
#include "mcpt_ext.h"

namespace {
// The steady clock doesn't jump when the system time is set, so idle_for measures real waiting.
// Only differences between two readings mean anything.
int64_t now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The key file as a{sa{ss}}.
GVariant *configuration(GKeyFile *keys)
{
    GVariantBuilder groups;
    g_variant_builder_init(&groups, G_VARIANT_TYPE("a{sa{ss}}"));
    gchar **names = g_key_file_get_groups(keys, nullptr);
    for (gchar **g = names; *g != nullptr; ++g) {
        GVariantBuilder entries;
        g_variant_builder_init(&entries, G_VARIANT_TYPE("a{ss}"));
        gchar **key_names = g_key_file_get_keys(keys, *g, nullptr, nullptr);
        // g_key_file_get_keys returns null on an error, and the group then appears with no
        // entries.
        for (gchar **k = key_names; k != nullptr && *k != nullptr; ++k) {
            gchar *value = g_key_file_get_value(keys, *g, *k, nullptr);
            // The builder copies both strings, so the value can be freed right after.
            g_variant_builder_add(&entries, "{ss}", *k, value != nullptr ? value : "");
            g_free(value);
        }
        g_strfreev(key_names);
        // Adding the inner builder ends it and releases what it held; it needs no clearing of its
        // own.
        g_variant_builder_add(&groups, "{sa{ss}}", *g, &entries);
    }
    g_strfreev(names);
    // The result is a floating reference, which the property setter in export_objects takes over.
    return g_variant_builder_end(&groups);
}

// Poll's error while the axis does not answer, with what the library said about it.
std::string unreachable_text(int axis, const std::string &logged)
{
    // With nothing logged the text ends after "failed"; answer_poll uses it that way, having only
    // the stored state to go by.
    return std::string("The ") + mcpt_bus_axis_word(axis) + " axis does not answer: its position read failed" +
           (logged.empty() ? "" : "; the library logged: " + logged);
}

void answer_stopping(GDBusMethodInvocation *invocation)
{
    // A homing may be requested without a D-Bus call, and then there is nobody to answer.
    // answer_busy has no such test: refused() makes it before calling.
    if (invocation != nullptr)
        g_dbus_method_invocation_return_error_literal(invocation, MCPT_BUS_ERROR, MCPT_BUS_ERROR_STOPPING,
                                                      "The head service is stopping");
}

void answer_busy(GDBusMethodInvocation *invocation)
{
    g_dbus_method_invocation_return_error_literal(invocation, MCPT_BUS_ERROR, MCPT_BUS_ERROR_BUSY,
                                                  "Homing runs; the head is free again when it has ended");
}

// Carries a report to the main loop through GLib's single data pointer. It owns the report until
// deliver() takes it.
struct Posted {
    BusService *service;
    HeadReport *report;
};

template <typename T>
void drop(T *&object)
{
    if (object == nullptr)
        return;
    // GLib complains about unexporting a skeleton that has no connection, as after an export that
    // failed halfway or once the object manager has withdrawn it.
    if (g_dbus_interface_skeleton_get_connection(G_DBUS_INTERFACE_SKELETON(object)) != nullptr)
        g_dbus_interface_skeleton_unexport(G_DBUS_INTERFACE_SKELETON(object));
    g_object_unref(object);
    // Makes a second drop() harmless and lets publish() see that the object is gone.
    object = nullptr;
}

// On failure the message is copied into *error before the GError that holds it is freed.
bool export_at(GDBusInterfaceSkeleton *skeleton, GDBusConnection *connection, const char *path, std::string *error)
{
    GError *e = nullptr;
    if (g_dbus_interface_skeleton_export(skeleton, connection, path, &e))
        return true;
    *error = e->message;
    g_clear_error(&e);
    return false;
}
}  // namespace

// Keeps the thread-default context of the constructing thread as the one for reports, so the
// service has to be made where the main loop's context is the default. The idle time counts from
// here until a first call comes.
BusService::BusService(GKeyFile *keys, const AxisLimits limits[MCPT_NUM_AXES], const std::string &key_path,
                       const std::string &sim_state)
    : keys_(keys), key_path_(key_path), sim_state_(sim_state), context_(g_main_context_ref_thread_default()),
      unrun_context_(g_main_context_new()), last_call_ms_(now_ms())
{
    for (int axis = 0; axis < MCPT_NUM_AXES; ++axis) {
        limits_[axis] = limits[axis];
        // The bindings hold this object's address and are handed to GLib by pointer, so the
        // service must stay where it was built.
        bindings_[axis] = {this, axis};
    }
    controller_binding_ = {this, CONTROLLER};
}

BusService::~BusService()
{
    // The filter, the hooks and the watches all hold a pointer to this object, so they go before
    // the contexts and the members do.
    unexport_objects();
    g_main_context_unref(unrun_context_);
    g_main_context_unref(context_);
}

void BusService::attach(HeadOwner *owner)
{
    // The connection's thread reads the pointer too, in filter(). Null means no owner: the filter
    // then passes calls on to the main loop.
    owner_ = owner;
}

bool BusService::export_objects(GDBusConnection *connection, std::string *error)
{
    connection_ = connection;
    // Properties are set and handlers connected before the export, so the first client to look
    // finds complete objects.
    manager_ = mcpt_bus_manager_skeleton_new();
    mcpt_bus_manager_set_key_file(manager_, key_path_.c_str());
    mcpt_bus_manager_set_configuration(manager_, configuration(keys_));
    mcpt_bus_manager_set_simulated_head(manager_, sim_state_.c_str());
    mcpt_bus_manager_set_version(manager_, MCPT_VERSION_STRING);
    mcpt_bus_manager_set_library_version(manager_, mcpt_version());
    // From microseconds to milliseconds by whole-number division: 50000 would be published as 50.
    mcpt_bus_manager_set_publish_interval_ms(manager_, static_cast<guint>(HeadOwner::PUBLISH_US / 1000));
    const gchar *axes[] = {mcpt_bus_axis_path(0), mcpt_bus_axis_path(1), nullptr};
    mcpt_bus_manager_set_axes(manager_, axes);
    mcpt_bus_connect_manager(manager_, this);
    manager_registers_ = mcpt_bus_registers_skeleton_new();
    mcpt_bus_connect_registers(manager_registers_, &controller_binding_);
    // After a failure the objects made so far stay in the members; unexport_objects, which the
    // destructor also runs, releases them.
    if (!export_at(G_DBUS_INTERFACE_SKELETON(manager_), connection, MCPT_BUS_MANAGER_PATH, error) ||
        !export_at(G_DBUS_INTERFACE_SKELETON(manager_registers_), connection, MCPT_BUS_MANAGER_PATH, error))
        return false;

    objects_ = g_dbus_object_manager_server_new(MCPT_BUS_MANAGER_PATH);
    for (int axis = 0; axis < MCPT_NUM_AXES; ++axis) {
        // An axis's skeleton schedules its PropertiesChanged in the context that is the thread's
        // default when it is made; here one that nothing runs. publish() flushes the changes
        // itself right after it sets them, on whichever thread publishes, so a value set on the
        // owner's thread wakes no main loop for an emission that the flush cancels at once (and
        // the main loop never emits half of a report's changes before the flush).
        g_main_context_push_thread_default(unrun_context_);
        McptBusAxis *a = mcpt_bus_axis_skeleton_new();
        g_main_context_pop_thread_default(unrun_context_);
        axes_[axis] = a;
        // The limits don't change while the service runs: they are set only here, and publish()
        // leaves them alone.
        const AxisLimits &l = limits_[axis];
        mcpt_bus_axis_set_name(a, mcpt_bus_axis_word(axis));
        // Placeholder values until the first report is published.
        mcpt_bus_axis_set_status(a, mcpt_bus_status_word(false));
        mcpt_bus_axis_set_homing_phase(a, mcpt_bus_homing_phase_word(MCPT_HOMING_IDLE));
        mcpt_bus_axis_set_rotation_steps(a, l.rotation_steps);
        mcpt_bus_axis_set_min_position(a, l.min_pos);
        mcpt_bus_axis_set_max_position(a, l.max_pos);
        mcpt_bus_axis_set_ends_joined(a, l.ends_joined);
        mcpt_bus_axis_set_max_speed(a, l.max_speed);
        mcpt_bus_axis_set_default_speed(a, l.default_speed);
        mcpt_bus_axis_set_max_distance(a, l.max_distance);
        mcpt_bus_connect_axis(a, &bindings_[axis]);
        axis_registers_[axis] = mcpt_bus_registers_skeleton_new();
        mcpt_bus_connect_registers(axis_registers_[axis], &bindings_[axis]);
        McptBusObjectSkeleton *object = mcpt_bus_object_skeleton_new(mcpt_bus_axis_path(axis));
        mcpt_bus_object_skeleton_set_axis(object, a);
        mcpt_bus_object_skeleton_set_registers(object, axis_registers_[axis]);
        g_dbus_object_manager_server_export(objects_, G_DBUS_OBJECT_SKELETON(object));
        // The object manager holds its own reference to the object. The axis and registers
        // skeletons keep ours, in axes_ and axis_registers_, until drop().
        g_object_unref(object);
    }
    // Connected only after both axes have been added, so they appear on the bus together with
    // their manager.
    g_dbus_object_manager_server_set_connection(objects_, connection);
    // Every incoming call passes here first, on the connection's own thread.
    watch_dispatch();
    // Installed after watch_dispatch(): the filter reads the list of exported interfaces and
    // counts calls up, and the hooks must be in place to count them down again.
    filter_ = g_dbus_connection_add_filter(connection, filter, this, nullptr);
    return true;
}

// May run more than once: what has been released is reset to 0, null or empty, and skipped the
// next time.
void BusService::unexport_objects()
{
    if (filter_ != 0) {
        g_dbus_connection_remove_filter(connection_, filter_);
        filter_ = 0;
    }
    unwatch_dispatch();
    for (auto &run : runs_) {
        // The watch goes before its RunWatch, which is the data pointer of the watch's callback.
        g_bus_unwatch_name(run.second->watch);
        delete run.second;
    }
    runs_.clear();
    if (objects_ != nullptr) {
        g_dbus_object_manager_server_set_connection(objects_, nullptr);
        g_object_unref(objects_);
        objects_ = nullptr;
    }
    for (int axis = 0; axis < MCPT_NUM_AXES; ++axis) {
        drop(axes_[axis]);
        drop(axis_registers_[axis]);
    }
    drop(manager_registers_);
    drop(manager_);
}

void BusService::touch()
{
    // Called from the filter on the connection's thread as well as from the main loop's methods.
    last_call_ms_ = now_ms();
}

bool BusService::deliverable_at_once(const HeadReport &report) const
{
    // Behind a report still on its way to the main loop, or before the first state is published.
    if (posted_ != 0 || ((report.publish || !report.events.empty()) && !serving_))
        return false;
    // The end of homing, a Run's end (the watch of its caller) and start, and GotoPreset's steps
    // belong to the main loop.
    for (const HeadEvent &e : report.events)
        if (e.kind == HeadEventKind::HomingFinished || (e.kind == HeadEventKind::MoveFinished && e.run))
            return false;
    // A Run's reply starts a watch and changes runs_, which belongs to the main loop. A finished
    // MoveTo without on_done has no such tie and may be answered from the owner's thread.
    for (const auto &done : report.done)
        if (done->on_done || done->op == HeadOp::Run)
            return false;
    return true;
}

void BusService::post(std::unique_ptr<HeadReport> report)
{
    // A report whose every part may be sent from any thread, when nothing posted before it is
    // still on its way, is published and answered on the owner's thread in the main loop's order
    // (property changes, then signals, then replies): the main loop would only send the same
    // messages, a thread hand-off later. Anything else goes through the main loop.
    if (deliverable_at_once(*report)) {
        // Never the first state: a report with publish set gets this far only when serving_ is
        // true, and that happens after deliver() has handled the first report.
        if (report->publish)
            publish(*report, false);
        for (auto &done : report->done)
            reply(*done, *report);
        return;
    }
    // Raised before the hand-over, so that the owner's next report sees it and queues up behind
    // this one instead of overtaking it.
    ++posted_;
    auto *p = new Posted{this, report.release()};
    g_main_context_invoke_full(
        context_, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto *posted = static_cast<Posted *>(data);
            posted->service->deliver(std::unique_ptr<HeadReport>(posted->report));
            // deliver() has taken the report and freed it; without this line the destroy function
            // below would delete it again.
            posted->report = nullptr;
            // Lowered only after the delivery, so that no report is sent directly while this one
            // is still being published.
            --posted->service->posted_;
            return G_SOURCE_REMOVE;
        },
        p,
        [](gpointer data) {
            // Also runs if the callback never did, and then frees the undelivered report.
            auto *posted = static_cast<Posted *>(data);
            delete posted->report;
            delete posted;
        });
}

void BusService::deliver(std::unique_ptr<HeadReport> report)
{
    // Remembered in a local because publish() needs it below: the first report sets the properties
    // even where the state equals the initial one.
    const bool first = !published_first_;
    published_first_ = true;
    if (first) {
        // The filter hands calls to the owner once the main loop runs (after a homing at start
        // has been requested, so that no call slips in before it).
        GSource *running = g_idle_source_new();
        // An idle source ranks below the reports' default priority, so serving_ turns true only
        // when the loop has nothing ready at that priority.
        g_source_set_callback(
            running,
            [](gpointer self) -> gboolean {
                static_cast<BusService *>(self)->serving_ = true;
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        g_source_attach(running, context_);
        g_source_unref(running);
    }
    if (report->publish)
        publish(*report, first);
    for (auto &done : report->done)
        reply(*done, *report);
}

void BusService::publish(const HeadReport &report, bool first)
{
    for (int axis = 0; axis < MCPT_NUM_AXES; ++axis) {
        {
            // An axis whose state is what was published last has nothing to set or flush.
            std::lock_guard<std::mutex> lock(state_mutex_);
            // Without the test for the first report, an axis whose first state equals the default
            // one would be skipped and keep its placeholder properties.
            if (!first && state_[axis] == report.axes[axis])
                continue;
            // The lock covers only the stored copy, which other threads read through state() and
            // idle_for(). It is released before any D-Bus work.
            state_[axis] = report.axes[axis];
        }
        McptBusAxis *a = axes_[axis];
        if (a == nullptr)
            continue;
        const AxisState &s = report.axes[axis];
        mcpt_bus_axis_set_position(a, s.position);
        mcpt_bus_axis_set_status(a, mcpt_bus_status_word(s.failed, s.unreachable));
        mcpt_bus_axis_set_moving(a, s.moving);
        mcpt_bus_axis_set_move_id(a, s.move_id);
        mcpt_bus_axis_set_power_modes(a, s.power_modes);
        mcpt_bus_axis_set_set_up(a, s.set_up);
        mcpt_bus_axis_set_homed(a, s.homed);
        mcpt_bus_axis_set_homing_phase(a, mcpt_bus_homing_phase_word(s.homing_phase));
        mcpt_bus_axis_set_speed_compensation(a, s.speed_comp);
        mcpt_bus_axis_set_sensor_width(a, s.sensor_width);
        // Property changes go out before the signals and the reply that follow from them.
        g_dbus_interface_skeleton_flush(G_DBUS_INTERFACE_SKELETON(a));
    }
    for (const HeadEvent &e : report.events) {
        switch (e.kind) {
        case HeadEventKind::MoveFinished:
            // Reached on the main loop only, since deliverable_at_once turns down a report with a
            // finished run. That keeps runs_ on one thread.
            if (e.run)
                unwatch(e.move_id);
            if (axes_[e.axis] != nullptr)
                mcpt_bus_axis_emit_move_finished(axes_[e.axis], e.move_id, e.position,
                                                 mcpt_bus_move_result_word(e.outcome));
            break;
        case HeadEventKind::Failed:
            if (axes_[e.axis] != nullptr)
                mcpt_bus_axis_emit_failed(axes_[e.axis], e.message.c_str());
            break;
        case HeadEventKind::HomingFinished:
            // Cleared before the signal goes out, so a client that calls again on hearing it isn't
            // refused as busy.
            homing_ = false;
            if (manager_ != nullptr) {
                mcpt_bus_manager_set_homing(manager_, FALSE);
                g_dbus_interface_skeleton_flush(G_DBUS_INTERFACE_SKELETON(manager_));
                // An error code set by the owner wins; otherwise a negative outcome is translated;
                // -1 means none. With error -1 and outcome 0 the signal reports success and an
                // empty error name.
                const int error = e.error >= 0 ? e.error : e.outcome < 0 ? mcpt_bus_error_for_result(e.outcome) : -1;
                // The library's failure text is built only when the error comes from the outcome;
                // an error set by the owner brings its own message.
                const std::string text = e.error < 0 && e.outcome < 0 ? failure_text(e.outcome, e.message) : e.message;
                mcpt_bus_manager_emit_homing_finished(manager_, e.outcome == 0,
                                                      error >= 0 ? mcpt_bus_error_name(error) : "", text.c_str());
            }
            break;
        }
    }
}

void BusService::reply(HeadRequest &r, const HeadReport &report)
{
    // A request with a continuation is answered by that continuation, if at all, so nothing below
    // may touch it.
    if (r.on_done) {
        r.on_done(r);
        return;
    }
    // Nobody waits for this one: a homing was answered when it was queued, and the stop of an
    // abandoned run has no caller.
    if (r.reply == nullptr)
        return;
    // Comes before the result, since a refusal already is a bus error code and needs no
    // translation.
    if (r.refusal >= 0) {
        answer_error(r, r.refusal, r.message);
        return;
    }
    if (r.result < 0) {
        answer_error(r, mcpt_bus_error_for_result(r.result), failure_text(r.result, r.message));
        return;
    }
    switch (r.op) {
    case HeadOp::Poll: {
        // Taken from the report that carries this answer, not from state_, so the caller gets the
        // reading that belongs to its own poll.
        const AxisState &s = report.axes[r.axis];
        if (s.unreachable)
            answer_error(r, MCPT_BUS_ERROR_HEAD_UNREACHABLE, unreachable_text(r.axis, r.message));
        else
            answer_value(r, g_variant_new("(isb)", s.position, mcpt_bus_status_word(s.failed), s.moving));
        break;
    }
    case HeadOp::ReadRegister:
        answer_value(r, g_variant_new("(u)", r.value));
        break;
    case HeadOp::MoveTo:
    case HeadOp::MoveBy:
    case HeadOp::Run:
        if (r.op == HeadOp::Run)
            watch_caller(r.caller, r.axis, r.move_id);
        // The argument list is untyped and "t" reads 64 bits, hence the cast.
        answer_value(r, g_variant_new("(t)", static_cast<guint64>(r.move_id)));
        break;
    // Setup, power modes, register writes and stops return no value.
    default:
        answer_value(r, nullptr);
        break;
    }
}

void BusService::watch_caller(const std::string &caller, int axis, uint64_t id)
{
    // Without a caller's name there is nobody to watch, and the run goes on until something else
    // ends it.
    if (caller.empty() || connection_ == nullptr)
        return;
    // Owned by runs_ under the move's id, and freed by unwatch() when the run finishes or by
    // unexport_objects().
    auto *w = new RunWatch{this, axis, id, 0};
    runs_[id] = w;
    // A caller that has left already is reported at once.
    w->watch = g_bus_watch_name_on_connection(connection_, caller.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
                                              on_caller_vanished, w, nullptr);
}

void BusService::unwatch(uint64_t id)
{
    auto it = runs_.find(id);
    // Not an error: a run without a caller's name never got a watch.
    if (it == runs_.end())
        return;
    g_bus_unwatch_name(it->second->watch);
    delete it->second;
    runs_.erase(it);
}

void BusService::on_caller_vanished(GDBusConnection *, const gchar *name, gpointer data)
{
    auto *w = static_cast<RunWatch *>(data);
    BusService *service = w->service;
    HeadOwner *owner = service->owner_;
    if (owner == nullptr || service->stopping_)
        return;
    syslog(LOG_INFO, "The caller %s of the %s axis's run left the bus: the run stops", name,
           mcpt_bus_axis_word(w->axis));
    // The watch isn't removed here. The stop ends the run, and the event of its end leads to
    // unwatch(), which frees it.
    service->stop_move(w->axis, w->id);
}

void BusService::stop_move(int axis, uint64_t id)
{
    HeadOwner *owner = owner_;
    if (owner == nullptr || stopping_)
        return;
    auto r = std::make_unique<HeadRequest>();
    r->op = HeadOp::Stop;
    r->stop_axes = 1u << axis;
    // Names the run by its id, because by the time the stop is handled the axis may already be on
    // another move.
    r->only_move = id;
    owner->stop(std::move(r));
}

// True means that the call has been answered, if there was one, and the caller must drop it.
// Stopping is tested first, so a call during homing in a service that is ending hears "stopping",
// not "busy".
bool BusService::refused(GDBusMethodInvocation *invocation)
{
    touch();
    if (stopping_)
        answer_stopping(invocation);
    else if (homing_ && invocation != nullptr)
        answer_busy(invocation);
    return stopping_ || homing_;
}

void BusService::queue(GDBusMethodInvocation *invocation, std::unique_ptr<HeadRequest> request)
{
    if (refused(invocation))
        return;
    request->reply = invocation;
    // A request that arrives with a generation keeps it. Otherwise it gets the one the filter
    // marked on the message, so that a call sent before a stop still counts as older than it.
    if (request->generation == 0)
        request->generation = generation_of(invocation);
    // Recorded while the invocation is at hand; reply() passes the name to watch_caller. A
    // connection without a bus has no sender, which gives an empty name.
    if (request->op == HeadOp::Run)
        request->caller = g_dbus_method_invocation_get_sender(invocation) != nullptr
                              ? g_dbus_method_invocation_get_sender(invocation)
                              : "";
    // Needs an attached owner: call attach() before calls can arrive.
    owner_.load()->submit(std::move(request));
}

void BusService::home(GDBusMethodInvocation *invocation)
{
    if (refused(invocation))
        return;
    // Set before the request is handed over, so that calls dispatched from now on are refused and
    // the filter stops taking polls and moves. publish() clears it at the end of homing.
    homing_ = true;
    mcpt_bus_manager_set_homing(manager_, TRUE);
    g_dbus_interface_skeleton_flush(G_DBUS_INTERFACE_SKELETON(manager_));
    auto r = std::make_unique<HeadRequest>();
    r->op = HeadOp::Home;
    r->serial = ++homing_serial_;
    r->generation = generation_of(invocation);
    // The owner learns the serial before the request with that serial is queued; keep this order.
    owner_.load()->homing_requested(r->serial);
    owner_.load()->submit(std::move(r));
    // Answered now rather than at the end, since homing takes long. The request carries no reply,
    // so it can't be answered a second time.
    if (invocation != nullptr)
        g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Doesn't go through refused(), which would turn a stop away during homing, just when it may be
// needed.
void BusService::stop(GDBusMethodInvocation *invocation, unsigned axes)
{
    touch();
    if (stopping_) {
        answer_stopping(invocation);  // the owner stops both axes on its way out
        return;
    }
    HeadOwner *owner = owner_;
    // Homing is cancelled first, so that it doesn't carry on with its next step after the stop.
    if (homing_)
        owner->cancel_homing();
    auto r = std::make_unique<HeadRequest>();
    r->op = HeadOp::Stop;
    r->stop_axes = axes;
    r->reply = invocation;
    owner->stop(std::move(r));
}

void BusService::poll(GDBusMethodInvocation *invocation, int axis)
{
    // The answer is given in the callback, so homing is tested there and not before. A member's
    // poll goes to the head; other callers, and members during homing, get the last published
    // state.
    callers_.with_membership(connection_, g_dbus_method_invocation_get_sender(invocation),
                             [this, invocation, axis](bool member) {
                                 if (member && !homing_) {
                                     auto r = std::make_unique<HeadRequest>();
                                     r->op = HeadOp::Poll;
                                     r->axis = axis;
                                     queue(invocation, std::move(r));
                                 } else {
                                     answer_poll(invocation, axis);
                                 }
                             });
}

// Returns a copy made under the lock, because the owner's thread may publish a new state at any
// time.
AxisState BusService::state(int axis) const
{
    std::lock_guard<std::mutex> lock(state_mutex_);
    return state_[axis];
}

void BusService::answer_poll(GDBusMethodInvocation *invocation, int axis) const
{
    // One copy for the whole answer, so that position, status and moving come from the same
    // report.
    const AxisState s = state(axis);
    if (s.unreachable)
        g_dbus_method_invocation_return_error_literal(invocation, MCPT_BUS_ERROR, MCPT_BUS_ERROR_HEAD_UNREACHABLE,
                                                      unreachable_text(axis, "").c_str());
    else
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(isb)", s.position, mcpt_bus_status_word(s.failed), s.moving));
}

// Takes the requests over; they are freed on return, after their callers have been answered.
void BusService::refuse(std::vector<std::unique_ptr<HeadRequest>> requests)
{
    // A call that the connection's filter took is answered through its message.
    for (auto &r : requests)
        answer_error(*r, MCPT_BUS_ERROR_STOPPING, "The head service is stopping");
}

bool BusService::idle_for(int seconds) const
{
    // For 30 seconds the last call must lie at least 30000 ms back. The product is 64 bits wide,
    // since 3000000 seconds would already overflow 32 bits.
    if (homing_ || now_ms() - last_call_ms_ < int64_t{seconds} * 1000)
        return false;
    std::lock_guard<std::mutex> lock(state_mutex_);
    // An axis that stands still but still has a move id counts as busy: its move has not been
    // reported as finished.
    for (const AxisState &s : state_)
        if (s.moving || s.move_id != 0)
            return false;
    return true;
}
