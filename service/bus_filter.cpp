// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The connection's filter: every incoming call passes here first, on the connection's own thread,
// before the main loop dispatches it. Some calls go to the head owner from here, without the main
// loop's hand-off: a Stop (ahead of everything queued), and a Poll, MoveTo or MoveBy with valid
// arguments when nothing that came before it still waits for the main loop (so that a client's
// calls keep their order) and no homing runs. Everything else, a call with arguments out of range
// included, goes on to the main loop's handlers.
#include <cstring>

#include "bus_names.h"
#include "bus_service.h"
#include "call_answer.h"

namespace {
// The key under which the filter marks a call with its stop generation.
const char GENERATION_KEY[] = "mcpt-stop-generation";

// The in-arguments' signature of a method, as the message carries it.
std::string in_signature(const GDBusMethodInfo *method)
{
    std::string s;
    for (GDBusArgInfo **arg = method->in_args; arg != nullptr && *arg != nullptr; ++arg)
        s += (*arg)->signature;
    return s;
}

int axis_at(const char *path)
{
    for (int axis = 0; axis < MCPT_NUM_AXES; ++axis)
        if (std::strcmp(path, mcpt_bus_axis_path(axis)) == 0)
            return axis;
    return -1;
}
}  // namespace

void BusService::watch_dispatch()
{
    // The interfaces whose calls the main loop hands to a method handler, at their paths.
    const char *manager = MCPT_BUS_MANAGER_PATH;
    exported_ = {{manager, mcpt_bus_manager_interface_info()},
                 {manager, mcpt_bus_registers_interface_info()},
                 {manager, mcpt_bus_presets_interface_info()}};
    for (int axis = 0; axis < MCPT_NUM_AXES; ++axis) {
        exported_.push_back({mcpt_bus_axis_path(axis), mcpt_bus_axis_interface_info()});
        exported_.push_back({mcpt_bus_axis_path(axis), mcpt_bus_registers_interface_info()});
    }
    // Each of their handle-* signals marks its call as dispatched.
    for (GType type : {mcpt_bus_manager_get_type(), mcpt_bus_registers_get_type(), mcpt_bus_presets_get_type(),
                       mcpt_bus_axis_get_type()}) {
        gpointer iface = g_type_default_interface_ref(type);
        guint n = 0;
        guint *ids = g_signal_list_ids(type, &n);
        for (guint i = 0; i < n; ++i)
            if (std::strncmp(g_signal_name(ids[i]), "handle-", 7) == 0)
                hooks_.push_back({ids[i], g_signal_add_emission_hook(ids[i], 0, on_dispatch, this, nullptr)});
        g_free(ids);
        g_type_default_interface_unref(iface);
    }
}

void BusService::unwatch_dispatch()
{
    for (const auto &hook : hooks_)
        g_signal_remove_emission_hook(hook.first, hook.second);
    hooks_.clear();
}

bool BusService::goes_to_handler(const char *path, const char *interface, const char *member,
                                 const char *signature) const
{
    for (const Exported &e : exported_) {
        if (std::strcmp(path, e.path) != 0 || std::strcmp(interface, e.info->name) != 0)
            continue;
        // GDBus itself answers an unknown method or a wrong signature, on the connection's thread.
        const GDBusMethodInfo *method = g_dbus_interface_info_lookup_method(e.info, member);
        return method != nullptr && in_signature(method) == signature;
    }
    return false;
}

std::unique_ptr<HeadRequest> BusService::taken_request(int axis, const char *member, const char *signature,
                                                       GDBusMessage *message) const
{
    std::string refusal;  // left to the handler, which answers InvalidArgs
    GVariant *body = g_dbus_message_get_body(message);
    if (std::strcmp(member, "Poll") == 0 && *signature == '\0') {
        // An outsider's Poll goes to the handler, which answers it from the last state.
        if (!callers_.member(g_dbus_message_get_sender(message)))
            return nullptr;
        auto r = std::make_unique<HeadRequest>();
        r->op = HeadOp::Poll;
        r->axis = axis;
        return r;
    }
    if (std::strcmp(member, "MoveTo") == 0 && std::strcmp(signature, "ius") == 0) {
        gint32 position = 0;
        guint32 speed = 0;
        const gchar *direction = nullptr;
        g_variant_get(body, "(iu&s)", &position, &speed, &direction);
        return mcpt_bus_move_to_request(limits_[axis], axis, position, speed, direction, &refusal);
    }
    if (std::strcmp(member, "MoveBy") == 0 && std::strcmp(signature, "iu") == 0) {
        gint32 distance = 0;
        guint32 speed = 0;
        g_variant_get(body, "(iu)", &distance, &speed);
        return mcpt_bus_move_by_request(limits_[axis], axis, distance, speed, &refusal);
    }
    return nullptr;
}

