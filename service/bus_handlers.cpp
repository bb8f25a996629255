// The method handlers: every argument is checked here, before a request reaches the head owner.
#include <cstdint>
#include <cstring>
#include <string>

#include "bus_names.h"
#include "bus_service.h"

namespace {
constexpr int32_t POWER_BITS = MCPT_POWER_DEFAULT | MCPT_POWER_LIMITED | MCPT_POWER_MAX;

gboolean invalid(GDBusMethodInvocation *invocation, const std::string &text)
{
    g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, text.c_str());
    return TRUE;
}

std::unique_ptr<HeadRequest> request(HeadOp op, int axis)
{
    auto r = std::make_unique<HeadRequest>();
    r->op = op;
    r->axis = axis;
    return r;
}

bool speed_ok(int64_t speed)
{
    return speed >= -static_cast<int64_t>(BusService::MAX_SPEED) && speed <= BusService::MAX_SPEED;
}

std::string speed_range()
{
    return std::to_string(BusService::MAX_SPEED);
}

gboolean queue(const BusService::AxisBinding *b, GDBusMethodInvocation *invocation, std::unique_ptr<HeadRequest> r)
{
    b->service->queue(invocation, std::move(r));
    return TRUE;
}

// --- Manager ------------------------------------------------------------------------------------

gboolean on_manager_setup(McptBusManager *, GDBusMethodInvocation *invocation, gpointer data)
{
    static_cast<BusService *>(data)->queue(invocation, request(HeadOp::SetupAll, 0));
    return TRUE;
}

gboolean on_manager_home(McptBusManager *, GDBusMethodInvocation *invocation, gpointer data)
{
    static_cast<BusService *>(data)->queue(invocation, request(HeadOp::Home, 0));
    return TRUE;
}

// --- Axis ---------------------------------------------------------------------------------------

gboolean on_setup(McptBusAxis *, GDBusMethodInvocation *invocation, gpointer data)
{
    auto *b = static_cast<BusService::AxisBinding *>(data);
    return queue(b, invocation, request(HeadOp::SetupAxis, b->axis));
}

gboolean on_move_to(McptBusAxis *, GDBusMethodInvocation *invocation, gint position, guint speed,
                    const gchar *direction, gpointer data)
{
    auto *b = static_cast<BusService::AxisBinding *>(data);
    const int32_t r = b->service->limits(b->axis).rotation_steps;
    if (r <= 0)
        return invalid(invocation, "The axis has no RotationSteps in the key file");
    if (position < 0 || position >= r)
        return invalid(invocation, "position " + std::to_string(position) + " outside 0.." + std::to_string(r - 1));
    if (speed > BusService::MAX_SPEED)
        return invalid(invocation, "speed " + std::to_string(speed) + " outside 0.." + speed_range());
    char letter = 0;
    if (std::strcmp(direction, "positive") == 0)
        letter = 'p';
    else if (std::strcmp(direction, "negative") == 0)
        letter = 'n';
    else if (std::strcmp(direction, "short") == 0)
        letter = 's';
    else
        return invalid(invocation, std::string("direction '") + direction + "' (positive, negative, short)");
    auto req = request(HeadOp::MoveTo, b->axis);
    req->number = position;
    req->unsigned_number = speed;
    req->direction = letter;
    return queue(b, invocation, std::move(req));
}

gboolean on_move_by(McptBusAxis *, GDBusMethodInvocation *invocation, gint distance, guint speed, gpointer data)
{
    auto *b = static_cast<BusService::AxisBinding *>(data);
    if (speed > BusService::MAX_SPEED)
        return invalid(invocation, "speed " + std::to_string(speed) + " outside 0.." + speed_range());
    auto req = request(HeadOp::MoveBy, b->axis);
    req->number = distance;
    req->unsigned_number = speed;
    return queue(b, invocation, std::move(req));
}

gboolean on_run(McptBusAxis *, GDBusMethodInvocation *invocation, gint speed, gpointer data)
{
    auto *b = static_cast<BusService::AxisBinding *>(data);
    if (!speed_ok(speed))
        return invalid(invocation, "speed " + std::to_string(speed) + " outside -" + speed_range() + ".." + speed_range());
    auto req = request(HeadOp::Run, b->axis);
    req->number = speed;
    return queue(b, invocation, std::move(req));
}

gboolean on_stop(McptBusAxis *, GDBusMethodInvocation *invocation, gpointer data)
{
    auto *b = static_cast<BusService::AxisBinding *>(data);
    return queue(b, invocation, request(HeadOp::Stop, b->axis));
}

gboolean on_set_power_modes(McptBusAxis *, GDBusMethodInvocation *invocation, gint modes, gpointer data)
{
    auto *b = static_cast<BusService::AxisBinding *>(data);
    if ((modes & ~POWER_BITS) != 0)
        return invalid(invocation, "power modes " + std::to_string(modes) + ": only the bits 1, 4 and 8");
    auto req = request(HeadOp::SetPowerModes, b->axis);
    req->number = modes;
    return queue(b, invocation, std::move(req));
}

gboolean on_poll(McptBusAxis *, GDBusMethodInvocation *invocation, gpointer data)
{
    auto *b = static_cast<BusService::AxisBinding *>(data);
    if (b->service->homing()) {
        b->service->answer_poll(invocation, b->axis);
        return TRUE;
    }
    return queue(b, invocation, request(HeadOp::Poll, b->axis));
}

gboolean on_read_register(McptBusAxis *, GDBusMethodInvocation *invocation, guchar address, gpointer data)
{
    auto *b = static_cast<BusService::AxisBinding *>(data);
    auto req = request(HeadOp::ReadRegister, b->axis);
    req->address = address;
    return queue(b, invocation, std::move(req));
}

gboolean on_write_register(McptBusAxis *, GDBusMethodInvocation *invocation, guchar address, guint value,
                           gpointer data)
{
    auto *b = static_cast<BusService::AxisBinding *>(data);
    auto req = request(HeadOp::WriteRegister, b->axis);
    req->address = address;
    req->unsigned_number = value;
    return queue(b, invocation, std::move(req));
}
}  // namespace

void mcpt_bus_connect_manager(McptBusManager *manager, BusService *service)
{
    g_signal_connect(manager, "handle-setup", G_CALLBACK(on_manager_setup), service);
    g_signal_connect(manager, "handle-home", G_CALLBACK(on_manager_home), service);
}

void mcpt_bus_connect_axis(McptBusAxis *axis, BusService::AxisBinding *binding)
{
    g_signal_connect(axis, "handle-setup", G_CALLBACK(on_setup), binding);
    g_signal_connect(axis, "handle-move-to", G_CALLBACK(on_move_to), binding);
    g_signal_connect(axis, "handle-move-by", G_CALLBACK(on_move_by), binding);
    g_signal_connect(axis, "handle-run", G_CALLBACK(on_run), binding);
    g_signal_connect(axis, "handle-stop", G_CALLBACK(on_stop), binding);
    g_signal_connect(axis, "handle-set-power-modes", G_CALLBACK(on_set_power_modes), binding);
    g_signal_connect(axis, "handle-poll", G_CALLBACK(on_poll), binding);
    g_signal_connect(axis, "handle-read-register", G_CALLBACK(on_read_register), binding);
    g_signal_connect(axis, "handle-write-register", G_CALLBACK(on_write_register), binding);
}
