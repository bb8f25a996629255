// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The head owner: the only thread that calls the library. Requests come in through one queue, stops
// through a way of their own that overtakes it; what the owner finds (each axis's state, finished
// moves, failures, the end of homing, finished requests) goes out through one callback, which the
// bus side turns into property changes, signals and replies (sent on this thread when nothing of
// them needs the main loop). The owner never waits for the bus, and the bus never waits for it.
#pragma once

#include <glib.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "homing_store.h"
#include "mcpt.h"
#include "mcpt_ext.h"

// What the service knows of one axis.
struct AxisState {
    int32_t position = 0;
    bool failed = false;
    bool unreachable = false;  // the last position read of the axis failed
    bool moving = false;
    uint32_t power_modes = 0;
    bool set_up = false;
    bool homed = false;
    uint32_t speed_comp = 0;    // 2048 = 1.0; 0 unknown
    uint32_t sensor_width = 0;  // microsteps, measured by homing; 0 when not homed
    int homing_phase = MCPT_HOMING_IDLE;
    uint64_t move_id = 0;  // the move that runs; 0 none
    bool operator==(const AxisState &o) const;
    bool operator!=(const AxisState &o) const { return !(*this == o); }
};

enum class HeadOp {
    SetUpAll,
    SetUpAxis,
    Home,
    MoveTo,
    MoveBy,
    Run,
    Stop,
    SetPowerModes,
    Poll,
    ReadRegister,
    WriteRegister
};

// The axis of a request that addresses the whole controller (its registers).
constexpr int CONTROLLER = -1;

// One call for the head. The arguments are checked by the bus side before it is queued.
struct HeadRequest {
    HeadOp op = HeadOp::Poll;
    int axis = 0;        // 0 pan, 1 tilt; CONTROLLER for the controller's registers
    int32_t number = 0;  // position, distance, speed of Run (a bounded axis's Run: the end it runs to)
    uint32_t unsigned_number =
        0;                   // speed of a positioning move (and of a bounded axis's Run), power modes, register value
    uint8_t address = 0;     // register address
    char direction = 's';    // 'p', 'n', or 's' (short)
    uint64_t serial = 0;     // Home: the homing's number, for its cancellation
    unsigned stop_axes = 0;  // Stop: bit 0 pan, bit 1 tilt
    uint64_t only_move = 0;  // Stop: only while this move runs (0: whatever runs)
    std::string caller;      // Run: the caller's unique bus name
    // The stop generations the call was taken under (HeadOwner::generation()): a motion request
    // that an axis it moves has stopped since is dropped with the Stopped error. 0: none (never
    // dropped).
    uint64_t generation = 0;
    // Filled in by the owner.
    int result = 0;        // the library's result (0 or negative)
    int refusal = -1;      // a service error (mcpt_bus_error) that kept the call from the head
    uint32_t value = 0;    // a register read
    uint64_t move_id = 0;  // the move a MoveTo, MoveBy or Run started
    std::string message;   // what the call met (take_findings), or why it was refused
    // Opaque to the owner: the bus side's reply handle (its method invocation, or with `channel`
    // the call's message and its connection).
    void *reply = nullptr;
    void *channel = nullptr;
    // Stop: when set, the owner answers with it as soon as the stop has reached the head, on its
    // own thread, rather than through a report.
    void (*answer)(HeadRequest &request) = nullptr;
    // When set, the bus side hands the finished request to it instead of answering `reply` (a call
    // made of several requests, as GotoPreset).
    std::function<void(const HeadRequest &request)> on_done;
};

enum class HeadEventKind { MoveFinished, Failed, HomingFinished };
struct HeadEvent {
    HeadEventKind kind = HeadEventKind::Failed;
    int axis = -1;         // -1 for HomingFinished
    uint64_t move_id = 0;  // MoveFinished
    bool run = false;      // MoveFinished: the move was a Run (the bus side watches its caller)
    int32_t position = 0;  // MoveFinished
    int outcome = 0;       // MoveFinished: mcpt_bus_move_result; HomingFinished: the library's result
    int error = -1;        // HomingFinished: a service error (mcpt_bus_error) rather than the result's
    std::string message;
};

