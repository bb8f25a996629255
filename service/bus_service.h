// The bus side of the service: the exported manager and axis objects. Method calls are checked
// (bus_handlers.cpp) and handed to the head owner; their replies, the property changes and the
// signals come from the owner's reports. All of it runs on the main loop's thread and never waits
// for the head.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "head_owner.h"
#include "mcpt-bus-generated.h"

// What the service accepts for an axis, from the key file.
struct AxisLimits {
    int32_t rotation_steps = 0;
    int32_t min_pos = 0;
    int32_t max_pos = 0;
    bool ends_joined = false;
};

class BusService {
public:
    // The fastest speed a move may ask for, microsteps per second: well inside the controller's
    // speed register and the library's 32-bit scaling by the speed compensation.
    static constexpr uint32_t MAX_SPEED = 1000000;

    BusService(GKeyFile *keys, const std::string &key_path, const std::string &sim_state);
    ~BusService();
    BusService(const BusService &) = delete;
    BusService &operator=(const BusService &) = delete;

    // Exports the objects on the connection. False and *error on failure.
    bool export_objects(GDBusConnection *connection, std::string *error);
    void unexport_objects();
    // The owner that runs the requests; set before the name is owned.
    void attach(HeadOwner *owner) { owner_ = owner; }
    // Called on the owner thread: hands the report to the main loop's thread.
    void post(std::unique_ptr<HeadReport> report);
    // From now on every call that needs the head gets the Stopping error.
    void stop_accepting() { stopping_ = true; }
    // Answers the requests the owner did not run with the Stopping error.
    void refuse(std::vector<std::unique_ptr<HeadRequest>> requests);
    // True when no method call came for that long and nothing moves or homes.
    bool idle_for(std::chrono::seconds span) const;

    // For the method handlers.
    const AxisLimits &limits(int axis) const { return limits_[axis]; }
    const AxisState &state(int axis) const { return state_[axis]; }
    // Queues a request for the owner, or answers Busy while homing runs. Takes the invocation
    // (null: nobody to answer).
    void queue(GDBusMethodInvocation *invocation, std::unique_ptr<HeadRequest> request);
    // Poll while homing runs answers from the last state.
    bool homing() const { return homing_; }
    void answer_poll(GDBusMethodInvocation *invocation, int axis) const;

    struct AxisBinding {
        BusService *service;
        int axis;
    };

private:
    void deliver(std::unique_ptr<HeadReport> report);
    void publish(const HeadReport &report);
    void reply(HeadRequest &request, const HeadReport &report);

    GKeyFile *keys_;
    std::string key_path_;
    std::string sim_state_;
    McptBusManager *manager_ = nullptr;
    McptBusAxis *axes_[MCPT_NUM_AXES] = {nullptr, nullptr};
    AxisBinding bindings_[MCPT_NUM_AXES];
    AxisLimits limits_[MCPT_NUM_AXES];
    AxisState state_[MCPT_NUM_AXES];
    HeadOwner *owner_ = nullptr;
    GMainContext *context_;
    bool homing_ = false;
    bool stopping_ = false;
    std::chrono::steady_clock::time_point last_call_;
};

// Connects the method handlers of the objects (bus_handlers.cpp).
void mcpt_bus_connect_manager(McptBusManager *manager, BusService *service);
void mcpt_bus_connect_axis(McptBusAxis *axis, BusService::AxisBinding *binding);