gboolean BusService::on_dispatch(GSignalInvocationHint *, guint, const GValue *, gpointer self)
{
    // The hook runs before the handler; the call counts as dispatched once the handler has queued
    // its request, so the count drops in the next iteration of the main loop.
    auto *service = static_cast<BusService *>(self);
    GSource *later = g_idle_source_new();
    g_source_set_priority(later, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        later,
        [](gpointer data) -> gboolean {
            --static_cast<BusService *>(data)->undispatched_;
            return G_SOURCE_REMOVE;
        },
        service, nullptr);
    g_source_attach(later, service->context_);
    g_source_unref(later);
    return TRUE;  // stays connected
}

GDBusMessage *BusService::filter(GDBusConnection *connection, GDBusMessage *message, gboolean incoming, gpointer self)
{
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
        return message;
    auto *service = static_cast<BusService *>(self);
    service->touch();
    const char *interface = g_dbus_message_get_interface(message);
    const char *member = g_dbus_message_get_member(message);
    const char *path = g_dbus_message_get_path(message);
    const char *signature = g_dbus_message_get_signature(message);
    if (signature == nullptr)
        signature = "";
    if (interface == nullptr || member == nullptr || path == nullptr)
        return message;
    HeadOwner *owner = service->owner_;
    const int axis = axis_at(path);
    const bool axis_call = axis >= 0 && std::strcmp(interface, MCPT_BUS_AXIS_INTERFACE) == 0;
    if (owner != nullptr && !service->stopping_) {
        // A stop goes to the head from here, before the main loop gets to it behind the calls
        // that came before, and the owner thread answers it as soon as it has reached the head.
        unsigned axes = 0;
        const bool no_arguments = *signature == '\0';
        if (no_arguments && axis_call && std::strcmp(member, "Stop") == 0)
            axes = 1u << axis;
        else if (no_arguments && std::strcmp(interface, MCPT_BUS_MANAGER_INTERFACE) == 0 &&
                 std::strcmp(member, "StopAll") == 0 && std::strcmp(path, MCPT_BUS_MANAGER_PATH) == 0)
            axes = (1u << MCPT_NUM_AXES) - 1;
        if (axes != 0) {
            owner->cancel_homing();
            auto r = std::make_unique<HeadRequest>();
            r->op = HeadOp::Stop;
            r->stop_axes = axes;
            r->reply = message;  // the filter owns the message it drops
            r->answer = answer_stop;
            r->channel = g_object_ref(connection);
            owner->stop(std::move(r));
            return nullptr;
        }
        // While homing runs the main loop answers a Poll from the last state and refuses a move.
        std::unique_ptr<HeadRequest> r;
        if (axis_call && service->serving_ && !service->homing_ && service->undispatched_ == 0)
            r = service->taken_request(axis, member, signature, message);
        if (r) {
            r->generation = owner->generation();
            r->reply = message;
            r->channel = g_object_ref(connection);
            owner->submit(std::move(r));
            return nullptr;
        }
    }
    if (service->goes_to_handler(path, interface, member, signature)) {
        ++service->undispatched_;
        // Stops are taken here, in the order the calls came: a call that came before a stop
        // belongs to the generation before it, however late the main loop dispatches it.
        if (owner != nullptr)
            g_object_set_data_full(G_OBJECT(message), GENERATION_KEY, new uint64_t(owner->generation()),
                                   [](gpointer p) { delete static_cast<uint64_t *>(p); });
    }
    return message;
}

uint64_t BusService::generation_of(GDBusMethodInvocation *invocation) const
{
    GDBusMessage *message = invocation != nullptr ? g_dbus_method_invocation_get_message(invocation) : nullptr;
    const auto *marked = message != nullptr
                             ? static_cast<const uint64_t *>(g_object_get_data(G_OBJECT(message), GENERATION_KEY))
                             : nullptr;
    if (marked != nullptr)
        return *marked;
    HeadOwner *owner = owner_;
    return owner != nullptr ? owner->generation() : 0;
}

void BusService::answer_stop(HeadRequest &r)
{
    if (r.result < 0)
        answer_error(r, mcpt_bus_error_for_result(r.result), failure_text(r.result, r.message));
    else
        answer_value(r, nullptr);
}
