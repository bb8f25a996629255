#include "bus_service.h"

#include "bus_names.h"
#include "exit_codes.h"

namespace {
const char *const axis_group[MCPT_NUM_AXES] = {"Pan", "Tilt"};

int32_t key_int(GKeyFile *keys, const char *group, const char *key)
{
    GError *error = nullptr;
    gint v = g_key_file_get_integer(keys, group, key, &error);
    g_clear_error(&error);
    return v;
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
        for (gchar **k = key_names; k != nullptr && *k != nullptr; ++k) {
            gchar *value = g_key_file_get_value(keys, *g, *k, nullptr);
            g_variant_builder_add(&entries, "{ss}", *k, value != nullptr ? value : "");
            g_free(value);
        }
        g_strfreev(key_names);
        g_variant_builder_add(&groups, "{sa{ss}}", *g, &entries);
    }
    g_strfreev(names);
    return g_variant_builder_end(&groups);
}

// The message of a failed call: what the library logged, else what its result code means.
std::string failure_text(const HeadRequest &r)
{
    if (!r.message.empty())
        return r.message;
    return MCPT_BUS_RESULT_PREFIX + std::to_string(r.result) + ": " + mcpt_result_text(r.result);
}

void answer_stopping(GDBusMethodInvocation *invocation)
{
    if (invocation != nullptr)
        g_dbus_method_invocation_return_error_literal(invocation, MCPT_BUS_ERROR, MCPT_BUS_ERROR_STOPPING,
                                                      "The head service is stopping");
}

struct Posted {
    BusService *service;
    HeadReport *report;
};
}  // namespace

BusService::BusService(GKeyFile *keys, const std::string &key_path, const std::string &sim_state)
    : keys_(keys), key_path_(key_path), sim_state_(sim_state), context_(g_main_context_ref_thread_default()),
      last_call_(std::chrono::steady_clock::now())
{
    for (int axis = 0; axis < MCPT_NUM_AXES; ++axis) {
        AxisLimits &l = limits_[axis];
        l.rotation_steps = key_int(keys, axis_group[axis], "RotationSteps");
        l.min_pos = key_int(keys, axis_group[axis], "MinPos");
        l.max_pos = key_int(keys, axis_group[axis], "MaxPos");
        l.ends_joined = g_key_file_get_boolean(keys, axis_group[axis], "EndsJoined", nullptr) != FALSE;
        bindings_[axis] = {this, axis};
    }
}

BusService::~BusService()
{
    unexport_objects();
    g_main_context_unref(context_);
}

bool BusService::export_objects(GDBusConnection *connection, std::string *error)
{
    GError *e = nullptr;
    manager_ = mcpt_bus_manager_skeleton_new();
    mcpt_bus_manager_set_key_file(manager_, key_path_.c_str());
    mcpt_bus_manager_set_configuration(manager_, configuration(keys_));
    mcpt_bus_manager_set_simulated_head(manager_, sim_state_.c_str());
    mcpt_bus_manager_set_publish_interval_ms(manager_, static_cast<guint>(HeadOwner::PUBLISH_US / 1000));
    mcpt_bus_connect_manager(manager_, this);
    if (!g_dbus_interface_skeleton_export(G_DBUS_INTERFACE_SKELETON(manager_), connection, MCPT_BUS_MANAGER_PATH, &e)) {
        *error = e->message;
        g_clear_error(&e);
        return false;
    }
    for (int axis = 0; axis < MCPT_NUM_AXES; ++axis) {
        McptBusAxis *a = mcpt_bus_axis_skeleton_new();
        axes_[axis] = a;
        const AxisLimits &l = limits_[axis];
        mcpt_bus_axis_set_name(a, mcpt_bus_axis_word(axis));
        mcpt_bus_axis_set_status(a, mcpt_bus_status_word(false));
        mcpt_bus_axis_set_rotation_steps(a, l.rotation_steps);
        mcpt_bus_axis_set_min_position(a, l.min_pos);
        mcpt_bus_axis_set_max_position(a, l.max_pos);
        mcpt_bus_axis_set_ends_joined(a, l.ends_joined);
        mcpt_bus_axis_set_max_speed(a, MAX_SPEED);
        mcpt_bus_connect_axis(a, &bindings_[axis]);
        if (!g_dbus_interface_skeleton_export(G_DBUS_INTERFACE_SKELETON(a), connection, mcpt_bus_axis_path(axis), &e)) {
            *error = e->message;
            g_clear_error(&e);
            return false;
        }
    }
    return true;
}

void BusService::unexport_objects()
{
    for (McptBusAxis *&a : axes_) {
        if (a == nullptr)
            continue;
        g_dbus_interface_skeleton_unexport(G_DBUS_INTERFACE_SKELETON(a));
        g_object_unref(a);
        a = nullptr;
    }
    if (manager_ != nullptr) {
        g_dbus_interface_skeleton_unexport(G_DBUS_INTERFACE_SKELETON(manager_));
        g_object_unref(manager_);
        manager_ = nullptr;
    }
}

