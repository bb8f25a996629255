// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Control of a simulated pan/tilt head from outside the process that drives it: open the head's
// state (the shared state file that the device shim of the driving processes maps), inject faults,
// read the physical state of an axis and write or clear the trace.
//
// Every call takes the head's process-shared lock for its duration and first brings the model up to
// the present (real clock: the monotonic clock; virtual clock: the head's own virtual time), so what
// it reads is the head as it stands now. A Control is not meant to be shared between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace mcpt_sim {

enum class Axis : int { Pan = 0, Tilt = 1 };

// The physical side of one axis, beside what its controller counts.
struct PhysicalState {
    int64_t time_us = 0;  // model time of the reading (monotonic or virtual microseconds)
    int32_t xactual = 0;  // the controller's step counter
    int32_t xtarget = 0;
    int32_t xlatch = 0;
    int32_t rampmode = 0;
    int32_t vmax = 0;  // VMAX register (controller units)
    uint32_t sw_mode = 0;
    uint32_t ramp_stat = 0;     // RAMP_STAT as a read would return it (reading here clears nothing)
    int64_t physical = 0;       // where the motor really stands, microsteps
    double speed = 0;           // microsteps per second, signed
    bool standstill = true;     // DRV_STATUS bit 31
    bool on_sensor = false;     // the home sensor sees the axis (its input is low)
    bool at_end_stop = false;   // a bounded axis stands against one of its end stops
    bool stalled = false;       // fault: the motor does not follow the steps
    bool sensor_dead = false;   // fault: the sensor never reports the axis
    int64_t sensor_centre = 0;  // physical centre of the sensor occurrence nearest to the axis
    int32_t sensor_width = 0;
    int32_t rotation_steps = 0;
    bool ends_joined = false;
    uint32_t latches = 0;  // latch events so far
    bool powered = false;  // driver on with run current: the motor follows its steps
};

// Failing register transfers.
struct TransferFaults {
    uint32_t fail_every = 0;  // every n-th transfer from now fails (0: off)
    int32_t fail_addr = -1;   // every transfer to this controller address fails (-1: off)
    // false: a failed transfer does nothing. true: the bus fails after the controller acted, so a
    // failed read still cleared what reading clears (RAMP_STAT latch bits, GSTAT) and a failed
    // write still took effect; only the reply is lost.
    bool acted = false;
};

class Control {
public:
    // Opens the state file at `path`, creating and powering on the head when the file is new or
    // empty (configured from `config_path`, or the built-in head when it is null or empty; the clock
    // kind of a new head from MCPT_SIM_CLOCK). Returns null and fills *error on failure.
    static std::unique_ptr<Control> open(const std::string &path, const char *config_path, std::string *error);
    // The same for a head that exists already: a missing file is an error (errno ENOENT), never a
    // new head.
    static std::unique_ptr<Control> open_existing(const std::string &path, std::string *error);
    // Powers a new head on in `path`: the head that was there (if any) is gone with its library
    // records, and a new one starts on the clock asked for.
    static std::unique_ptr<Control> power_on_new(const std::string &path, const char *config_path, bool virtual_clock,
                                                 std::string *error);
    // A process-private head (no file), e.g. for tests of the model.
    static std::unique_ptr<Control> open_private(const char *config_path, bool virtual_clock, std::string *error);
    ~Control();
    Control(const Control &) = delete;
    Control &operator=(const Control &) = delete;

    // --- Faults -------------------------------------------------------------------------------
    // Lost steps: the axis slips by n microsteps (its physical position moves by n, the counter
    // does not); the sensor sees every edge on the way, and the latch takes them as SW_MODE selects.
    void slip(Axis axis, int32_t usteps);
    // A stalled motor: while on, steps are counted but the axis does not move.
    void set_stalled(Axis axis, bool on);
    // A dead sensor: while on, the sensor input stays at its off-sensor level. Its change either
    // way is an input change, latched as SW_MODE selects.
    void set_sensor_dead(Axis axis, bool on);
    void set_transfer_faults(const TransferFaults &faults);
    // Raises GSTAT flags (bit 0 reset, bits 1 and 2 driver errors); they show in every status
    // byte until GSTAT is read.
    void raise_status(uint32_t gstat_bits);
    // A controller reset: every register back to its power-on value (0), the ramp, latch and switch
    // events cleared, the reset flag raised. The motor loses its current: a moving axis coasts to
    // rest (ResetCoastDecel) or stops dead (ResetStopsDead), uncounted, and then holds nothing.
    void reset_controller();
    // Removes every fault above (stalls, dead sensors, failing transfers).
    void clear_faults();

    // --- State --------------------------------------------------------------------------------
    PhysicalState physical(Axis axis);
    // Number of register transfers so far and how many of them failed.
    uint64_t transfers();
    uint64_t failed_transfers();
    // A readable multi-line summary of both axes.
    std::string describe();
    // The prefix of this head's library records in /dev/shm ("mcpt_sim_<id>_"), unless a process
    // names another with MCPT_SIM_IPC_PREFIX.
    std::string ipc_prefix();
    bool virtual_clock();

    // --- Trace --------------------------------------------------------------------------------
    // Recording is on while enabled (the shim turns it on for processes with MCPT_SIM_TRACE).
    void set_tracing(bool on);
    // Writes the recorded trace as CSV (columns in docs/sim.md); false and *error on failure.
    bool write_trace(const std::string &csv_path, std::string *error);
    void clear_trace();

    struct Impl;

private:
    explicit Control(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace mcpt_sim
