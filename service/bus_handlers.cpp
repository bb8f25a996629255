// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The method handlers: every argument is checked here, before a request reaches the head owner.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "bus_names.h"
#include "bus_service.h"
#include "register_guard.h"

namespace {
// The mask that on_set_power_modes tests against: a value with a bit outside it is refused before
// a request is made.
constexpr uint32_t POWER_BITS = MCPT_POWER_DEFAULT | MCPT_POWER_LIMITED | MCPT_POWER_MAX;
// A caller's text is shown back to it at most this long.
constexpr size_t ECHO_MAX = 64;

// Answers the call with InvalidArgs and returns TRUE, which tells GDBus that the handler has taken
// the call. The error return uses up the invocation, so a handler must return straight after this
// and not touch it again.
gboolean invalid(GDBusMethodInvocation *invocation, const std::string &text)
{
    g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, text.c_str());
    return TRUE;
}

std::string echo(const char *text)
{
    std::string s(text);
    // A text of 64 characters comes back whole; one of 65 is cut to its first 64 and gets three
    // dots.
    if (s.size() > ECHO_MAX)
        s = s.substr(0, ECHO_MAX) + "...";
    return s;
}

// Fills in only what all requests share. The caller adds the operands; the reply is set by whoever
// hands the request to the owner, BusService::queue or the connection's filter, and so is the
// generation.
std::unique_ptr<HeadRequest> request(HeadOp op, int axis)
{
    auto r = std::make_unique<HeadRequest>();
    r->op = op;
    r->axis = axis;
    return r;
}

// A speed of a positioning move: 1..MaxSpeed; false and *refusal otherwise.
bool speed_valid(const AxisLimits &limits, uint32_t speed, std::string *refusal)
{
    // With a MaxSpeed of 40000, the speeds 1 and 40000 pass while 0 and 40001 are refused. Zero is
    // refused so that a move can't be used as a stop.
    if (speed >= 1 && speed <= limits.max_speed)
        return true;
    *refusal = "speed " + std::to_string(speed) + " outside 1.." + std::to_string(limits.max_speed) +
               " (MaxSpeed; use Stop to stop)";
    return false;
}

// Hands over the request and the duty to answer: the service replies at once when it refuses the
// call, otherwise when the owner's report comes back. TRUE means "handled" in both cases.
gboolean queue(const BusService::Binding *b, GDBusMethodInvocation *invocation, std::unique_ptr<HeadRequest> r)
{
    b->service->queue(invocation, std::move(r));
    return TRUE;
}

// --- Manager ------------------------------------------------------------------------------------

gboolean on_manager_setup(McptBusManager *, GDBusMethodInvocation *invocation, gpointer data)
{
    // Answered only when the owner reports the request done; BusService::reply then returns no
    // value or the error.
    static_cast<BusService *>(data)->queue(invocation, request(HeadOp::SetUpAll, 0));
    return TRUE;
}

gboolean on_manager_home(McptBusManager *, GDBusMethodInvocation *invocation, gpointer data)
{
    // home() answers as soon as the homing is queued. How it ended reaches clients later, as the
    // manager's homing-finished signal.
    static_cast<BusService *>(data)->home(invocation);
    return TRUE;
}

gboolean on_stop_all(McptBusManager *, GDBusMethodInvocation *invocation, gpointer data)
{
    // One bit per axis: for two axes the mask is 3. The connection's filter takes a StopAll itself
    // while an owner is attached and the service isn't stopping; the rest arrive here.
    static_cast<BusService *>(data)->stop(invocation, (1u << MCPT_NUM_AXES) - 1);
    return TRUE;
}

// --- Axis ---------------------------------------------------------------------------------------

gboolean on_setup(McptBusAxis *, GDBusMethodInvocation *invocation, gpointer data)
{
    auto *b = static_cast<BusService::Binding *>(data);
    return queue(b, invocation, request(HeadOp::SetUpAxis, b->axis));
}

gboolean on_move_to(McptBusAxis *, GDBusMethodInvocation *invocation, gint position, guint speed,
                    const gchar *direction, gpointer data)
{
    auto *b = static_cast<BusService::Binding *>(data);
    std::string refusal;
    auto req = mcpt_bus_move_to_request(b->service->limits(b->axis), b->axis, position, speed, direction, &refusal);
    if (!req)
        return invalid(invocation, refusal);
    return queue(b, invocation, std::move(req));
}

gboolean on_move_by(McptBusAxis *, GDBusMethodInvocation *invocation, gint distance, guint speed, gpointer data)
{
    auto *b = static_cast<BusService::Binding *>(data);
    std::string refusal;
    auto req = mcpt_bus_move_by_request(b->service->limits(b->axis), b->axis, distance, speed, &refusal);
    if (!req)
        return invalid(invocation, refusal);
    return queue(b, invocation, std::move(req));
}

