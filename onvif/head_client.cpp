#include "head_client.h"

#include <syslog.h>

#include <cstring>
#include <functional>

#include "bus_connection.h"
#include "bus_names.h"
#include "mcpt-bus-generated.h"
#include "preset_names.h"

namespace onvif {

namespace {
// A method call's completion: the callback, and what to do with a successful reply first.
struct Pending {
    HeadDone done;
    std::function<void(GVariant *)> on_reply;
};

bool ends_with(const std::string &s, const char *suffix)
{
    size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

void finish(GObject *source, GAsyncResult *res, gpointer data)
{
    auto *p = static_cast<Pending *>(data);
    GError *e = nullptr;
    GVariant *v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &e);
    if (v != nullptr) {
        if (p->on_reply)
            p->on_reply(v);
        g_variant_unref(v);
    }
    HeadResult r = e != nullptr ? head_result_of(e) : HeadResult{};
    g_clear_error(&e);
    p->done(r);
    delete p;
}
}  // namespace

HeadResult head_result_of(const GError *error)
{
    gchar *remote = g_dbus_error_get_remote_error(error);
    std::string name = remote != nullptr ? remote : "";
    g_free(remote);
    GError *copy = g_error_copy(error);
    g_dbus_error_strip_remote_error(copy);
    std::string message = copy->message;
    g_error_free(copy);
    HeadResult r{HeadError::device, message};
    const bool connection_gone =
        error->domain == G_IO_ERROR && (error->code == G_IO_ERROR_CLOSED || error->code == G_IO_ERROR_CONNECTION_CLOSED);
    if (connection_gone || name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
        name == "org.freedesktop.DBus.Error.NameHasNoOwner" || name == "org.freedesktop.DBus.Error.NoReply" ||
        name == "org.freedesktop.DBus.Error.Disconnected" || name == "org.freedesktop.DBus.Error.UnknownObject")
        r.error = HeadError::gone;
    else if (ends_with(name, ".Error.Busy"))
        r.error = HeadError::homing;
    else if (ends_with(name, ".Error.NotHomed"))
        r.error = HeadError::not_homed;
    else if (ends_with(name, ".Error.NotSetUp"))
        r.error = HeadError::not_set_up;
    else if (name == "org.freedesktop.DBus.Error.InvalidArgs" || ends_with(name, ".Error.Invalid"))
        r.error = HeadError::invalid;
    return r;
}

struct HeadClient::Impl {
    HeadClient *owner = nullptr;
    BusKind kind = BusKind::system;
    std::string address;
    GDBusConnection *bus = nullptr;
    McptBusManager *manager = nullptr;
    McptBusAxis *axes[2] = {nullptr, nullptr};
    McptBusPresets *presets = nullptr;
    size_t max_presets = MCPT_MAX_PRESETS;  // the service's MaxPresets, once it was seen
    std::string failure[2];
    guint signals[2] = {0, 0};
    guint64 latest[2] = {0, 0};  // id of the latest move accepted here, 0 when the service names none
    guint retry = 0;

    bool connect(std::string *error)
    {
        bus = mcpt_bus_open(kind, address, error);
        if (bus == nullptr)
            return false;
        GError *e = nullptr;
        g_signal_connect(bus, "closed", G_CALLBACK(on_closed), this);
        // The proxies keep the properties. The axes' signals are read off the connection by their
        // own types instead, so that MoveFinished is understood with or without a move's id.
        auto flags = static_cast<GDBusProxyFlags>(G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START |
                                                  G_DBUS_PROXY_FLAGS_DO_NOT_CONNECT_SIGNALS);
        manager = mcpt_bus_manager_proxy_new_sync(bus, flags, MCPT_BUS_NAME, MCPT_BUS_MANAGER_PATH, nullptr, &e);
        for (int a : {PAN, TILT}) {
            if (e == nullptr)
                axes[a] = mcpt_bus_axis_proxy_new_sync(bus, flags, MCPT_BUS_NAME, mcpt_bus_axis_path(a), nullptr, &e);
            signals[a] = g_dbus_connection_signal_subscribe(bus, MCPT_BUS_NAME, MCPT_BUS_NAME ".Axis", nullptr,
                                                            mcpt_bus_axis_path(a), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                            on_axis_signal, this, nullptr);
        }
        if (e == nullptr)
            presets = mcpt_bus_presets_proxy_new_sync(bus, flags, MCPT_BUS_NAME, MCPT_BUS_MANAGER_PATH, nullptr, &e);
        if (e != nullptr) {
            *error = e->message;
            g_clear_error(&e);
            drop();
            return false;
        }
        // A proxy whose name gains an owner has fetched the service's properties before it says so.
        g_signal_connect(presets, "notify::g-name-owner", G_CALLBACK(on_owner), this);
        service_ready();
        return true;
    }

    // True when the presets' proxy follows a service on the bus (each proxy learns of an owner on
    // its own, once it has that object's properties).
    bool presets_there() const
    {
        if (presets == nullptr)
            return false;
        gchar *name = g_dbus_proxy_get_name_owner(G_DBUS_PROXY(presets));
        const bool there = name != nullptr;
        g_free(name);
        return there;
    }

