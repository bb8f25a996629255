#include "head_link.h"

#include <json-glib/json-glib.h>
#include <syslog.h>

#include <cstring>

#include "bus_connection.h"
#include "bus_names.h"
#include "mcpt-bus-generated.h"

namespace web {

namespace {

struct Pending {
    CallDone done;
};

void finish(GObject *source, GAsyncResult *res, gpointer data)
{
    auto *p = static_cast<Pending *>(data);
    GError *e = nullptr;
    CallResult r;
    r.reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &e);
    if (e != nullptr) {
        gchar *remote = g_dbus_error_get_remote_error(e);
        r.error = remote != nullptr ? remote : "org.freedesktop.DBus.Error.Disconnected";
        g_free(remote);
        g_dbus_error_strip_remote_error(e);
        r.message = e->message;
        g_clear_error(&e);
    }
    p->done(r);
    if (r.reply != nullptr)
        g_variant_unref(r.reply);
    delete p;
}

std::string to_text(JsonBuilder *b)
{
    JsonNode *root = json_builder_get_root(b);
    gchar *text = json_to_string(root, FALSE);
    std::string s = text;
    g_free(text);
    json_node_unref(root);
    return s;
}
}  // namespace

struct HeadLink::Impl {
    HeadLink *owner = nullptr;
    BusKind kind = BusKind::system;
    std::string address;
    GDBusConnection *bus = nullptr;
    McptBusManager *manager = nullptr;
    McptBusAxis *axes[2] = {nullptr, nullptr};
    McptBusPresets *presets = nullptr;
    guint signals = 0;
    guint retry = 0;
    guint changed_idle = 0;

