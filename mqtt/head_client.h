// The head service as the bridge sees it: follows io.wrenfall.PanTilt1 on the bus, keeps its axis
// proxies (gdbus-codegen's generated code), and reports what changes. Everything else in the bridge
// knows nothing of D-Bus.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <string>

#include "commands.h"
#include "messages.h"
#include "mcpt-bus-generated.h"

namespace mqttbridge {

constexpr int AXES = 2;

class HeadClient {
public:
    struct Events {
        std::function<void(bool present)> presence;  // the service appeared (proxies ready) or left
        std::function<void(int axis)> state;         // an axis property changed
        std::function<void(int axis, uint64_t move, int32_t position, const std::string &result)> move_finished;
        std::function<void(bool success, const std::string &error, const std::string &message)> homing_finished;
    };
    // The outcome of a call: ok, the move id it returned (0 when none), or the D-Bus error name and
    // message of its refusal.
    struct Outcome {
        bool ok = false;
        uint64_t move = 0;
        std::string error, message;
    };
    using Done = std::function<void(const Outcome &)>;

    HeadClient(GDBusConnection *connection, Events events);
    ~HeadClient();
    HeadClient(const HeadClient &) = delete;
    HeadClient &operator=(const HeadClient &) = delete;

    bool present() const { return axes_[0] != nullptr && axes_[1] != nullptr && manager_ != nullptr; }
    AxisLimits limits(int axis) const;
    AxisState state(int axis) const;
    bool homing() const;

    void move_to(int axis, int32_t position, uint32_t speed, Done done);
    void move_by(int axis, int32_t distance, uint32_t speed, Done done);
    void run(int axis, int32_t speed, Done done);
    void stop(int axis, Done done);
    void stop_all(Done done);
    void home(Done done);
    void set_power_modes(uint32_t modes, Done done);

private:
    static void on_appeared(GDBusConnection *, const gchar *, const gchar *, gpointer self);
    static void on_vanished(GDBusConnection *, const gchar *, gpointer self);
    static void on_properties_changed(GDBusProxy *proxy, GVariant *, GStrv, gpointer self);
    static void on_move_finished(McptBusAxis *proxy, guint64 id, gint position, const gchar *result, gpointer self);
    static void on_homing_finished(McptBusManager *, gboolean success, const gchar *error, const gchar *message,
                                   gpointer self);
    void drop();
    int axis_of(gpointer proxy) const;

    GDBusConnection *connection_;
    Events events_;
    guint watch_ = 0;
    McptBusManager *manager_ = nullptr;
    McptBusAxis *axes_[AXES] = {nullptr, nullptr};
    GCancellable *cancel_ = nullptr;  // calls that are still out when the service leaves
};

}  // namespace mqttbridge
