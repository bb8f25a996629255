// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The bus side of the service: the exported manager and axis objects. Method calls are checked
// (bus_handlers.cpp) and handed to the head owner; their replies, the property changes and the
// signals come from the owner's reports. It runs on the main loop's thread and never waits for the
// head; only the message filter (bus_filter.cpp: every incoming call, on the bus connection's own
// thread) passes a Stop, a Poll, a MoveTo or a MoveBy to the owner before the main loop has seen
// it, and the owner's thread itself publishes a report (the axes' properties, their signals, the
// replies) when nothing posted before it is still on its way and it needs nothing that belongs to
// the main loop (the end of homing, a Run and the watch of its caller, a call made of several).
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "axis_limits.h"
#include "caller_groups.h"
#include "head_owner.h"
#include "mcpt-bus-generated.h"

class BusService {
public:
    // limits: each axis's, read from the key file (mcpt_read_axis_limits).
    BusService(GKeyFile *keys, const AxisLimits limits[MCPT_NUM_AXES], const std::string &key_path,
               const std::string &sim_state);
    ~BusService();
    BusService(const BusService &) = delete;
    BusService &operator=(const BusService &) = delete;

    // Exports the objects on the connection. False and *error on failure.
    bool export_objects(GDBusConnection *connection, std::string *error);
    void unexport_objects();
    // The owner that runs the requests; set before the name is owned.
    void attach(HeadOwner *owner);
    // Called on the owner thread: publishes the report and answers its calls at once, or hands it
    // to the main loop's thread when a part of it belongs there or a report before it is still on
    // its way.
    void post(std::unique_ptr<HeadReport> report);
    // Publishes a report at once (the first state, before anyone is served).
    void deliver(std::unique_ptr<HeadReport> report);
    // From now on every call that needs the head gets the Stopping error.
    void stop_accepting() { stopping_ = true; }
    // Answers the requests the owner did not run with the Stopping error.
    void refuse(std::vector<std::unique_ptr<HeadRequest>> requests);
    // True when no call came for that many seconds (property reads included) and nothing moves or
    // homes.
    bool idle_for(int seconds) const;

    // For the method handlers.
    const AxisLimits &limits(int axis) const { return limits_[axis]; }
    // Queues a request for the owner, or answers Busy while homing runs. Takes the invocation. A
    // request without a stop generation gets its invocation's.
    void queue(GDBusMethodInvocation *invocation, std::unique_ptr<HeadRequest> request);
    // The stop generation a call was taken under: the connection's filter marks every call that
    // goes to a handler with the one in force when the call came in (a null invocation, the
    // service's own: now).
    uint64_t generation_of(GDBusMethodInvocation *invocation) const;
    // Starts homing and answers at once; Busy while homing runs already.
    void home(GDBusMethodInvocation *invocation);
    // Stops the axes (bits), cancelling a homing that runs; answers once the stop reached the head.
    void stop(GDBusMethodInvocation *invocation, unsigned axes);
    // Stops that move of the axis if it still runs (no new stop generation).
    void stop_move(int axis, uint64_t id);
    // Poll while homing runs answers from the last state.
    bool homing() const { return homing_; }
    // The last published state of an axis.
    AxisState state(int axis) const;
    void answer_poll(GDBusMethodInvocation *invocation, int axis) const;
    // A Poll of a member of the callers' group reads the head; an outsider's is answered from the
    // last published state (the caller is looked up at its first call, which waits for that).
    void poll(GDBusMethodInvocation *invocation, int axis);

    struct Binding {
        BusService *service;
        int axis;  // CONTROLLER for the manager's registers
    };

private:
    struct RunWatch {
        BusService *service;
        int axis;
        uint64_t id;
        guint watch;
    };