    bool connect(std::string *error)
    {
        bus = mcpt_bus_open(kind, address, error);
        if (bus == nullptr)
            return false;
        GError *e = nullptr;
        g_signal_connect(bus, "closed", G_CALLBACK(on_closed), this);
        auto flags = static_cast<GDBusProxyFlags>(G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START |
                                                  G_DBUS_PROXY_FLAGS_DO_NOT_CONNECT_SIGNALS);
        manager = mcpt_bus_manager_proxy_new_sync(bus, flags, MCPT_BUS_NAME, MCPT_BUS_MANAGER_PATH, nullptr, &e);
        for (int a : {PAN, TILT})
            if (e == nullptr)
                axes[a] = mcpt_bus_axis_proxy_new_sync(bus, flags, MCPT_BUS_NAME, mcpt_bus_axis_path(a), nullptr, &e);
        if (e == nullptr)
            presets = mcpt_bus_presets_proxy_new_sync(bus, flags, MCPT_BUS_NAME, MCPT_BUS_MANAGER_PATH, nullptr, &e);
        if (e != nullptr) {
            *error = e->message;
            g_clear_error(&e);
            drop();
            return false;
        }
        gpointer proxies[] = {manager, axes[PAN], axes[TILT], presets};
        for (gpointer p : proxies) {
            g_signal_connect(p, "g-properties-changed", G_CALLBACK(on_properties), this);
            g_signal_connect(p, "notify::g-name-owner", G_CALLBACK(on_owner), this);
        }
        signals = g_dbus_connection_signal_subscribe(bus, MCPT_BUS_NAME, nullptr, nullptr, nullptr, nullptr,
                                                     G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
        return true;
    }

    void drop()
    {
        if (signals != 0)
            g_dbus_connection_signal_unsubscribe(bus, signals);
        signals = 0;
        gpointer proxies[] = {manager, axes[PAN], axes[TILT], presets};
        for (gpointer p : proxies)
            if (p != nullptr)
                g_signal_handlers_disconnect_by_data(p, this);
        for (McptBusAxis *&a : axes)
            g_clear_object(&a);
        g_clear_object(&manager);
        g_clear_object(&presets);
        if (bus != nullptr)
            g_signal_handlers_disconnect_by_data(bus, this);
        g_clear_object(&bus);
    }

    void changed()
    {
        if (changed_idle == 0)
            changed_idle = g_idle_add(on_changed_idle, this);
    }
    static gboolean on_changed_idle(gpointer data)
    {
        auto *self = static_cast<Impl *>(data);
        self->changed_idle = 0;
        if (self->owner->on_state_changed)
            self->owner->on_state_changed();
        return G_SOURCE_REMOVE;
    }
    static void on_properties(GDBusProxy *, GVariant *, GStrv, gpointer data) { static_cast<Impl *>(data)->changed(); }
    static void on_owner(GObject *, GParamSpec *, gpointer data) { static_cast<Impl *>(data)->changed(); }

    // The service's signals, as events for the pages.
    static void on_signal(GDBusConnection *, const gchar *, const gchar *path, const gchar *, const gchar *signal,
                          GVariant *args, gpointer data)
    {
        auto *self = static_cast<Impl *>(data);
        JsonBuilder *b = json_builder_new();
        json_builder_begin_object(b);
        json_builder_set_member_name(b, "type");
        json_builder_add_string_value(b, signal);
        const int axis = std::strcmp(path, mcpt_bus_axis_path(PAN)) == 0   ? PAN
                         : std::strcmp(path, mcpt_bus_axis_path(TILT)) == 0 ? TILT
                                                                            : -1;
        if (axis >= 0) {
            json_builder_set_member_name(b, "axis");
            json_builder_add_string_value(b, mcpt_bus_axis_word(axis));
        }
        bool known = true;
        if (std::strcmp(signal, "MoveFinished") == 0 && g_variant_is_of_type(args, G_VARIANT_TYPE("(tis)"))) {
            guint64 id = 0;
            gint position = 0;
            const gchar *result = nullptr;
            g_variant_get(args, "(ti&s)", &id, &position, &result);
            json_builder_set_member_name(b, "id");
            json_builder_add_int_value(b, static_cast<gint64>(id));
            json_builder_set_member_name(b, "position");
            json_builder_add_int_value(b, position);
            json_builder_set_member_name(b, "result");
            json_builder_add_string_value(b, result);
        } else if (std::strcmp(signal, "Failed") == 0 && g_variant_is_of_type(args, G_VARIANT_TYPE("(s)"))) {
            const gchar *message = nullptr;
            g_variant_get(args, "(&s)", &message);
            json_builder_set_member_name(b, "message");
            json_builder_add_string_value(b, message);
        } else if (std::strcmp(signal, "HomingFinished") == 0 && g_variant_is_of_type(args, G_VARIANT_TYPE("(bss)"))) {
            gboolean success = FALSE;
            const gchar *error = nullptr, *message = nullptr;
            g_variant_get(args, "(b&s&s)", &success, &error, &message);
            json_builder_set_member_name(b, "success");
            json_builder_add_boolean_value(b, success);
            json_builder_set_member_name(b, "error");
            json_builder_add_string_value(b, error);
            json_builder_set_member_name(b, "message");
            json_builder_add_string_value(b, message);
        } else {
            known = false;  // PropertiesChanged and the object manager's signals come through the proxies
        }
        json_builder_end_object(b);
        const std::string text = to_text(b);
        g_object_unref(b);
        if (known && self->owner->on_event)
            self->owner->on_event(text);
    }

    static void on_closed(GDBusConnection *, gboolean, GError *, gpointer data)
    {
        auto *self = static_cast<Impl *>(data);
        syslog(LOG_WARNING, "The message bus connection closed; connecting again");
        self->drop();
        self->changed();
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
        self->changed();
        return G_SOURCE_REMOVE;
    }

    void add_presets(JsonBuilder *b) const
    {
        json_builder_begin_object(b);
        GVariant *all = presets != nullptr ? mcpt_bus_presets_get_presets(presets) : nullptr;
        if (all != nullptr && g_variant_is_of_type(all, G_VARIANT_TYPE("a{s(ii)}"))) {
            GVariantIter it;
            g_variant_iter_init(&it, all);
            const gchar *name = nullptr;
            gint pan = 0, tilt = 0;
            while (g_variant_iter_next(&it, "{&s(ii)}", &name, &pan, &tilt)) {
                json_builder_set_member_name(b, name);
                json_builder_begin_object(b);
                json_builder_set_member_name(b, "pan");
                json_builder_add_int_value(b, pan);
                json_builder_set_member_name(b, "tilt");
                json_builder_add_int_value(b, tilt);
                json_builder_end_object(b);
            }
        }
        json_builder_end_object(b);
    }
};

HeadLink::HeadLink(BusKind kind, std::string address) : impl_(new Impl)
{
    impl_->owner = this;
    impl_->kind = kind;
    impl_->address = std::move(address);
}

HeadLink::~HeadLink()
{
    if (impl_->retry != 0)
        g_source_remove(impl_->retry);
    if (impl_->changed_idle != 0)
        g_source_remove(impl_->changed_idle);
    impl_->drop();
    delete impl_;
}

bool HeadLink::start(std::string *error)
{
    if (impl_->connect(error))
        return true;
    impl_->retry = g_timeout_add_seconds(1, Impl::on_retry, impl_);
    return false;
}

bool HeadLink::available() const
{
    if (impl_->manager == nullptr)
        return false;
    gchar *owner = g_dbus_proxy_get_name_owner(G_DBUS_PROXY(impl_->manager));
    const bool there = owner != nullptr;
    g_free(owner);
    return there;
}

void HeadLink::geometry(AxisGeometry out[2]) const
{
    const bool there = available();
    for (int a : {PAN, TILT}) {
        out[a] = AxisGeometry{};
        McptBusAxis *p = impl_->axes[a];
        if (!there || p == nullptr)
            continue;
        out[a].rotation_steps = mcpt_bus_axis_get_rotation_steps(p);
        out[a].min_position = mcpt_bus_axis_get_min_position(p);
        out[a].max_position = mcpt_bus_axis_get_max_position(p);
        out[a].ends_joined = mcpt_bus_axis_get_ends_joined(p);
        out[a].max_speed = mcpt_bus_axis_get_max_speed(p);
        out[a].default_speed = mcpt_bus_axis_get_default_speed(p);
    }
}

std::string HeadLink::presets_json() const
{
    JsonBuilder *b = json_builder_new();
    impl_->add_presets(b);
    const std::string s = to_text(b);
    g_object_unref(b);
    return s;
}

std::string HeadLink::state_json() const
{
    const bool there = available();
    AxisGeometry g[2];
    geometry(g);
    JsonBuilder *b = json_builder_new();
    json_builder_begin_object(b);
    json_builder_set_member_name(b, "available");
    json_builder_add_boolean_value(b, there);
    json_builder_set_member_name(b, "homing");
    json_builder_add_boolean_value(b, there && mcpt_bus_manager_get_homing(impl_->manager));
    json_builder_set_member_name(b, "axes");
    json_builder_begin_object(b);
    for (int a : {PAN, TILT}) {
        McptBusAxis *p = impl_->axes[a];
        if (!there || p == nullptr)
            continue;
        auto add_int = [b](const char *name, gint64 v) {
            json_builder_set_member_name(b, name);
            json_builder_add_int_value(b, v);
        };
        auto add_bool = [b](const char *name, bool v) {
            json_builder_set_member_name(b, name);
            json_builder_add_boolean_value(b, v);
        };
        auto add_string = [b](const char *name, const char *v) {
            json_builder_set_member_name(b, name);
            json_builder_add_string_value(b, v != nullptr ? v : "");
        };
        json_builder_set_member_name(b, mcpt_bus_axis_word(a));
        json_builder_begin_object(b);
        const gint position = mcpt_bus_axis_get_position(p);
        add_int("position", position);
        json_builder_set_member_name(b, "degrees");
        json_builder_add_double_value(b, position_to_degrees(g[a], position));
        add_string("status", mcpt_bus_axis_get_status(p));
        add_bool("moving", mcpt_bus_axis_get_moving(p));
        add_bool("set_up", mcpt_bus_axis_get_set_up(p));
        add_bool("homed", mcpt_bus_axis_get_homed(p));
        add_string("homing_phase", mcpt_bus_axis_get_homing_phase(p));
        add_int("power_modes", mcpt_bus_axis_get_power_modes(p));
        add_int("rotation_steps", g[a].rotation_steps);
        add_int("min_position", g[a].min_position);
        add_int("max_position", g[a].max_position);
        add_bool("ends_joined", g[a].ends_joined);
        add_int("max_speed", g[a].max_speed);
        add_int("default_speed", g[a].default_speed);
        json_builder_end_object(b);
    }
    json_builder_end_object(b);
    json_builder_set_member_name(b, "presets");
    impl_->add_presets(b);
    json_builder_end_object(b);
    const std::string s = to_text(b);
    g_object_unref(b);
    return s;
}

void HeadLink::call(int axis, const char *interface, const char *method, GVariant *args, CallDone done)
{
    if (impl_->bus == nullptr || !available()) {
        if (args != nullptr)
            g_variant_unref(g_variant_ref_sink(args));
        CallResult r;
        r.error = "org.freedesktop.DBus.Error.ServiceUnknown";
        r.message = "The head service is not running";
        done(r);
        return;
    }
    const char *path = axis < 0 ? MCPT_BUS_MANAGER_PATH : mcpt_bus_axis_path(axis);
    g_dbus_connection_call(impl_->bus, MCPT_BUS_NAME, path, interface, method, args, nullptr,
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, 10000, nullptr, finish, new Pending{std::move(done)});
}

}  // namespace web