void BusService::post(std::unique_ptr<HeadReport> report)
{
    auto *p = new Posted{this, report.release()};
    g_main_context_invoke_full(
        context_, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto *posted = static_cast<Posted *>(data);
            posted->service->deliver(std::unique_ptr<HeadReport>(posted->report));
            posted->report = nullptr;
            return G_SOURCE_REMOVE;
        },
        p,
        [](gpointer data) {
            auto *posted = static_cast<Posted *>(data);
            delete posted->report;
            delete posted;
        });
}

void BusService::deliver(std::unique_ptr<HeadReport> report)
{
    if (report->publish)
        publish(*report);
    if (report->done)
        reply(*report->done, *report);
}

void BusService::publish(const HeadReport &report)
{
    for (int axis = 0; axis < MCPT_NUM_AXES; ++axis) {
        state_[axis] = report.axes[axis];
        McptBusAxis *a = axes_[axis];
        if (a == nullptr)
            continue;
        const AxisState &s = state_[axis];
        mcpt_bus_axis_set_position(a, s.position);
        mcpt_bus_axis_set_status(a, mcpt_bus_status_word(s.failed));
        mcpt_bus_axis_set_moving(a, s.moving);
        mcpt_bus_axis_set_power_modes(a, s.power_modes);
        mcpt_bus_axis_set_set_up(a, s.set_up);
        mcpt_bus_axis_set_homed(a, s.homed);
        mcpt_bus_axis_set_speed_compensation(a, s.speed_comp);
        mcpt_bus_axis_set_sensor_width(a, s.sensor_width);
        // Property changes go out before the signals and the reply that follow from them.
        g_dbus_interface_skeleton_flush(G_DBUS_INTERFACE_SKELETON(a));
    }
    for (const HeadEvent &e : report.events) {
        switch (e.kind) {
        case HeadEventKind::MoveFinished:
            if (axes_[e.axis] != nullptr)
                mcpt_bus_axis_emit_move_finished(axes_[e.axis], state_[e.axis].position,
                                                 mcpt_bus_status_word(state_[e.axis].failed));
            break;
        case HeadEventKind::Failed:
            if (axes_[e.axis] != nullptr)
                mcpt_bus_axis_emit_failed(axes_[e.axis], e.message.c_str());
            break;
        case HeadEventKind::HomingFinished:
            homing_ = false;
            if (manager_ != nullptr) {
                mcpt_bus_manager_set_homing(manager_, FALSE);
                g_dbus_interface_skeleton_flush(G_DBUS_INTERFACE_SKELETON(manager_));
                HeadRequest r;
                r.result = e.result;
                r.message = e.message;
                const std::string text = e.result < 0 ? failure_text(r) : e.message;
                mcpt_bus_manager_emit_homing_finished(
                    manager_, e.result == 0,
                    e.result < 0 ? mcpt_bus_error_name(mcpt_bus_error_for_result(e.result)) : "", text.c_str());
            }
            break;
        }
    }
}

void BusService::reply(HeadRequest &r, const HeadReport &report)
{
    auto *invocation = static_cast<GDBusMethodInvocation *>(r.reply);
    r.reply = nullptr;
    if (invocation == nullptr)
        return;
    if (r.result < 0) {
        g_dbus_method_invocation_return_error_literal(invocation, MCPT_BUS_ERROR, mcpt_bus_error_for_result(r.result),
                                                      failure_text(r).c_str());
        return;
    }
    const AxisState &s = report.axes[r.axis];
    switch (r.op) {
    case HeadOp::Poll:
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(isb)", s.position, mcpt_bus_status_word(s.failed), s.moving));
        break;
    case HeadOp::ReadRegister:
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", r.value));
        break;
    default:
        g_dbus_method_invocation_return_value(invocation, nullptr);
        break;
    }
}

void BusService::queue(GDBusMethodInvocation *invocation, std::unique_ptr<HeadRequest> request)
{
    last_call_ = std::chrono::steady_clock::now();
    if (stopping_) {
        answer_stopping(invocation);
        return;
    }
    if (homing_) {
        if (invocation != nullptr)
            g_dbus_method_invocation_return_error_literal(invocation, MCPT_BUS_ERROR, MCPT_BUS_ERROR_BUSY,
                                                          "Homing runs; the head is free again when it has ended");
        return;
    }
    if (request->op == HeadOp::Home) {
        homing_ = true;
        mcpt_bus_manager_set_homing(manager_, TRUE);
        g_dbus_interface_skeleton_flush(G_DBUS_INTERFACE_SKELETON(manager_));
    }
    request->reply = invocation;
    owner_->submit(std::move(request));
}

void BusService::answer_poll(GDBusMethodInvocation *invocation, int axis) const
{
    const AxisState &s = state_[axis];
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(isb)", s.position, mcpt_bus_status_word(s.failed), s.moving));
}

void BusService::refuse(std::vector<std::unique_ptr<HeadRequest>> requests)
{
    for (auto &r : requests)
        answer_stopping(static_cast<GDBusMethodInvocation *>(r->reply));
}

bool BusService::idle_for(std::chrono::seconds span) const
{
    if (homing_ || std::chrono::steady_clock::now() - last_call_ < span)
        return false;
    for (const AxisState &s : state_)
        if (s.moving)
            return false;
    return true;
}
