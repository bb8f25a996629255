#include "head_state.h"

#include <syslog.h>

#include <mutex>

#include "bus_names.h"
#include "mcpt-bus-generated.h"

namespace camera {

namespace {
constexpr int PAN = 0, TILT = 1;
}

struct HeadState::Impl {
    McptBusKind kind;
    std::string address;
    GDBusConnection *bus = nullptr;
    McptBusAxis *axes[2] = {nullptr, nullptr};
    bool polling[2] = {false, false};
    guint retry = 0;
    mutable std::mutex lock;
    HeadView state;

    bool connect(std::string *error)
    {
        bus = mcpt_bus_open(kind, address, error);
        if (bus == nullptr)
            return false;
        g_signal_connect(bus, "closed", G_CALLBACK(on_closed), this);
        auto flags = static_cast<GDBusProxyFlags>(G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START |
                                                  G_DBUS_PROXY_FLAGS_DO_NOT_CONNECT_SIGNALS);
        GError *e = nullptr;
        for (int a : {PAN, TILT})
            if (e == nullptr)
                axes[a] = mcpt_bus_axis_proxy_new_sync(bus, flags, MCPT_BUS_NAME, mcpt_bus_axis_path(a), nullptr, &e);
        if (e != nullptr) {
            *error = e->message;
            g_clear_error(&e);
            drop();
            return false;
        }
        for (McptBusAxis *p : axes) {
            g_signal_connect(p, "g-properties-changed", G_CALLBACK(on_changed), this);
            g_signal_connect(p, "notify::g-name-owner", G_CALLBACK(on_owner), this);
        }
        refresh();
        return true;
    }

    void drop()
    {
        for (McptBusAxis *&a : axes) {
            if (a != nullptr)
                g_signal_handlers_disconnect_by_data(a, this);
            g_clear_object(&a);
        }
        if (bus != nullptr)
            g_signal_handlers_disconnect_by_data(bus, this);
        g_clear_object(&bus);
        refresh();
    }

    // The state from the proxies' properties.
    void refresh()
    {
        HeadView v;
        v.present = true;
        for (int a : {PAN, TILT}) {
            gchar *owner = axes[a] != nullptr ? g_dbus_proxy_get_name_owner(G_DBUS_PROXY(axes[a])) : nullptr;
            v.present = v.present && owner != nullptr;
            g_free(owner);
            if (axes[a] == nullptr)
                continue;
            v.position[a] = mcpt_bus_axis_get_position(axes[a]);
            v.rotation_steps[a] = mcpt_bus_axis_get_rotation_steps(axes[a]);
            v.moving[a] = mcpt_bus_axis_get_moving(axes[a]) != FALSE;
            v.present = v.present && v.rotation_steps[a] > 0;
        }
        std::lock_guard<std::mutex> hold(lock);
        if (v.present != state.present)
            syslog(v.present ? LOG_INFO : LOG_WARNING, v.present ? "The head service is here; the picture follows the head"
                                                                 : "The head service is away; frames are marked \"no head\"");
        state = v;
    }

    static void on_changed(GDBusProxy *, GVariant *, GStrv, gpointer data) { static_cast<Impl *>(data)->refresh(); }
    static void on_owner(GObject *, GParamSpec *, gpointer data) { static_cast<Impl *>(data)->refresh(); }

    static void on_closed(GDBusConnection *, gboolean, GError *, gpointer data)
    {
        auto *self = static_cast<Impl *>(data);
        syslog(LOG_WARNING, "The message bus connection closed; connecting again");
        self->drop();
        if (self->retry == 0)
            self->retry = g_timeout_add_seconds(1, on_retry, self);
    }

    static gboolean on_retry(gpointer data)
    {
        auto *self = static_cast<Impl *>(data);
        std::string error;
        if (!self->connect(&error))
            return G_SOURCE_CONTINUE;
        self->retry = 0;
        return G_SOURCE_REMOVE;
    }

    struct Poll {
        Impl *self;
        int axis;
        McptBusAxis *proxy;
    };
    static void on_polled(GObject *source, GAsyncResult *res, gpointer data)
    {
        auto *p = static_cast<Poll *>(data);
        gint position = 0;
        gchar *status = nullptr;
        gboolean moving = FALSE;
        GError *e = nullptr;
        const bool ok = mcpt_bus_axis_call_poll_finish(MCPT_BUS_AXIS(source), &position, &status, &moving, res, &e) != FALSE;
        g_clear_error(&e);
        g_free(status);
        // The answer of a proxy that has gone since (a bus that closed) is of no use.
        if (p->self->axes[p->axis] == p->proxy) {
            p->self->polling[p->axis] = false;
            if (ok) {
                std::lock_guard<std::mutex> hold(p->self->lock);
                p->self->state.position[p->axis] = position;
            }
        }
        g_object_unref(p->proxy);
        delete p;
    }
};

HeadState::HeadState(McptBusKind kind, std::string address) : impl_(new Impl)
{
    impl_->kind = kind;
    impl_->address = std::move(address);
}

HeadState::~HeadState()
{
    if (impl_->retry != 0)
        g_source_remove(impl_->retry);
    impl_->drop();
    delete impl_;
}

bool HeadState::start(std::string *error)
{
    if (impl_->connect(error))
        return true;
    if (impl_->retry == 0)
        impl_->retry = g_timeout_add_seconds(1, Impl::on_retry, impl_);
    return false;
}

void HeadState::poll_moving()
{
    const HeadView v = view();
    for (int a : {PAN, TILT}) {
        if (!v.present || !v.moving[a] || impl_->polling[a] || impl_->axes[a] == nullptr)
            continue;
        impl_->polling[a] = true;
        auto *p = new Impl::Poll{impl_, a, MCPT_BUS_AXIS(g_object_ref(impl_->axes[a]))};
        mcpt_bus_axis_call_poll(impl_->axes[a], nullptr, Impl::on_polled, p);
    }
}

HeadView HeadState::view() const
{
    std::lock_guard<std::mutex> hold(impl_->lock);
    return impl_->state;
}

}  // namespace camera