// One delivery from the owner: the state of both axes, what happened, and finished requests.
struct HeadReport {
    AxisState axes[MCPT_NUM_AXES];
    // The state is due for publishing: anything but a position changed, something happened, or the
    // last publication is PUBLISH_US old. Otherwise it only answers the finished requests.
    bool publish = false;
    std::vector<HeadEvent> events;
    std::vector<std::unique_ptr<HeadRequest>> done;
};

class HeadOwner {
public:
    using Deliver = std::function<void(std::unique_ptr<HeadReport>)>;
    // keys: the key file the axes are set up from (kept by the caller for the owner's lifetime).
    // store: where the homing results are kept across runs. deliver is called on the owner thread.
    HeadOwner(GKeyFile *keys, HomingStore store, Deliver deliver);
    ~HeadOwner();
    HeadOwner(const HeadOwner &) = delete;
    HeadOwner &operator=(const HeadOwner &) = delete;

    // Starts the owner thread: mcpt_init, then it attaches to a head that is set up and kept its
    // registers (restoring the stored homing results), or sets both axes up. Returns the first
    // state once it is known, for the caller to publish before it serves anyone. False and *error
    // when the head cannot be opened (a failing set-up is reported in the axes' state, not fatal).
    bool start(std::string *error, std::unique_ptr<HeadReport> *first);
    // True when start() had to set the head up (it was new or reset), rather than attach.
    bool set_up_at_start() const { return set_up_at_start_; }
    void submit(std::unique_ptr<HeadRequest> request);
    // A Stop: it overtakes every queued request (the owner looks for one before each library call
    // and between the cycles of a homing). Its reply, if any, comes in request->done. Unless it
    // stops only one move (only_move), it starts a new stop generation at once: no motion request
    // taken before it reaches the head afterwards on the axes it stops.
    void stop(std::unique_ptr<HeadRequest> request);
    // The stop generations calls are taken under now: each axis counts its stops (from 1), pan in
    // the low 32 bits, tilt in the high ones.
    uint64_t generation() const { return generation_; }
    // A homing with that serial number is on its way (Home was accepted).
    void homing_requested(uint64_t serial) { homing_requested_ = serial; }
    // Cancels the last homing requested, whether it runs or still waits in the queue.
    void cancel_homing() { cancel_homing_ = homing_requested_.load(); }
    // Stops both axes and ends the thread after the request that runs (a homing is cancelled);
    // returns the requests it did not run.
    std::vector<std::unique_ptr<HeadRequest>> shut_down();

    // How often the owner polls a moving axis, and the shortest interval between two published
    // changes of a moving axis (both on the head's clock, g_get_monotonic_time).
    static constexpr int64_t POLL_US = 20000;
    static constexpr int64_t PUBLISH_US = 100000;
    // How often an idle head is looked at (real time), so that a reset or a fault shows.
    static constexpr int64_t IDLE_POLL_MS = 1000;

private:
    // A move the service started, followed until it has ended.
    struct MoveWatch {
        uint64_t id = 0;   // 0: no move
        bool run = false;  // started by Run
        bool seen_moving = false;
        int64_t started_us = 0;
        int end = -1;              // a reason it ends (mcpt_bus_move_result) once the axis stands; -1 none
        bool stop_failed = false;  // the stop that set `end` failed: the motor may run on
    };

