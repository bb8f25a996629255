// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The head service as every client sees it: one HeadClient per program follows the service's bus
// name, mirrors the Manager, both axes and the presets with their properties, hands on the
// service's signals, and makes every call, each answered by one CallResult.
//
// The policy, the same for every front-end: the proxies follow the well-known name, so a service
// that leaves the bus makes every call answer CALL_ABSENT at once and one that comes back is picked
// up again with all its properties (events.presence tells both). When the bus connection itself
// closes (the bus daemon restarted) the client opens it again once a second until it succeeds; a
// client on a connection it was given (HeadClient(GDBusConnection *)) does not reopen it.
//
// Everything runs on the thread-default main context of the thread that called start(); the
// blocking call_sync() may be used from any thread.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "bus_connection.h"
#include "mcpt_client/axis_geometry.h"
#include "mcpt_client/call_result.h"

namespace mcpt_client {

using CallDone = std::function<void(const CallResult &)>;

// What the Manager publishes.
struct ManagerState {
    bool homing = false;
    std::string key_file, simulated_head;
    uint32_t publish_interval_ms = 0;
};

// The object a call goes to: an axis (PAN, TILT) or the manager.
constexpr int MANAGER = -1;

// One method call: where it goes, its arguments (floating, taken by the call) and how long the
// service may take (-1: the client's default).
struct Call {
    int object = MANAGER;
    const char *interface = nullptr;
    const char *method = nullptr;
    GVariant *args = nullptr;
    int timeout_ms = -1;
};

// The calls of the interface, built with their argument types in one place.
namespace calls {
Call set_up(int object);
Call home();
Call stop_all();
Call move_to(int axis, int32_t position, uint32_t speed, const char *direction = "short");
Call move_by(int axis, int32_t distance, uint32_t speed);
Call run(int axis, int32_t speed);
Call stop(int axis);
Call set_power_modes(int axis, uint32_t modes);
Call poll(int axis);
Call read_register(int object, uint8_t address);
Call write_register(int object, uint8_t address, uint32_t value);
Call save_preset(const std::string &name);
Call save_preset_at(const std::string &name, Pose pose);
Call goto_preset(const std::string &name, uint32_t speed);
Call remove_preset(const std::string &name);
}  // namespace calls

class HeadClient {
public:
    struct Events {
        // The service came onto the bus with its properties (true), or left it (false).
        std::function<void(bool present)> presence;
        // A property changed: an axis's (PAN, TILT) or the manager's or the presets' (MANAGER).
        std::function<void(int object)> changed;
        std::function<void(int axis, uint64_t id, int32_t position, const std::string &result)> move_finished;
        std::function<void(int axis, const std::string &message)> failed;
        std::function<void(bool success, const std::string &error, const std::string &message)> homing_finished;
    };

    // On a bus of its own, opened (and reopened) by the client.
    HeadClient(McptBusKind kind, std::string address);
    // On a connection the caller opened (referenced here, never reopened).
    explicit HeadClient(GDBusConnection *connection);
    ~HeadClient();
    HeadClient(const HeadClient &) = delete;
    HeadClient &operator=(const HeadClient &) = delete;

    Events events;  // set before start()

    // Opens the bus and the proxies. False and *error when the bus cannot be reached now; a client
    // of its own bus keeps trying once a second.
    bool start(std::string *error);
    // How long a call may take unless it says (default 10 s; Home always waits as long as it takes).
    void set_call_timeout(int ms) { timeout_ms_ = ms; }

    // True while the service is on the bus and its properties are known.
    bool present() const;
    ManagerState manager() const;
    bool homing() const { return manager().homing; }
    AxisState axis(int axis) const;
    AxisGeometry geometry(int axis) const { return axis_state(axis, false).geometry; }
    // The Manager's Configuration (a{sa{ss}}, a new reference) or null.
    GVariant *configuration() const;
    // The presets (name -> pose), empty while the service is away; the most the service keeps.
    std::map<std::string, Pose> presets() const;
    size_t max_presets() const;

    // Sends the call; `done` runs on the main context with the result (at once, CALL_ABSENT, while
    // the service is away).
    void call(Call c, CallDone done);
    // The same, blocking; the main context is not run.
    CallResult call_sync(Call c);

    GDBusConnection *connection() const { return bus_; }

private:
    struct Proxies;
    bool open(std::string *error);
    void drop();
    AxisState axis_state(int axis, bool everything) const;
    void owner_changed();
    const char *path_of(int object) const;
    int timeout_of(const Call &c) const;
    static void on_signal(GDBusConnection *, const gchar *, const gchar *path, const gchar *, const gchar *signal,
                          GVariant *args, gpointer self);
    static void on_owner(GObject *, GParamSpec *, gpointer self);
    static void on_properties(GDBusProxy *proxy, GVariant *, GStrv, gpointer self);
    static void on_closed(GDBusConnection *, gboolean, GError *, gpointer self);
    static gboolean on_retry(gpointer self);

    McptBusKind kind_ = McptBusKind::system;
    std::string address_;
    bool own_bus_ = true;
    GDBusConnection *bus_ = nullptr;
    Proxies *proxies_ = nullptr;
    guint subscription_ = 0;
    guint retry_ = 0;
    bool was_present_ = false;
    std::string failure_[AXES];
    int timeout_ms_ = 10000;
};

}  // namespace mcpt_client