gboolean on_run(McptBusAxis *, GDBusMethodInvocation *invocation, gint speed, gpointer data)
{
    auto *b = static_cast<BusService::Binding *>(data);
    // Widened before the sign is changed, because -2147483648 has no positive counterpart in 32
    // bits.
    const int64_t magnitude = speed < 0 ? -static_cast<int64_t>(speed) : speed;
    const uint32_t limit = b->service->limits(b->axis).max_speed;
    if (magnitude < 1 || magnitude > limit)
        return invalid(invocation, "speed " + std::to_string(speed) + " outside 1.." + std::to_string(limit) +
                                       " either way (MaxSpeed; use Stop to stop)");
    // The request stays a Run on either kind of axis: that is what makes the service record the
    // caller and stop the run when that caller leaves the bus.
    auto req = request(HeadOp::Run, b->axis);
    req->number = speed;
    // The bounded axis runs towards the end of its travel and stops there, never into its end stop:
    // a positioning move to that end, held like every run by its caller's presence on the bus.
    const AxisLimits &l = b->service->limits(b->axis);
    if (!l.ends_joined) {
        // The sign now lives in the target and the speed in unsigned_number: -500 on a bounded
        // axis becomes a move to min_pos at 500. An axis with joined ends keeps -500 in number.
        req->number = speed > 0 ? l.max_pos : l.min_pos;
        req->unsigned_number = static_cast<uint32_t>(magnitude);
    }
    return queue(b, invocation, std::move(req));
}

gboolean on_stop(McptBusAxis *, GDBusMethodInvocation *invocation, gpointer data)
{
    auto *b = static_cast<BusService::Binding *>(data);
    // The bit of this axis alone: axis 1 gives the mask 2.
    b->service->stop(invocation, 1u << b->axis);
    return TRUE;
}

gboolean on_set_power_modes(McptBusAxis *, GDBusMethodInvocation *invocation, guint modes, gpointer data)
{
    auto *b = static_cast<BusService::Binding *>(data);
    // Zero has no bit outside the mask, so it needs its own test. By the values in the error text,
    // 5 (1 and 4) passes and 2 is refused.
    if (modes == 0 || (modes & ~POWER_BITS) != 0)
        return invalid(invocation, "power modes " + std::to_string(modes) + ": a nonzero combination of 1, 4 and 8");
    auto req = request(HeadOp::SetPowerModes, b->axis);
    req->unsigned_number = modes;
    return queue(b, invocation, std::move(req));
}

gboolean on_poll(McptBusAxis *, GDBusMethodInvocation *invocation, gpointer data)
{
    // Homing is tested here and again inside BusService::poll, once the caller's membership is
    // known, since a homing may have begun by then.
    auto *b = static_cast<BusService::Binding *>(data);
    // While homing runs, and for a caller outside the callers' group, from the last state.
    if (b->service->homing()) {
        b->service->answer_poll(invocation, b->axis);
        return TRUE;
    }
    b->service->poll(invocation, b->axis);
    return TRUE;
}

// --- Registers ----------------------------------------------------------------------------------

bool address_invalid(const BusService::Binding *b, GDBusMethodInvocation *invocation, guchar address)
{
    // True means that the call has already been answered and the handler must only return. The
    // binding's axis may also be CONTROLLER, for the registers object at the manager's path, so
    // the same two handlers serve that object and the axes.
    if (mcpt_register_reachable(b->axis, address))
        return false;
    char text[128];
    std::snprintf(text, sizeof text, "register 0x%02X is not one of the %s registers", address,
                  b->axis == CONTROLLER ? "controller-wide" : mcpt_bus_axis_word(b->axis));
    invalid(invocation, text);
    return true;
}

gboolean on_read_register(McptBusRegisters *, GDBusMethodInvocation *invocation, guchar address, gpointer data)
{
    auto *b = static_cast<BusService::Binding *>(data);
    if (address_invalid(b, invocation, address))
        return TRUE;
    // The value read comes back in the request and is sent by BusService::reply.
    auto req = request(HeadOp::ReadRegister, b->axis);
    req->address = address;
    return queue(b, invocation, std::move(req));
}

gboolean on_write_register(McptBusRegisters *, GDBusMethodInvocation *invocation, guchar address, guint value,
                           gpointer data)
{
    auto *b = static_cast<BusService::Binding *>(data);
    if (address_invalid(b, invocation, address))
        return TRUE;
    // A write goes through the same address test as a read; its reply carries no value.
    auto req = request(HeadOp::WriteRegister, b->axis);
    req->address = address;
    req->unsigned_number = value;
    return queue(b, invocation, std::move(req));
}
}  // namespace