    void run();
    void start_head();
    void execute(HeadRequest &r, HeadReport &report);
    void start_move(HeadRequest &r, HeadReport &report);
    void write_register(HeadRequest &r, HeadReport &report);
    // True (and r refused with Busy) when one of the axes (bits) moves: a set-up then waits.
    bool busy_moving(HeadRequest &r, unsigned axes) const;
    // Entering the limited mode stops the axis's move first.
    void set_power_modes(HeadRequest &r);
    // True (and r refused with Stopped) when one of the axes (bits) has stopped since the motion
    // request was taken.
    bool dropped_by_stop(HeadRequest &r, unsigned axes) const;
    // Whether one of the axes (bits) has stopped since generation g.
    bool stopped_since(uint64_t g, unsigned axes) const;
    // Full set-up; the first failure of a request goes into r.
    void setup_axis(int axis, HeadRequest &r);
    void home(HeadRequest &r, HeadReport &report);
    // Before homing, moves each bounded axis whose position the service knows to just below its
    // sensor (sensor_approach.cpp). False when a stop or the cancellation came meanwhile.
    bool approach_sensors(uint64_t serial);
    static int observe_homing(const mcpt_homing_progress *progress, void *self);
    // Reads an axis; records what ended and what failed.
    void poll_axis(int axis, HeadReport &report);
    // Ends the move that runs on the axis now, with that result.
    void finish_move(int axis, int result, HeadReport &report);
    // The axis's reference is gone: not homed, and the store says so.
    void lose_reference(int axis);
    void save_homing();
    // Runs the stops that came in, when there are any; called before each library call.
    void check_stops();
    void run_stops();
    // Delivers the report when it is due for publishing or finishes a request.
    void send(std::unique_ptr<HeadReport> report);
    // Whether an axis moves or a move is followed: the loop then polls at POLL_US.
    bool following() const;
    // Sleeps on the head's clock until due_us: true then; false as soon as a request, a stop or the
    // end of the service waits (looked for between slices of the sleep).
    bool pause_until(int64_t due_us);

    // The library's messages go to the journal; the owner keeps them only for a failure that no
    // controller event explains.
    static void on_log(int priority, const char *message, void *self);
    // What the library logged since the last take.
    std::string take_log();
    // The controller events the library saw since the last take (mcpt_take_controller_events): the
    // axes a reset left without registers go into resets_, each axis's event into found_, and the
    // events come back in the service's own words ("" when there were none).
    std::string take_events();
    // After a library call: its controller events in the service's words, then the library's
    // messages after "the library logged: " ("" when the call met nothing).
    std::string take_findings();

    GKeyFile *keys_;
    HomingStore store_;
    Deliver deliver_;
    mcpt_dev **devs_ = nullptr;
    AxisState state_[MCPT_NUM_AXES];
    AxisState published_[MCPT_NUM_AXES];
    bool reference_[MCPT_NUM_AXES] = {false, false};  // a homing result that the head still honours
    bool ends_joined_[MCPT_NUM_AXES] = {false, false};
    // An axis that failed (in this run or, stored, in an earlier one) until a homing succeeds.
    bool kept_failed_[MCPT_NUM_AXES] = {false, false};
    int64_t last_publish_us_ = 0;
    int64_t last_idle_poll_us_ = 0;
    int64_t last_poll_us_ = 0;  // the last poll of the moving axes
    MoveWatch moves_[MCPT_NUM_AXES];
    uint64_t next_move_id_ = 1;
    std::string log_;                   // the library's messages during the current call
    std::string last_log_;              // its last message, for a failure that logs nothing itself
    unsigned resets_ = 0;               // axes that a controller reset has left without registers (bits)
    unsigned reset_count_ = 0;          // controller resets the library has reported
    std::string found_[MCPT_NUM_AXES];  // each axis's controller event that no Failed told yet
    bool set_up_at_start_ = false;
    bool quiet_ = false;  // the library's messages go to the log (the axis read does not answer again)

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::unique_ptr<HeadRequest>> queue_;
    std::vector<std::unique_ptr<HeadRequest>> stops_;
    std::atomic<bool> stops_waiting_{false};  // stops_ is not empty, for a cheap look
    std::atomic<bool> queued_{false};         // queue_ is not empty, likewise
    std::atomic<unsigned> stop_axes_{0};      // axes of the unconditional stops that wait (bits)
    std::atomic<bool> stopping_{false};
    std::atomic<uint64_t> generation_{(uint64_t{1} << 32) | 1};
    std::atomic<uint64_t> cancel_homing_{0};
    std::atomic<uint64_t> homing_requested_{0};
    uint64_t homing_serial_ = 0;      // the homing that runs
    uint64_t homing_generation_ = 0;  // and the stop generation it was taken under

    // start() waits for the first state in the owner thread.
    std::mutex start_mutex_;
    std::condition_variable started_;
    int init_result_ = 1;  // 1: not yet known
    std::string init_message_;
    std::unique_ptr<HeadReport> first_;
};
