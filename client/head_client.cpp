// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "mcpt_client/head_client.h"

#include <syslog.h>

#include <cstring>

#include "bus_names.h"
#include "mcpt-bus-generated.h"
#include "preset_names.h"

namespace mcpt_client {

namespace calls {
namespace {
// args is a floating variant, or null for a method without arguments; call() or call_sync() takes
// it over, so a Call is to be sent only once. A timeout of -1 leaves the choice to timeout_of().
Call make(int object, const char *interface, const char *method, GVariant *args, int timeout_ms = -1)
{
    return Call{object, interface, method, args, timeout_ms};
}
}  // namespace

// SetUp exists on the manager and on each axis; object picks the interface here and the path in
// path_of().
Call set_up(int object)
{
    return make(object, object == MANAGER ? MCPT_BUS_MANAGER_INTERFACE : MCPT_BUS_AXIS_INTERFACE, "SetUp", nullptr);
}
// The service answers once homing has started (or, in its first form, once it has ended).
Call home()
{
    return make(MANAGER, MCPT_BUS_MANAGER_INTERFACE, "Home", nullptr, G_MAXINT);
}
Call stop_all()
{
    return make(MANAGER, MCPT_BUS_MANAGER_INTERFACE, "StopAll", nullptr);
}
// The format letters must match the argument types exactly, because g_variant_new takes them from
// a variable argument list that the language does not convert. The same holds for the builders
// below.
Call move_to(int axis, int32_t position, uint32_t speed, const char *direction)
{
    return make(axis, MCPT_BUS_AXIS_INTERFACE, "MoveTo", g_variant_new("(ius)", position, speed, direction));
}
Call move_by(int axis, int32_t distance, uint32_t speed)
{
    return make(axis, MCPT_BUS_AXIS_INTERFACE, "MoveBy", g_variant_new("(iu)", distance, speed));
}
Call run(int axis, int32_t speed)
{
    return make(axis, MCPT_BUS_AXIS_INTERFACE, "Run", g_variant_new("(i)", speed));
}
Call stop(int axis)
{
    return make(axis, MCPT_BUS_AXIS_INTERFACE, "Stop", nullptr);
}
Call set_power_modes(int axis, uint32_t modes)
{
    return make(axis, MCPT_BUS_AXIS_INTERFACE, "SetPowerModes", g_variant_new("(u)", modes));
}
Call poll(int axis)
{
    return make(axis, MCPT_BUS_AXIS_INTERFACE, "Poll", nullptr);
}
Call read_register(int object, uint8_t address)
{
    return make(object, MCPT_BUS_REGISTERS_INTERFACE, "ReadRegister", g_variant_new("(y)", address));
}
Call write_register(int object, uint8_t address, uint32_t value)
{
    return make(object, MCPT_BUS_REGISTERS_INTERFACE, "WriteRegister", g_variant_new("(yu)", address, value));
}
// The variant holds its own copy of the name, so the string may go before the call is sent.
Call save_preset(const std::string &name)
{
    return make(MANAGER, MCPT_BUS_PRESETS_INTERFACE, "SavePreset", g_variant_new("(s)", name.c_str()));
}
Call save_preset_at(const std::string &name, Pose pose)
{
    return make(MANAGER, MCPT_BUS_PRESETS_INTERFACE, "SavePresetAt",
                g_variant_new("(sii)", name.c_str(), pose.pan, pose.tilt));
}
Call goto_preset(const std::string &name, uint32_t speed)
{
    return make(MANAGER, MCPT_BUS_PRESETS_INTERFACE, "GotoPreset", g_variant_new("(su)", name.c_str(), speed));
}
Call remove_preset(const std::string &name)
{
    return make(MANAGER, MCPT_BUS_PRESETS_INTERFACE, "RemovePreset", g_variant_new("(s)", name.c_str()));
}
}  // namespace calls

// The generated proxies keep the properties; their own signal handling is off (the signals are
// read off the connection by their types, so that a service of an older revision is understood).
struct HeadClient::Proxies {
    McptBusManager *manager = nullptr;
    McptBusAxis *axes[AXES] = {nullptr, nullptr};
    McptBusPresets *presets = nullptr;