    void service_ready()
    {
        if (!presets_there())
            return;
        guint max = mcpt_bus_presets_get_max_presets(presets);
        if (max != 0)
            max_presets = max;
        if (owner->on_service_ready)
            owner->on_service_ready();
    }

    static void on_owner(GObject *, GParamSpec *, gpointer data) { static_cast<Impl *>(data)->service_ready(); }

    void drop()
    {
        for (guint &id : signals) {
            if (id != 0)
                g_dbus_connection_signal_unsubscribe(bus, id);
            id = 0;
        }
        for (McptBusAxis *&a : axes)
            g_clear_object(&a);
        if (presets != nullptr)
            g_signal_handlers_disconnect_by_data(presets, this);
        g_clear_object(&presets);
        g_clear_object(&manager);
        if (bus != nullptr)
            g_signal_handlers_disconnect_by_data(bus, this);
        g_clear_object(&bus);
    }

    // MoveFinished, read from the message itself: (id, position, result) names the move that
    // ended, and only the end of the latest move accepted here counts; a service that names no move
    // ((position, status)) ends the axis's one move. Failed keeps its message for GetStatus.
    static void on_axis_signal(GDBusConnection *, const gchar *, const gchar *path, const gchar *, const gchar *signal,
                               GVariant *args, gpointer data)
    {
        auto *self = static_cast<Impl *>(data);
        const int axis = std::strcmp(path, mcpt_bus_axis_path(PAN)) == 0 ? PAN : TILT;
        if (std::strcmp(signal, "Failed") == 0 && g_variant_is_of_type(args, G_VARIANT_TYPE("(s)"))) {
            const gchar *message = nullptr;
            g_variant_get(args, "(&s)", &message);
            self->failure[axis] = message;
            return;
        }
        if (std::strcmp(signal, "MoveFinished") != 0)
            return;
        if (g_variant_is_of_type(args, G_VARIANT_TYPE("(tis)"))) {
            guint64 id = 0;
            g_variant_get_child(args, 0, "t", &id);
            if (self->latest[axis] != 0 && id != self->latest[axis])
                return;
        }
        if (self->owner->on_move_finished)
            self->owner->on_move_finished(axis);
    }

    static void on_closed(GDBusConnection *, gboolean, GError *, gpointer data)
    {
        auto *self = static_cast<Impl *>(data);
        syslog(LOG_WARNING, "The message bus connection closed; connecting again");
        self->drop();
        // Moves that were under way are no longer watched.
        for (int a : {PAN, TILT})
            if (self->owner->on_move_finished)
                self->owner->on_move_finished(a);
        if (self->retry == 0)
            self->retry = g_timeout_add_seconds(1, on_retry, self);
    }

    static gboolean on_retry(gpointer data)
    {
        auto *self = static_cast<Impl *>(data);
        std::string error;
        if (!self->connect(&error))
            return G_SOURCE_CONTINUE;
        syslog(LOG_INFO, "Connected to the message bus again");
        self->retry = 0;
        return G_SOURCE_REMOVE;
    }

    // Calls a move: the id in its reply becomes the axis's latest move.
    void move(int axis, const char *method, GVariant *args, HeadDone done)
    {
        call(axes[axis], method, args, std::move(done), 10000, [this, axis](GVariant *reply) {
            if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(t)")))
                g_variant_get(reply, "(t)", &latest[axis]);
        });
    }

    // GotoPreset: the ids in its reply become both axes' latest moves.
    void goto_preset(const std::string &name, uint32_t speed, HeadDone done)
    {
        call(presets, "GotoPreset", g_variant_new("(su)", name.c_str(), speed), std::move(done), 10000,
             [this](GVariant *reply) {
                 if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(tt)")))
                     g_variant_get(reply, "(tt)", &latest[PAN], &latest[TILT]);
             });
    }