    // Answers Stopping while the service ends and Busy while homing runs; true then.
    bool refused(GDBusMethodInvocation *invocation);
    // True when the owner's thread may publish the report and answer its calls itself.
    bool deliverable_at_once(const HeadReport &report) const;
    void publish(const HeadReport &report, bool first);
    void reply(HeadRequest &request, const HeadReport &report);
    // A Run lasts as long as its caller is on the bus.
    void watch_caller(const std::string &caller, int axis, uint64_t id);
    void unwatch(uint64_t id);
    static void on_caller_vanished(GDBusConnection *, const gchar *, gpointer data);
    static GDBusMessage *filter(GDBusConnection *connection, GDBusMessage *message, gboolean incoming, gpointer self);
    // Counting the calls that the filter passes on to a method handler until the main loop has
    // dispatched them: no call that the filter takes overtakes them.
    void watch_dispatch();
    void unwatch_dispatch();
    bool goes_to_handler(const char *path, const char *interface, const char *member, const char *signature) const;
    static gboolean on_dispatch(GSignalInvocationHint *, guint, const GValue *, gpointer self);
    // The request of a call that the filter hands to the owner itself (a Poll, a MoveTo or MoveBy
    // whose arguments are valid); null for any other call.
    std::unique_ptr<HeadRequest> taken_request(int axis, const char *member, const char *signature,
                                               GDBusMessage *message) const;
    static void answer_stop(HeadRequest &request);
    void touch();

    GKeyFile *keys_;
    std::string key_path_;
    std::string sim_state_;
    GDBusConnection *connection_ = nullptr;
    guint filter_ = 0;
    McptBusManager *manager_ = nullptr;
    McptBusRegisters *manager_registers_ = nullptr;
    GDBusObjectManagerServer *objects_ = nullptr;
    McptBusAxis *axes_[MCPT_NUM_AXES] = {nullptr, nullptr};
    McptBusRegisters *axis_registers_[MCPT_NUM_AXES] = {nullptr, nullptr};
    Binding bindings_[MCPT_NUM_AXES];
    Binding controller_binding_;
    AxisLimits limits_[MCPT_NUM_AXES];
    // The last published state: written by whichever thread publishes, read by the main loop.
    mutable std::mutex state_mutex_;
    AxisState state_[MCPT_NUM_AXES];
    std::map<uint64_t, RunWatch *> runs_;
    std::atomic<HeadOwner *> owner_{nullptr};
    GMainContext *context_;
    GMainContext *unrun_context_;  // where the axes' skeletons schedule the emissions that publish() flushes
    std::atomic<bool> homing_{false};
    uint64_t homing_serial_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> posted_{0};        // reports posted to the main loop and not yet delivered
    std::atomic<int> undispatched_{0};  // calls passed on to a method handler, not yet dispatched
    bool published_first_ = false;      // the first state is published
    std::atomic<bool> serving_{false};  // and the main loop runs
    struct Exported {
        const char *path;
        GDBusInterfaceInfo *info;
    };
    std::vector<Exported> exported_;               // the interfaces with method handlers, at their paths
    std::vector<std::pair<guint, gulong>> hooks_;  // signal id, emission hook
    std::atomic<int64_t> last_call_ms_;            // real time (steady clock), not the head's
    // The callers' group: the build's, or $MCPT_CALLERS_GROUP (which the unit may set where the bus
    // policy names another group).
    mutable CallerGroups callers_{std::getenv("MCPT_CALLERS_GROUP") != nullptr &&
                                          *std::getenv("MCPT_CALLERS_GROUP") != '\0'
                                      ? std::getenv("MCPT_CALLERS_GROUP")
                                      : MCPT_SERVICE_GROUP};
};

// The request of a MoveTo or a MoveBy on the axis, its arguments checked; null and *refusal (the
// text of an InvalidArgs error) when one is out of range (bus_handlers.cpp).
std::unique_ptr<HeadRequest> mcpt_bus_move_to_request(const AxisLimits &limits, int axis, int32_t position,
                                                      uint32_t speed, const char *direction, std::string *refusal);
std::unique_ptr<HeadRequest> mcpt_bus_move_by_request(const AxisLimits &limits, int axis, int32_t distance,
                                                      uint32_t speed, std::string *refusal);

// Connects the method handlers of the objects (bus_handlers.cpp).
void mcpt_bus_connect_manager(McptBusManager *manager, BusService *service);
void mcpt_bus_connect_axis(McptBusAxis *axis, BusService::Binding *binding);
void mcpt_bus_connect_registers(McptBusRegisters *registers, BusService::Binding *binding);