    // Gives the four proxies one index, so that open(), drop() and present() can loop over them.
    // Null is passed on, since an open() that failed leaves the later ones unset.
    GDBusProxy *all(int i) const
    {
        gpointer p[] = {manager, axes[PAN], axes[TILT], presets};
        return p[i] != nullptr ? G_DBUS_PROXY(p[i]) : nullptr;
    }
    static constexpr int COUNT = 4;
    ~Proxies()
    {
        g_clear_object(&manager);
        for (McptBusAxis *&a : axes)
            g_clear_object(&a);
        g_clear_object(&presets);
    }
};

namespace {
// Carries the callback through GIO's untyped pointer: call() allocates it and finish() deletes it.
struct Pending {
    CallDone done;
};

// Uses nothing of the HeadClient, so a reply may still arrive after that is gone; what done refers
// to must live as long. CallResult::of() takes over the reply or the error.
void finish(GObject *source, GAsyncResult *res, gpointer data)
{
    auto *p = static_cast<Pending *>(data);
    GError *e = nullptr;
    GVariant *reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &e);
    p->done(CallResult::of(reply, e));
    delete p;
}

bool has_owner(GDBusProxy *proxy)
{
    if (proxy == nullptr)
        return false;
    g_autofree gchar *owner = g_dbus_proxy_get_name_owner(proxy);
    return owner != nullptr;
}

std::string string_property(GDBusProxy *proxy, const char *name)
{
    // Read by name: a service of an earlier revision may lack the property.
    g_autoptr(GVariant) v = g_dbus_proxy_get_cached_property(proxy, name);
    // The text is copied into the returned string before v is released. A property of another type
    // counts as missing.
    return v != nullptr && g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ? g_variant_get_string(v, nullptr) : "";
}

// A missing property gives 0, which longest_distance() for one takes to mean that no limit is
// known.
uint32_t uint_property(GDBusProxy *proxy, const char *name)
{
    g_autoptr(GVariant) v = g_dbus_proxy_get_cached_property(proxy, name);
    return v != nullptr && g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(v) : 0;
}

uint64_t uint64_property(GDBusProxy *proxy, const char *name)
{
    g_autoptr(GVariant) v = g_dbus_proxy_get_cached_property(proxy, name);
    return v != nullptr && g_variant_is_of_type(v, G_VARIANT_TYPE_UINT64) ? g_variant_get_uint64(v) : 0;
}
}  // namespace

// Only stores where the bus is; open() makes the connection, and makes it anew after a loss.
HeadClient::HeadClient(McptBusKind kind, std::string address) : kind_(kind), address_(std::move(address))
{
    (void)MCPT_BUS_ERROR;
}

// Uses the caller's connection and holds a reference to it. It is neither reopened nor watched for
// closing, and a failed start() is not tried again.
HeadClient::HeadClient(GDBusConnection *connection) : own_bus_(false), bus_(G_DBUS_CONNECTION(g_object_ref(connection)))
{
    (void)MCPT_BUS_ERROR;
}

// The timer goes first because its callback uses this object; bus_ goes last because drop() still
// unsubscribes on it.
HeadClient::~HeadClient()
{
    if (retry_ != 0)
        g_source_remove(retry_);
    drop();
    g_clear_object(&bus_);
}

// False is not final when the client opens its own connection: on_retry() tries again each second.
// True means that the bus is being followed, not that the service is there; events.presence tells
// that.
bool HeadClient::start(std::string *error)
{
    if (open(error))
        return true;
    if (own_bus_ && retry_ == 0)
        retry_ = g_timeout_add_seconds(1, on_retry, this);
    return false;
}