    // Calls a method of a proxy's object; a missing proxy answers `gone` at once.
    void call(gpointer proxy, const char *method, GVariant *args, HeadDone done, int timeout_ms = 10000,
              std::function<void(GVariant *)> on_reply = nullptr)
    {
        if (proxy == nullptr || !owner->available()) {
            if (args != nullptr)
                g_variant_unref(g_variant_ref_sink(args));
            done(HeadResult{HeadError::gone, ""});
            return;
        }
        // Called on the connection rather than through the proxy, whose interface description
        // would refuse a reply that carries more than it knows of (a move's id).
        GDBusProxy *p = G_DBUS_PROXY(proxy);
        g_dbus_connection_call(bus, MCPT_BUS_NAME, g_dbus_proxy_get_object_path(p), g_dbus_proxy_get_interface_name(p),
                               method, args, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms, nullptr, finish,
                               new Pending{std::move(done), std::move(on_reply)});
    }
};

HeadClient::HeadClient(BusKind kind, std::string address) : impl_(new Impl)
{
    impl_->owner = this;
    impl_->kind = kind;
    impl_->address = std::move(address);
}

HeadClient::~HeadClient()
{
    if (impl_->retry != 0)
        g_source_remove(impl_->retry);
    impl_->drop();
    delete impl_;
}

bool HeadClient::start(std::string *error)
{
    if (impl_->connect(error))
        return true;
    impl_->retry = g_timeout_add_seconds(1, Impl::on_retry, impl_);
    return false;
}

bool HeadClient::available() const
{
    if (impl_->manager == nullptr)
        return false;
    gchar *owner = g_dbus_proxy_get_name_owner(G_DBUS_PROXY(impl_->manager));
    bool there = owner != nullptr;
    g_free(owner);
    return there;
}

bool HeadClient::homing() const { return impl_->manager != nullptr && mcpt_bus_manager_get_homing(impl_->manager); }

AxisState HeadClient::axis(int a) const
{
    AxisState s;
    McptBusAxis *p = impl_->axes[a];
    if (p == nullptr || !available())
        return s;
    s.geometry.rotation_steps = mcpt_bus_axis_get_rotation_steps(p);
    s.geometry.min_position = mcpt_bus_axis_get_min_position(p);
    s.geometry.max_position = mcpt_bus_axis_get_max_position(p);
    s.geometry.ends_joined = mcpt_bus_axis_get_ends_joined(p);
    s.geometry.max_speed = mcpt_bus_axis_get_max_speed(p);
    s.geometry.default_speed = mcpt_bus_axis_get_default_speed(p);
    s.position = mcpt_bus_axis_get_position(p);
    s.set_up = mcpt_bus_axis_get_set_up(p);
    s.homed = mcpt_bus_axis_get_homed(p);
    const gchar *status = mcpt_bus_axis_get_status(p);
    s.failed = status != nullptr && std::strcmp(status, mcpt_bus_status_word(true)) == 0;
    s.moving = mcpt_bus_axis_get_moving(p);
    s.failure = s.failed ? impl_->failure[a] : "";
    // Read by name: a service of the interface's first revision has no such property.
    GVariant *phase = g_dbus_proxy_get_cached_property(G_DBUS_PROXY(p), "HomingPhase");
    if (phase != nullptr && g_variant_is_of_type(phase, G_VARIANT_TYPE_STRING))
        s.homing_phase = g_variant_get_string(phase, nullptr);
    if (phase != nullptr)
        g_variant_unref(phase);
    return s;
}

void HeadClient::move_to(int a, int32_t position, uint32_t speed, HeadDone done)
{
    impl_->move(a, "MoveTo", g_variant_new("(ius)", position, speed, "short"), std::move(done));
}

void HeadClient::move_by(int a, int32_t distance, uint32_t speed, HeadDone done)
{
    impl_->move(a, "MoveBy", g_variant_new("(iu)", distance, speed), std::move(done));
}

void HeadClient::run(int a, int32_t speed, HeadDone done)
{
    impl_->move(a, "Run", g_variant_new("(i)", speed), std::move(done));
}

void HeadClient::stop(int a, HeadDone done) { impl_->call(impl_->axes[a], "Stop", nullptr, std::move(done)); }

void HeadClient::home(HeadDone done)
{
    // The service answers once homing has started (or, in its first form, once it has ended: the
    // call may take as long as homing does).
    impl_->call(impl_->manager, "Home", nullptr, std::move(done), G_MAXINT);
}

std::map<std::string, Pose> HeadClient::presets() const
{
    std::map<std::string, Pose> out;
    if (!impl_->presets_there())
        return out;
    GVariant *all = g_dbus_proxy_get_cached_property(G_DBUS_PROXY(impl_->presets), "Presets");
    if (all == nullptr)
        return out;
    if (g_variant_is_of_type(all, G_VARIANT_TYPE("a{s(ii)}"))) {
        GVariantIter it;
        g_variant_iter_init(&it, all);
        const gchar *name = nullptr;
        gint pan = 0, tilt = 0;
        while (g_variant_iter_next(&it, "{&s(ii)}", &name, &pan, &tilt))
            out[name] = Pose{pan, tilt};
    }
    g_variant_unref(all);
    return out;
}

size_t HeadClient::max_presets() const { return impl_->max_presets; }

void HeadClient::save_preset(const std::string &name, HeadDone done)
{
    impl_->call(impl_->presets, "SavePreset", g_variant_new("(s)", name.c_str()), std::move(done));
}

void HeadClient::save_preset_at(const std::string &name, Pose pose, HeadDone done)
{
    impl_->call(impl_->presets, "SavePresetAt", g_variant_new("(sii)", name.c_str(), pose.pan, pose.tilt),
                std::move(done));
}

void HeadClient::goto_preset(const std::string &name, uint32_t speed, HeadDone done)
{
    impl_->goto_preset(name, speed, std::move(done));
}

void HeadClient::remove_preset(const std::string &name, HeadDone done)
{
    impl_->call(impl_->presets, "RemovePreset", g_variant_new("(s)", name.c_str()), std::move(done));
}

}  // namespace onvif