// Shared by on_move_to and the connection's filter. It answers nothing itself: null means refused,
// with the reason in *refusal. The filter drops that reason and lets the message go on, so that
// on_move_to repeats the checks and sends the error.
std::unique_ptr<HeadRequest> mcpt_bus_move_to_request(const AxisLimits &limits, int axis, int32_t position,
                                                      uint32_t speed, const char *direction, std::string *refusal)
{
    const int32_t r = limits.rotation_steps;
    // Tested first: without a step count the range below would be empty and its text would read
    // 0..-1.
    if (r <= 0) {
        *refusal = "The axis has no RotationSteps in the key file";
        return nullptr;
    }
    // Positions count one turn from 0: with 200 steps, 199 is the last one accepted.
    if (position < 0 || position >= r) {
        *refusal = "position " + std::to_string(position) + " outside 0.." + std::to_string(r - 1);
        return nullptr;
    }
    if (!speed_valid(limits, speed, refusal))
        return nullptr;
    // Stays 0 when no word matches. The match is exact, so "Short" is refused as well.
    char letter = 0;
    if (std::strcmp(direction, "positive") == 0)
        letter = 'p';
    else if (std::strcmp(direction, "negative") == 0)
        letter = 'n';
    else if (std::strcmp(direction, "short") == 0)
        letter = 's';
    if (letter == 0) {
        *refusal = "direction '" + echo(direction) + "' (positive, negative, short)";
        return nullptr;
    }
    auto req = request(HeadOp::MoveTo, axis);
    req->number = position;
    req->unsigned_number = speed;
    req->direction = letter;
    return req;
}

std::unique_ptr<HeadRequest> mcpt_bus_move_by_request(const AxisLimits &limits, int axis, int32_t distance,
                                                      uint32_t speed, std::string *refusal)
{
    // Signed and 64 bits wide, because negating the unsigned max_distance would wrap around. With
    // a max_distance of 16000, -16000 passes and -16001 is refused; with 0, only a distance of 0
    // passes.
    const int64_t limit = limits.max_distance;
    if (distance < -limit || distance > limit) {
        *refusal = "distance " + std::to_string(distance) + " outside -" + std::to_string(limit) + ".." +
                   std::to_string(limit) + " (" + std::to_string(MAX_MOVE_TURNS) + " turns)";
        return nullptr;
    }
    if (!speed_valid(limits, speed, refusal))
        return nullptr;
    auto req = request(HeadOp::MoveBy, axis);
    req->number = distance;
    req->unsigned_number = speed;
    return req;
}

// The manager's handlers cast their data to BusService, the other objects' handlers to Binding.
// GLib passes an untyped pointer, so a mismatch would compile and fail only when a call comes in.
void mcpt_bus_connect_manager(McptBusManager *manager, BusService *service)
{
    g_signal_connect(manager, "handle-set-up", G_CALLBACK(on_manager_setup), service);
    g_signal_connect(manager, "handle-home", G_CALLBACK(on_manager_home), service);
    g_signal_connect(manager, "handle-stop-all", G_CALLBACK(on_stop_all), service);
}

// GLib keeps the binding's address, not a copy: the binding has to outlive the skeleton's signal
// connections.
void mcpt_bus_connect_axis(McptBusAxis *axis, BusService::Binding *binding)
{
    g_signal_connect(axis, "handle-set-up", G_CALLBACK(on_setup), binding);
    g_signal_connect(axis, "handle-move-to", G_CALLBACK(on_move_to), binding);
    g_signal_connect(axis, "handle-move-by", G_CALLBACK(on_move_by), binding);
    g_signal_connect(axis, "handle-run", G_CALLBACK(on_run), binding);
    g_signal_connect(axis, "handle-stop", G_CALLBACK(on_stop), binding);
    g_signal_connect(axis, "handle-set-power-modes", G_CALLBACK(on_set_power_modes), binding);
    g_signal_connect(axis, "handle-poll", G_CALLBACK(on_poll), binding);
}

// Used for the axes' registers and for the manager's, where the binding carries CONTROLLER in
// place of an axis.
void mcpt_bus_connect_registers(McptBusRegisters *registers, BusService::Binding *binding)
{
    g_signal_connect(registers, "handle-read-register", G_CALLBACK(on_read_register), binding);
    g_signal_connect(registers, "handle-write-register", G_CALLBACK(on_write_register), binding);
}