bool HeadClient::open(std::string *error)
{
    if (own_bus_) {
        g_clear_object(&bus_);
        bus_ = mcpt_bus_open(kind_, address_, error);
        if (bus_ == nullptr)
            return false;
        g_signal_connect(bus_, "closed", G_CALLBACK(on_closed), this);
    }
    g_autoptr(GError) e = nullptr;
    const auto flags =
        static_cast<GDBusProxyFlags>(G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START | G_DBUS_PROXY_FLAGS_DO_NOT_CONNECT_SIGNALS);
    // Stored before it is filled, so that drop() can clean up when one of the proxies cannot be
    // made.
    proxies_ = new Proxies;
    proxies_->manager = mcpt_bus_manager_proxy_new_sync(bus_, flags, MCPT_BUS_NAME, MCPT_BUS_MANAGER_PATH, nullptr, &e);
    for (int a = 0; a < AXES && e == nullptr; ++a)
        proxies_->axes[a] =
            mcpt_bus_axis_proxy_new_sync(bus_, flags, MCPT_BUS_NAME, mcpt_bus_axis_path(a), nullptr, &e);
    if (e == nullptr)
        proxies_->presets =
            mcpt_bus_presets_proxy_new_sync(bus_, flags, MCPT_BUS_NAME, MCPT_BUS_MANAGER_PATH, nullptr, &e);
    if (e != nullptr) {
        *error = e->message;
        drop();
        return false;
    }
    for (int i = 0; i < Proxies::COUNT; ++i) {
        g_signal_connect(proxies_->all(i), "g-properties-changed", G_CALLBACK(on_properties), this);
        // A proxy whose name gains an owner has fetched that object's properties before it says so.
        g_signal_connect(proxies_->all(i), "notify::g-name-owner", G_CALLBACK(on_owner), this);
    }
    // No interface, member or path is given, so each signal of the service arrives here and
    // on_signal() sorts them.
    subscription_ = g_dbus_connection_signal_subscribe(bus_, MCPT_BUS_NAME, nullptr, nullptr, nullptr, nullptr,
                                                       G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
    g_debug("Following %s on the bus; the service is %s", MCPT_BUS_NAME, present() ? "there" : "not there yet");
    // The service may have been there already, in which case no change of owner follows; this call
    // reports it.
    owner_changed();
    return true;
}

// Undoes open(), complete or not, and may be called again. bus_ itself stays: the destructor or
// the next open() releases it.
void HeadClient::drop()
{
    if (subscription_ != 0)
        g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    subscription_ = 0;
    // The delete only drops our references, so the handlers are taken off first in case a proxy
    // lives on.
    if (proxies_ != nullptr)
        for (int i = 0; i < Proxies::COUNT; ++i)
            if (proxies_->all(i) != nullptr)
                g_signal_handlers_disconnect_by_data(proxies_->all(i), this);
    delete proxies_;
    proxies_ = nullptr;
    if (own_bus_ && bus_ != nullptr)
        g_signal_handlers_disconnect_by_data(bus_, this);
}

// The four proxies learn of the owner one by one, and the state counts as readable only once all
// of them have it.
bool HeadClient::present() const
{
    if (proxies_ == nullptr)
        return false;
    for (int i = 0; i < Proxies::COUNT; ++i)
        if (!has_owner(proxies_->all(i)))
            return false;
    return true;
}

void HeadClient::owner_changed()
{
    // Reached from each proxy, but only a change of the whole is reported: the fourth to gain an
    // owner announces the service, the first to lose it announces its departure.
    const bool now = present();
    if (now == was_present_)
        return;
    was_present_ = now;
    g_debug("The head service %s", now ? "is on the bus with its properties" : "left the bus");
    // The messages belong to the service that left; a new one starts without them.
    if (!now)
        for (std::string &f : failure_)
            f.clear();
    if (events.presence)
        events.presence(now);
}

ManagerState HeadClient::manager() const
{
    ManagerState m;
    if (!present())
        return m;
    m.homing = mcpt_bus_manager_get_homing(proxies_->manager) != FALSE;
    GDBusProxy *p = G_DBUS_PROXY(proxies_->manager);
    m.key_file = string_property(p, "KeyFile");
    m.simulated_head = string_property(p, "SimulatedHead");
    m.publish_interval_ms = uint_property(p, "PublishIntervalMs");
    return m;
}

AxisState HeadClient::axis(int a) const
{
    return axis_state(a, true);
}

// With everything false only the geometry is filled in. An index out of range or an absent service
// gives a default AxisState.
AxisState HeadClient::axis_state(int a, bool everything) const
{
    AxisState s;
    if (a < 0 || a >= AXES || !present())
        return s;
    McptBusAxis *p = proxies_->axes[a];
    GDBusProxy *proxy = G_DBUS_PROXY(p);
    AxisGeometry &g = s.geometry;
    g.rotation_steps = mcpt_bus_axis_get_rotation_steps(p);
    g.min_position = mcpt_bus_axis_get_min_position(p);
    g.max_position = mcpt_bus_axis_get_max_position(p);
    g.ends_joined = mcpt_bus_axis_get_ends_joined(p) != FALSE;
    g.max_speed = mcpt_bus_axis_get_max_speed(p);
    g.default_speed = uint_property(proxy, "DefaultSpeed");
    g.max_distance = uint_property(proxy, "MaxDistance");
    if (!everything)
        return s;
    s.position = mcpt_bus_axis_get_position(p);
    s.set_up = mcpt_bus_axis_get_set_up(p) != FALSE;
    s.homed = mcpt_bus_axis_get_homed(p) != FALSE;
    s.moving = mcpt_bus_axis_get_moving(p) != FALSE;
    s.status = string_property(proxy, "Status");
    s.failed = s.status != mcpt_bus_status_word(false);  // failed, or unreachable
    // failure_ is filled by the Failed signal and not cleared when the axis recovers, so it is
    // shown only while the status is bad.
    s.failure = s.failed ? failure_[a] : "";
    s.homing_phase = string_property(proxy, "HomingPhase");
    s.move_id = uint64_property(proxy, "MoveId");
    s.power_modes = mcpt_bus_axis_get_power_modes(p);
    s.speed_compensation = uint_property(proxy, "SpeedCompensation");
    s.sensor_width = uint_property(proxy, "SensorWidth");
    return s;
}

// The caller owns the returned reference and must release it. Null means that the service is
// absent or the property is not known.
GVariant *HeadClient::configuration() const
{
    if (!present())
        return nullptr;
    GVariant *v = mcpt_bus_manager_get_configuration(proxies_->manager);
    return v != nullptr ? g_variant_ref(v) : nullptr;
}

std::map<std::string, Pose> HeadClient::presets() const
{
    std::map<std::string, Pose> out;
    if (!present())
        return out;
    g_autoptr(GVariant) all = g_dbus_proxy_get_cached_property(G_DBUS_PROXY(proxies_->presets), "Presets");
    if (all == nullptr || !g_variant_is_of_type(all, G_VARIANT_TYPE("a{s(ii)}")))
        return out;
    GVariantIter it;
    g_variant_iter_init(&it, all);
    const gchar *name = nullptr;
    gint pan = 0, tilt = 0;
    // name points into all, which must stay alive during the loop; the map's key is a copy. The
    // type check above is what makes this format valid.
    while (g_variant_iter_next(&it, "{&s(ii)}", &name, &pan, &tilt))
        out[name] = Pose{pan, tilt};
    return out;
}

size_t HeadClient::max_presets() const
{
    // 0 covers both an absent service and one that gives no limit; either way the constant is
    // used.
    const guint max = present() ? mcpt_bus_presets_get_max_presets(proxies_->presets) : 0;
    return max != 0 ? max : MCPT_MAX_PRESETS;
}

const char *HeadClient::path_of(int object) const
{
    return object == MANAGER ? MCPT_BUS_MANAGER_PATH : mcpt_bus_axis_path(object);
}

int HeadClient::timeout_of(const Call &c) const
{
    return c.timeout_ms >= 0 ? c.timeout_ms : timeout_ms_;
}

// Without the service done runs before call() returns, otherwise later from the main loop. Callers
// must cope with both orders.
void HeadClient::call(Call c, CallDone done)
{
    if (!present()) {
        // The variant is still floating and no call will take it over, so it is sunk and released
        // here.
        if (c.args != nullptr)
            g_variant_unref(g_variant_ref_sink(c.args));
        g_debug("%s not sent: the head service is not on the bus", c.method);
        done(CallResult::absent());
        return;
    }
    // Called on the connection rather than through a proxy, whose interface description would
    // refuse a reply that carries more than it knows of.
    g_dbus_connection_call(bus_, MCPT_BUS_NAME, path_of(c.object), c.interface, c.method, c.args, nullptr,
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_of(c), nullptr, finish,
                           new Pending{std::move(done)});
}

// Blocks until the reply or the timeout. It tests the connection and not present(), so the proxies
// need not be complete; a service missing from the bus comes back as an error that
// CallResult::of() turns into CALL_ABSENT.
CallResult HeadClient::call_sync(Call c)
{
    if (bus_ == nullptr || g_dbus_connection_is_closed(bus_)) {
        if (c.args != nullptr)
            g_variant_unref(g_variant_ref_sink(c.args));
        return CallResult::absent();
    }
    GError *e = nullptr;
    GVariant *reply = g_dbus_connection_call_sync(bus_, MCPT_BUS_NAME, path_of(c.object), c.interface, c.method, c.args,
                                                  nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_of(c), nullptr, &e);
    return CallResult::of(reply, e);
}

void HeadClient::on_signal(GDBusConnection *, const gchar *, const gchar *path, const gchar *, const gchar *signal,
                           GVariant *args, gpointer data)
{
    auto *self = static_cast<HeadClient *>(data);
    // A path that is neither axis counts as the manager's; the tests of name and type below keep
    // out what does not belong.
    const int axis = std::strcmp(path, mcpt_bus_axis_path(PAN)) == 0    ? PAN
                     : std::strcmp(path, mcpt_bus_axis_path(TILT)) == 0 ? TILT
                                                                        : MANAGER;
    const Events &ev = self->events;
    if (axis != MANAGER && std::strcmp(signal, "MoveFinished") == 0) {
        // For the older form of the signal the id stays 0 and the result stays empty, as its
        // status is skipped.
        guint64 id = 0;
        gint position = 0;
        const gchar *result = "";
        // A service of the interface's first revision names no move: (position, status).
        if (g_variant_is_of_type(args, G_VARIANT_TYPE("(tis)")))
            g_variant_get(args, "(ti&s)", &id, &position, &result);
        else if (g_variant_is_of_type(args, G_VARIANT_TYPE("(is)")))
            g_variant_get(args, "(i&s)", &position, nullptr);
        else
            return;
        g_debug("MoveFinished on %s: move %" G_GUINT64_FORMAT " at %d, %s", mcpt_bus_axis_word(axis), id, position,
                result);
        if (ev.move_finished)
            ev.move_finished(axis, id, position, result);
    } else if (axis != MANAGER && std::strcmp(signal, "Failed") == 0 &&
               g_variant_is_of_type(args, G_VARIANT_TYPE("(s)"))) {
        const gchar *message = nullptr;
        g_variant_get(args, "(&s)", &message);
        // Stored before the event, so that a handler that calls axis() can already find the
        // message.
        self->failure_[axis] = message;
        if (ev.failed)
            ev.failed(axis, message);
    } else if (axis == MANAGER && std::strcmp(signal, "HomingFinished") == 0 &&
               g_variant_is_of_type(args, G_VARIANT_TYPE("(bss)"))) {
        // A gboolean and not a bool, because g_variant_get writes a whole int here.
        gboolean success = FALSE;
        const gchar *error = nullptr, *message = nullptr;
        g_variant_get(args, "(b&s&s)", &success, &error, &message);
        if (ev.homing_finished)
            ev.homing_finished(success != FALSE, error, message);
    }
}

void HeadClient::on_owner(GObject *, GParamSpec *, gpointer data)
{
    static_cast<HeadClient *>(data)->owner_changed();
}

void HeadClient::on_properties(GDBusProxy *proxy, GVariant *, GStrv, gpointer data)
{
    auto *self = static_cast<HeadClient *>(data);
    // While the proxies are still gaining their owner, changes are passed over; the presence event
    // comes once all are complete.
    if (!self->events.changed || !self->present())
        return;
    // Stays MANAGER for the presets proxy too.
    int object = MANAGER;
    for (int a = 0; a < AXES; ++a)
        if (proxy == G_DBUS_PROXY(self->proxies_->axes[a]))
            object = a;
    self->events.changed(object);
}

void HeadClient::on_closed(GDBusConnection *, gboolean, GError *, gpointer data)
{
    auto *self = static_cast<HeadClient *>(data);
    syslog(LOG_WARNING, "The message bus connection closed; connecting again");
    // With the proxies gone present() is false, so owner_changed() announces the loss. The closed
    // bus_ is kept until open() replaces it, and call_sync() meanwhile answers that the service is
    // absent.
    self->drop();
    self->owner_changed();
    if (self->retry_ == 0)
        self->retry_ = g_timeout_add_seconds(1, on_retry, self);
}

gboolean HeadClient::on_retry(gpointer data)
{
    auto *self = static_cast<HeadClient *>(data);
    std::string error;
    if (!self->open(&error)) {
        g_debug("The message bus is still not reachable: %s", error.c_str());
        return G_SOURCE_CONTINUE;
    }
    syslog(LOG_INFO, "Connected to the message bus again");
    // Returning G_SOURCE_REMOVE ends the timer. The id is cleared so that the destructor does not
    // remove it again and on_closed() can start a new one.
    self->retry_ = 0;
    return G_SOURCE_REMOVE;
}

}  // namespace mcpt_client
