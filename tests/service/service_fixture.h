// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// A private message bus and the head service on it, driving a simulated head on its virtual clock,
// for each test: the bus is a dbus-daemon with a configuration of the test's own that includes the
// service's policy file; the service runs as a child process under the preloaded shim.
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bus_names.h"
#include "child.h"
#include "mcpt_sim/control.h"

namespace servicetest {

extern const char AXIS[];       // "io.wrenfall.PanTilt1.Axis"
extern const char MANAGER[];    // "io.wrenfall.PanTilt1.Manager"
extern const char REGISTERS[];  // "io.wrenfall.PanTilt1.Registers"
const char *axis_path(int axis);

// One D-Bus client of the service with the signals it received.
class Client {
public:
    explicit Client(const std::string &address);
    ~Client();
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    GDBusConnection *connection() const { return c_; }
    // A method call; on failure null and *error (the remote error name in error_name()).
    GVariant *call(const char *path, const char *interface, const char *method, GVariant *args, GError **error,
                   int timeout_ms = 60000);
    // A call that must succeed; its reply (may be ignored).
    GVariant *ok(const char *path, const char *interface, const char *method, GVariant *args = nullptr);
    // The D-Bus error name a call fails with ("" when it succeeds), and its message.
    std::string fails(const char *path, const char *interface, const char *method, GVariant *args = nullptr,
                      std::string *message = nullptr);
    GVariant *property(const char *path, const char *interface, const char *name);
    int32_t axis_int(int axis, const char *name);
    uint32_t axis_uint(int axis, const char *name);
    uint64_t axis_uint64(int axis, const char *name);
    bool axis_bool(int axis, const char *name);
    std::string axis_string(int axis, const char *name);

    struct Signal {
        std::string path, interface, member;
        GVariant *args;  // owned
    };
    // Every signal from the service so far (dispatching what is pending).
    const std::vector<Signal> &signals();
    // Dispatches until the predicate holds or the real-time timeout passes; the predicate's result.
    bool wait_for(const std::function<bool()> &done, int timeout_ms = 60000);
    // Waits for a signal of that member on that path after index `from`; its index or -1.
    int wait_signal(const char *path, const char *member, size_t from = 0, int timeout_ms = 60000);

    // Home, and the end of that homing: "" when it succeeded, else the error name of HomingFinished.
    std::string home(std::string *message = nullptr);
    // A move method of the axis (MoveTo, MoveBy, Run) that must succeed: its move id (0 on failure).
    uint64_t move(int axis, const char *method, GVariant *args);
    // The end of a move: its MoveFinished (waited for), with where it ended and how.
    struct Finish {
        bool seen = false;
        int32_t position = 0;
        std::string result;
    };
    Finish finished(int axis, uint64_t id, int timeout_ms = 60000);
    // Every MoveFinished of the axis so far, by move id (counting how often each came).
    std::map<uint64_t, int> finishes(int axis);
    void close();

private:
    static void on_signal(GDBusConnection *, const gchar *, const gchar *path, const gchar *interface,
                          const gchar *member, GVariant *args, gpointer self);
    GMainContext *context_;
    GDBusConnection *c_ = nullptr;
    guint subscription_ = 0;
    std::vector<Signal> signals_;
};

// The example key file with each axis's MaxSpeed set to max_speed (for tests that need a fast
// axis), as text for ServiceTest::service_key_text.
std::string example_keys_with_max_speed(uint32_t max_speed);

// Property changes of one axis in a recorded PropertiesChanged signal: true when `name` changed,
// with its value in *value (owned by the caller).
bool changed_property(const Client::Signal &s, const char *name, GVariant **value);

class ServiceTest : public simtest::ChildTest {
protected:
    ServiceTest() : ChildTest("service") {}
    void SetUp() override;
    void TearDown() override;

    // The group the policy lets call methods (root may always); set before SetUp runs.
    std::string policy_group = "pantilt";
    // Extra environment of the service (MCPT_SIM_CLOCK=real for a head in real time).
    std::map<std::string, std::string> service_env;
    // The simulated head's key file, as text; empty: the built-in head. Set before SetUp runs.
    std::string head_keys;

    // The service is not started by the test but by the bus, at the first call for it.
    bool activation = false;
    // A key file of the service's own, as text; empty: the example key file. Set before SetUp runs.
    std::string service_key_text;

    // Stops the service with SIGTERM (or SIGINT): its exit status must be 0 and the sanitizer quiet.
    void stop_service(int signal = SIGTERM);
    // Starts the service (again: on the same bus and head) and waits until it serves.
    void start_service();
    // Ends the service with SIGKILL, as a crash would, and waits until the bus has noticed.
    void kill_service();
    // The environment a service of this test's head runs with.
    std::map<std::string, std::string> head_env() const;
    bool name_owned();
    // The simulated head the service drives, for faults and its physical state.
    mcpt_sim::Control &head();
    std::string service_log() const { return simtest::read_file(service_.err_path); }
    pid_t service_pid() const { return service_.pid; }

    std::string address;  // the bus: unix:path=...
    std::unique_ptr<Client> client;

private:
    simtest::Child bus_, service_;
    std::unique_ptr<mcpt_sim::Control> head_;
    bool service_running_ = false;
};

}  // namespace servicetest
