/*
 * Follows the head service on D-Bus and offers it as plain calls and callbacks. The bus tells
 * on_appeared and on_vanished when the name gains or loses an owner; the first builds the proxies
 * for that owner and the second drops them. While they exist, their signals are passed on as
 * Events, and a command becomes one or more asynchronous calls that end in one Done. The calls
 * share one cancellable, so that drop can end those still out. Replies come from the GLib main
 * loop, but a command given while the service is absent calls its Done before it returns.
 */
#include "head_client.h"

#include <syslog.h>

#include "bus_names.h"

namespace mqttbridge {
namespace {

// One call in flight: what to tell when it returns, and how to read its reply.
struct Pending {
    HeadClient::Done done;
    gboolean (*finish_move)(McptBusAxis *, guint64 *, GAsyncResult *, GError **) = nullptr;
};

// Takes ownership of the error and frees it. A remote error keeps the name the service gave it,
// while a local G_IO_ERROR, such as a cancelled call or a timeout, is reported as Unreachable, the
// same name absent uses.
HeadClient::Outcome outcome_of(GError *error)
{
    HeadClient::Outcome o;
    o.ok = error == nullptr;
    if (error != nullptr) {
        gchar *name = g_dbus_error_get_remote_error(error);
        o.error = name != nullptr ? name : (error->domain == G_IO_ERROR ? "io.wrenfall.PanTilt1.Error.Unreachable" : "");
        g_free(name);
        // Must follow the reading of the name: this cuts the "GDBus.Error:name: " prefix off the
        // message, and a name GLib has no code for is read from there.
        g_dbus_error_strip_remote_error(error);
        o.message = error->message;
        g_error_free(error);
    }
    return o;
}

template <typename Proxy>
void reply_void(GObject *source, GAsyncResult *res, gpointer data,
                gboolean (*finish)(Proxy *, GAsyncResult *, GError **))
{
    auto *p = static_cast<Pending *>(data);
    GError *error = nullptr;
    finish(reinterpret_cast<Proxy *>(source), res, &error);
    p->done(outcome_of(error));
    // GIO runs the callback once for each call, cancelled ones included, so the Pending is freed
    // here and the Done is called once.
    delete p;
}

void reply_move(GObject *source, GAsyncResult *res, gpointer data)
{
    auto *p = static_cast<Pending *>(data);
    GError *error = nullptr;
    guint64 id = 0;
    p->finish_move(MCPT_BUS_AXIS(source), &id, res, &error);
    HeadClient::Outcome o = outcome_of(error);
    o.move = id;
    p->done(o);
    delete p;
}

gboolean finish_move_to(McptBusAxis *a, guint64 *id, GAsyncResult *r, GError **e)
{
    return mcpt_bus_axis_call_move_to_finish(a, id, r, e);
}
gboolean finish_move_by(McptBusAxis *a, guint64 *id, GAsyncResult *r, GError **e)
{
    return mcpt_bus_axis_call_move_by_finish(a, id, r, e);
}
gboolean finish_run(McptBusAxis *a, guint64 *id, GAsyncResult *r, GError **e)
{
    return mcpt_bus_axis_call_run_finish(a, id, r, e);
}

// A call that cannot be made: the service is not on the bus.
void absent(const HeadClient::Done &done)
{
    HeadClient::Outcome o;
    o.error = "io.wrenfall.PanTilt1.Error.Unreachable";
    o.message = "the head service is not on the bus";
    done(o);
}

}  // namespace

HeadClient::HeadClient(GDBusConnection *connection, Events events)
    : connection_(connection), events_(std::move(events))
{
    // The first report comes later from the main loop, not from within this constructor. The
    // connection is kept without a reference, so it has to outlive this object.
    watch_ = g_bus_watch_name_on_connection(connection_, MCPT_BUS_NAME, G_BUS_NAME_WATCHER_FLAGS_NONE, on_appeared,
                                            on_vanished, this, nullptr);
}

HeadClient::~HeadClient()
{
    // Ends the watch first, so that no report can arrive with a pointer to an object that is going
    // away.
    g_bus_unwatch_name(watch_);
    drop();
}

void HeadClient::drop()
{
    // Cancelled calls still get their callbacks, later and from the main loop, so a Done can run
    // after this returns; a Pending holds no pointer back to this object.
    if (cancel_ != nullptr) {
        g_cancellable_cancel(cancel_);
        g_object_unref(cancel_);
        cancel_ = nullptr;
    }
    for (McptBusAxis *&a : axes_) {
        if (a != nullptr) {
            g_signal_handlers_disconnect_by_data(a, this);
            g_object_unref(a);
        }
        a = nullptr;
    }
    if (manager_ != nullptr) {
        g_signal_handlers_disconnect_by_data(manager_, this);
        g_object_unref(manager_);
        manager_ = nullptr;
    }
}

void HeadClient::on_appeared(GDBusConnection *, const gchar *, const gchar *owner, gpointer self)
{
    auto *h = static_cast<HeadClient *>(self);
    // owner is the unique name of one connection on the bus, and a restarted service gets another,
    // so older proxies are of no use.
    h->drop();
    GError *error = nullptr;
    // Proxies of the owner that appeared; never starting the service by activation.
    const auto flags = G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START;
    // The proxies are made synchronously and load their properties, so limits and state can be
    // read as soon as presence(true) is reported. The first error ends the loop below and leaves
    // the later axes null.
    h->manager_ = mcpt_bus_manager_proxy_new_sync(h->connection_, flags, owner, MCPT_BUS_MANAGER_PATH, nullptr, &error);
    for (int axis = 0; axis < AXES && error == nullptr; ++axis)
        h->axes_[axis] =
            mcpt_bus_axis_proxy_new_sync(h->connection_, flags, owner, mcpt_bus_axis_path(axis), nullptr, &error);
    if (error != nullptr) {
        syslog(LOG_ERR, "Cannot reach the head service %s: %s", owner, error->message);
        g_error_free(error);
        h->drop();
        return;
    }
    h->cancel_ = g_cancellable_new();
    g_signal_connect(h->manager_, "homing-finished", G_CALLBACK(on_homing_finished), h);
    g_signal_connect(h->manager_, "g-properties-changed", G_CALLBACK(on_properties_changed), h);
    for (McptBusAxis *a : h->axes_) {
        g_signal_connect(a, "move-finished", G_CALLBACK(on_move_finished), h);
        g_signal_connect(a, "g-properties-changed", G_CALLBACK(on_properties_changed), h);
    }
    syslog(LOG_INFO, "The head service %s is on the bus", owner);
    if (h->events_.presence)
        h->events_.presence(true);
}

void HeadClient::on_vanished(GDBusConnection *, const gchar *, gpointer self)
{
    auto *h = static_cast<HeadClient *>(self);
    // Read before drop, which clears it. GLib also calls this when the name has no owner at the
    // start of the watch, and then there is no departure to report.
    bool was = h->present();
    h->drop();
    if (was) {
        syslog(LOG_WARNING, "The head service left the bus");
        if (h->events_.presence)
            h->events_.presence(false);
    }
}

// Compares pointers only; the manager's proxy matches no axis and gives -1, which
// on_properties_changed relies on.
int HeadClient::axis_of(gpointer proxy) const
{
    for (int axis = 0; axis < AXES; ++axis)
        if (proxy == axes_[axis])
            return axis;
    return -1;
}

void HeadClient::on_properties_changed(GDBusProxy *proxy, GVariant *, GStrv, gpointer self)
{
    auto *h = static_cast<HeadClient *>(self);
    int axis = h->axis_of(proxy);
    if (!h->events_.state)
        return;
    if (axis >= 0) {
        h->events_.state(axis);
    } else {
        for (int a = 0; a < AXES; ++a)  // Homing changed: it shows in both axes' states
            h->events_.state(a);
    }
}

void HeadClient::on_move_finished(McptBusAxis *proxy, guint64 id, gint position, const gchar *result, gpointer self)
{
    auto *h = static_cast<HeadClient *>(self);
    int axis = h->axis_of(proxy);
    if (axis >= 0 && h->events_.move_finished)
        h->events_.move_finished(axis, id, position, result);
}

void HeadClient::on_homing_finished(McptBusManager *, gboolean success, const gchar *error, const gchar *message,
                                    gpointer self)
{
    auto *h = static_cast<HeadClient *>(self);
    if (h->events_.homing_finished)
        h->events_.homing_finished(success != FALSE, error, message);
}

// Reads the values the proxy has cached, with no call on the bus. Without a service the defaults
// of AxisLimits are returned; axis itself is not checked and must be 0 or 1.
AxisLimits HeadClient::limits(int axis) const
{
    AxisLimits l;
    McptBusAxis *a = axes_[axis];
    if (a == nullptr)
        return l;
    l.rotation_steps = mcpt_bus_axis_get_rotation_steps(a);
    l.min_position = mcpt_bus_axis_get_min_position(a);
    l.max_position = mcpt_bus_axis_get_max_position(a);
    l.ends_joined = mcpt_bus_axis_get_ends_joined(a) != FALSE;
    l.max_speed = mcpt_bus_axis_get_max_speed(a);
    l.default_speed = mcpt_bus_axis_get_default_speed(a);
    return l;
}

AxisState HeadClient::state(int axis) const
{
    AxisState s;
    McptBusAxis *a = axes_[axis];
    if (a == nullptr)
        return s;
    s.position = mcpt_bus_axis_get_position(a);
    s.moving = mcpt_bus_axis_get_moving(a) != FALSE;
    const gchar *status = mcpt_bus_axis_get_status(a);
    // The getter gives null while the property has no cached value, and a std::string cannot be
    // made from null.
    s.status = status != nullptr ? status : "unknown";
    s.homed = mcpt_bus_axis_get_homed(a) != FALSE;
    s.power_modes = mcpt_bus_axis_get_power_modes(a);
    return s;
}

bool HeadClient::homing() const
{
    return manager_ != nullptr && mcpt_bus_manager_get_homing(manager_) != FALSE;
}

// Like the other commands it sends the call and returns; the Done kept in the Pending runs when
// the reply comes. That reply brings the move id, while the end of a move is a separate signal
// handled by on_move_finished.
void HeadClient::move_to(int axis, int32_t position, uint32_t speed, Done done)
{
    if (!present())
        return absent(done);
    mcpt_bus_axis_call_move_to(axes_[axis], position, speed, "short", cancel_, reply_move,
                               new Pending{std::move(done), finish_move_to});
}

void HeadClient::move_by(int axis, int32_t distance, uint32_t speed, Done done)
{
    if (!present())
        return absent(done);
    mcpt_bus_axis_call_move_by(axes_[axis], distance, speed, cancel_, reply_move,
                               new Pending{std::move(done), finish_move_by});
}

void HeadClient::run(int axis, int32_t speed, Done done)
{
    if (!present())
        return absent(done);
    mcpt_bus_axis_call_run(axes_[axis], speed, cancel_, reply_move, new Pending{std::move(done), finish_run});
}

void HeadClient::stop(int axis, Done done)
{
    if (!present())
        return absent(done);
    mcpt_bus_axis_call_stop(
        axes_[axis], cancel_,
        [](GObject *s, GAsyncResult *r, gpointer d) { reply_void<McptBusAxis>(s, r, d, mcpt_bus_axis_call_stop_finish); },
        new Pending{std::move(done)});
}

void HeadClient::stop_all(Done done)
{
    if (!present())
        return absent(done);
    mcpt_bus_manager_call_stop_all(
        manager_, cancel_,
        [](GObject *s, GAsyncResult *r, gpointer d) {
            reply_void<McptBusManager>(s, r, d, mcpt_bus_manager_call_stop_all_finish);
        },
        new Pending{std::move(done)});
}

void HeadClient::home(Done done)
{
    if (!present())
        return absent(done);
    mcpt_bus_manager_call_home(
        manager_, cancel_,
        [](GObject *s, GAsyncResult *r, gpointer d) { reply_void<McptBusManager>(s, r, d, mcpt_bus_manager_call_home_finish); },
        new Pending{std::move(done)});
}

void HeadClient::set_power_modes(uint32_t modes, Done done)
{
    if (!present())
        return absent(done);
    // One call per axis; the command succeeds when both do.
    struct Both {
        Done done;
        int left = AXES;
        Outcome first_failure;
    };
    // Shared by both calls and freed by the reply that brings left from 2 through 1 to 0. Replies
    // come from the main loop, so none can free it while the loop below is still sending.
    auto *both = new Both{std::move(done), AXES, Outcome()};
    for (McptBusAxis *a : axes_) {
        mcpt_bus_axis_call_set_power_modes(
            a, modes, cancel_,
            [](GObject *s, GAsyncResult *r, gpointer d) {
                auto *b = static_cast<Both *>(d);
                GError *error = nullptr;
                mcpt_bus_axis_call_set_power_modes_finish(MCPT_BUS_AXIS(s), r, &error);
                Outcome o = outcome_of(error);
                if (!o.ok && b->first_failure.error.empty())
                    b->first_failure = o;
                if (--b->left == 0) {
                    Outcome end = b->first_failure.error.empty() ? Outcome{true, 0, "", ""} : b->first_failure;
                    b->done(end);
                    delete b;
                }
            },
            both);
    }
}

}  // namespace mqttbridge
