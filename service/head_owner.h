// The head owner: the only thread that calls the library. Requests come in through one queue; what
// the owner finds (each axis's state, finished moves, failures, the end of homing, finished
// requests) goes out through one callback, which the bus side turns into replies, property changes
// and signals on its own thread. The owner never waits for the bus, and the bus never waits for it.
#pragma once

#include <glib.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mcpt.h"

// What the service knows of one axis.
struct AxisState {
    int32_t position = 0;
    bool failed = false;
    bool moving = false;
    int32_t power_modes = 0;
    bool set_up = false;
    bool homed = false;
    uint32_t speed_comp = 0;  // 2048 = 1.0; 0 unknown
    uint32_t sensor_width = 0;  // microsteps, measured by the last homing; 0 unknown
    bool operator==(const AxisState &o) const;
    bool operator!=(const AxisState &o) const { return !(*this == o); }
};

enum class HeadOp { SetupAll, SetupAxis, Home, MoveTo, MoveBy, Run, Stop, SetPowerModes, Poll, ReadRegister, WriteRegister };

// One call for the head. The arguments are checked by the bus side before it is queued.
struct HeadRequest {
    HeadOp op = HeadOp::Poll;
    int axis = 0;
    int32_t number = 0;    // position, distance, speed of Run, power modes
    uint32_t unsigned_number = 0;  // speed of a positioning move, register value
    uint8_t address = 0;   // register address
    char direction = 's';  // 'p', 'n', or 's' (short)
    // Filled in by the owner.
    int result = 0;        // the library's result (0 or negative)
    uint32_t value = 0;    // a register read
    std::string message;   // what the library logged during the call
    // Opaque to the owner: the bus side's reply handle.
    void *reply = nullptr;
};

enum class HeadEventKind { MoveFinished, Failed, HomingFinished };
struct HeadEvent {
    HeadEventKind kind;
    int axis;             // -1 for HomingFinished
    int result;           // HomingFinished: the library's result
    std::string message;
};

// One delivery from the owner: the state of both axes, what happened, and a finished request.
struct HeadReport {
    AxisState axes[MCPT_NUM_AXES];
    // The state is due for publishing: anything but a position changed, something happened, or the
    // last publication is PUBLISH_US old. Otherwise it only answers the finished request.
    bool publish = false;
    std::vector<HeadEvent> events;
    std::unique_ptr<HeadRequest> done;  // null when the report only publishes state
};

class HeadOwner {
public:
    using Deliver = std::function<void(std::unique_ptr<HeadReport>)>;
    // keys: the key file the axes are set up from (kept by the caller for the owner's lifetime).
    // deliver is called on the owner thread.
    HeadOwner(GKeyFile *keys, Deliver deliver);
    ~HeadOwner();
    HeadOwner(const HeadOwner &) = delete;
    HeadOwner &operator=(const HeadOwner &) = delete;

    // Starts the owner thread: mcpt_init and the set-up of both axes; returns once the first state
    // has been delivered. False and *error when the head cannot be opened (a failing set-up is
    // reported in the axes' state, not fatal).
    bool start(std::string *error);
    void submit(std::unique_ptr<HeadRequest> request);
    // Ends the thread after the request that runs; returns the requests it did not run.
    std::vector<std::unique_ptr<HeadRequest>> stop();

    // How often the owner polls a moving axis, and the shortest interval between two published
    // changes of a moving axis (both on the head's clock, g_get_monotonic_time).
    static constexpr int64_t POLL_US = 20000;
    static constexpr int64_t PUBLISH_US = 100000;
    // How often an idle head is looked at (real time), so that a reset or a fault shows.
    static constexpr int64_t IDLE_POLL_MS = 1000;

private:
    // A move the service started, followed until it has ended.
    struct MoveWatch {
        bool active = false;
        bool seen_moving = false;
        int64_t started_us = 0;
    };

    void run();
    void execute(HeadRequest &r, HeadReport &report);
    // Full set-up; the first failure of a request goes into r.
    void setup_axis(int axis, HeadRequest &r);
    void home(HeadRequest &r, HeadReport &report);
    // Reads an axis; records a failure event when it has newly failed.
    void poll_axis(int axis, HeadReport &report);
    // Delivers the report when it is due for publishing or finishes a request.
    void send(std::unique_ptr<HeadReport> report);

    GKeyFile *keys_;
    Deliver deliver_;
    mcpt_dev **devs_ = nullptr;
    AxisState state_[MCPT_NUM_AXES];
    AxisState published_[MCPT_NUM_AXES];
    int64_t last_publish_us_ = 0;
    MoveWatch moves_[MCPT_NUM_AXES];
    std::string last_log_;  // the library's last message, for a failure that logs nothing itself

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::unique_ptr<HeadRequest>> queue_;
    bool stopping_ = false;

    // start() waits for mcpt_init in the owner thread.
    std::mutex start_mutex_;
    std::condition_variable started_;
    int init_result_ = 1;  // 1: not yet known
    std::string init_message_;
};
