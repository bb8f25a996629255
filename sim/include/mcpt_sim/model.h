// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The controller model at register level and the mechanics behind it, kept in one plain record
// (State) so that it can live in a file mapped by several processes. The functions here do no
// locking: the caller holds the head's lock (see session.h).
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "mcpt_driver.h"
#include "mcpt_registers.h"
#include "mcpt_sim/config.h"

namespace mcpt_sim {

constexpr int kAxes = 2;
constexpr uint32_t kTraceCapacity = 1u << 17;

// RAMP_STAT bits.
constexpr uint32_t RS_STOP_L = MCPT_RAMP_STAT_STATUS_STOP_L;
constexpr uint32_t RS_STOP_R = MCPT_RAMP_STAT_STATUS_STOP_R;
constexpr uint32_t RS_LATCH_L = MCPT_RAMP_STAT_STATUS_LATCH_L;
constexpr uint32_t RS_LATCH_R = MCPT_RAMP_STAT_STATUS_LATCH_R;
constexpr uint32_t RS_EVENT_STOP_L = MCPT_RAMP_STAT_EVENT_STOP_L;
constexpr uint32_t RS_EVENT_STOP_R = MCPT_RAMP_STAT_EVENT_STOP_R;
constexpr uint32_t RS_POS_REACHED = MCPT_RAMP_STAT_EVENT_POS_REACHED;
constexpr uint32_t RS_VELOCITY_REACHED = MCPT_RAMP_STAT_VELOCITY_REACHED;
constexpr uint32_t RS_POSITION_REACHED = MCPT_RAMP_STAT_POSITION_REACHED;
constexpr uint32_t RS_VZERO = MCPT_RAMP_STAT_VZERO;
constexpr uint32_t RS_TZEROWAIT_ACTIVE = MCPT_RAMP_STAT_T_ZEROWAIT_ACTIVE;
constexpr uint32_t RS_CLEAR_ON_READ = RS_LATCH_L | RS_LATCH_R | RS_POS_REACHED;

// SW_MODE bits.
constexpr uint32_t SW_STOP_L = MCPT_SW_MODE_STOP_L_ENABLE;
constexpr uint32_t SW_STOP_R = MCPT_SW_MODE_STOP_R_ENABLE;
constexpr uint32_t SW_POL_L = MCPT_SW_MODE_POL_STOP_L;
constexpr uint32_t SW_POL_R = MCPT_SW_MODE_POL_STOP_R;
constexpr uint32_t SW_SWAP = MCPT_SW_MODE_SWAP_LR;
constexpr uint32_t SW_LATCH_L_ACTIVE = MCPT_SW_MODE_LATCH_L_ACTIVE;
constexpr uint32_t SW_LATCH_L_INACTIVE = MCPT_SW_MODE_LATCH_L_INACTIVE;
constexpr uint32_t SW_LATCH_R_ACTIVE = MCPT_SW_MODE_LATCH_R_ACTIVE;
constexpr uint32_t SW_LATCH_R_INACTIVE = MCPT_SW_MODE_LATCH_R_INACTIVE;
constexpr uint32_t SW_SOFTSTOP = MCPT_SW_MODE_EN_SOFTSTOP;

// GSTAT bits and the status byte.
constexpr uint32_t GSTAT_RESET = MCPT_GSTAT_RESET;
constexpr uint32_t GSTAT_DRV_ERR1 = MCPT_GSTAT_DRV_ERR1;
constexpr uint32_t GSTAT_DRV_ERR2 = MCPT_GSTAT_DRV_ERR2;
constexpr uint32_t GSTAT_MASK = GSTAT_RESET | GSTAT_DRV_ERR1 | GSTAT_DRV_ERR2;
constexpr uint32_t DRV_STATUS_STANDSTILL = MCPT_DRV_STATUS_STST;
constexpr int kStandstillClocks = 1 << 20;

// One line of the trace.
enum TraceKind : uint8_t {
    TR_READ = 'R',
    TR_WRITE = 'W',
    TR_SAMPLE = 'S',
    TR_LATCH = 'L',
    TR_FAULT = 'F',
    TR_LOCK_TAKEN = 'T',
    TR_LOCK_BUSY = 'B',
    TR_LOCK_RELEASE = 'P',
    TR_AXIS_INFO = 'I',
};
// Faults in the trace (TraceRecord::addr of a TR_FAULT record).
enum FaultCode : uint8_t {
    FAULT_SLIP = 1,
    FAULT_STALL,
    FAULT_DEAD_SENSOR,
    FAULT_TRANSFERS,
    FAULT_STATUS,
    FAULT_RESET,
    FAULT_CLEAR,
};
const char *fault_name(uint8_t code);

struct TraceRecord {
    int64_t time_us;
    int64_t physical;
    int32_t pid;
    int32_t xactual;
    uint32_t value;
    float speed;
    uint8_t kind;  // TraceKind
    uint8_t axis;  // 0 pan, 1 tilt, 255 none (GCONF, GSTAT, unknown)
    uint8_t addr;
    uint8_t status;  // status byte replied
    uint8_t ok;      // transfer succeeded
    uint8_t sensor;  // physical sensor input level (0 low: on the sensor)
    uint8_t cmd;
    uint8_t pad;
};
static_assert(sizeof(TraceRecord) == 40, "trace record layout");

struct AxisDynamics {
    int32_t xactual;
    int32_t xlatch;
    double acc;  // progress toward the next step, in (-1, 1)
    double v;    // speed, microsteps per second, signed
    int64_t physical;
    int64_t last_step_ns;       // time of the last step (standstill timer)
    int64_t zerowait_until_ns;  // TZEROWAIT runs until then
    int64_t next_sample_ns;
    double free_v;    // speed of an axis that coasts after a reset, signed
    double free_acc;  // progress of a coasting or drifting axis toward its next step
    uint32_t sticky;  // clear-on-read RAMP_STAT bits raised since the last read
    uint32_t latches;
    uint8_t stopped_l;  // a left switch stop happened; reported while its condition holds
    uint8_t stopped_r;
    uint8_t stalled;      // fault
    uint8_t sensor_dead;  // fault
    uint8_t moving;       // was moving at the last trace sample
    uint8_t sensor_on;    // the sensor's own output after its hysteresis: 1 it sees the axis
    uint8_t bounce_left;  // toggles still to come after an edge (odd: showing the old level)
    uint8_t input_low;    // the input level that the controller last saw: 1 low
    uint8_t in_left;      // the logical inputs as the controller last saw them
    uint8_t in_right;
    uint8_t braking_l;  // a soft stop of the left (right) switch brakes to standstill
    uint8_t braking_r;
};

struct TransferFaultState {
    uint32_t fail_every;
    uint32_t counter;
    int32_t fail_addr;
    uint32_t acted;  // 1: a failed transfer took effect before the bus failed
};

// A thread taking part in the virtual clock: the clock moves on only when every one of them
// sleeps, to the earliest wake-up (see clock_sleep in session.h).
struct ClockMember {
    int32_t pid;  // thread id; 0: free entry
    int32_t sleeping;
    int64_t wake_us;       // virtual time its sleep ends
    int64_t seen_real_us;  // monotonic time it last touched the clock
};
constexpr int kClockMembers = 64;

constexpr uint32_t kStateMagic = 0x4D435053;  // "MCPS"
constexpr uint32_t kStateVersion = 2;
// The part of the state that one locked operation changes (config .. trace_count) fits this journal.
constexpr size_t kJournalBytes = 4096;

struct State {
    uint32_t magic;
    uint32_t version;
    uint64_t size;
    pthread_mutex_t mutex;  // robust, process-shared
    HeadConfig config;
    int32_t virtual_clock;  // 1: time advances only by sleeps and transfers
    uint32_t head_id;       // random, never 0: names this head's library records (session.h)
    int64_t vclock_us;      // the virtual clock
    int64_t now_ns;         // model time reached so far
    uint32_t regs[256];     // register file by controller address
    uint32_t gstat;
    uint32_t pad1;
    AxisDynamics axis[kAxes];
    TransferFaultState faults;
    mcpt_axis_info axis_info[kAxes];  // last axis-geometry message per driver axis
    uint64_t transfers;
    uint64_t failed_transfers;
    int32_t tracing;
    int32_t pad2;
    uint64_t trace_count;  // records written so far (the ring keeps the last kTraceCapacity)
    ClockMember clock_members[kClockMembers];
    // A copy of config .. trace_count taken before each locked operation and dropped after it: a
    // holder killed half-way leaves journal_open set, and the next taker rolls the head back.
    int32_t journal_open;
    int32_t pad3;
    uint8_t journal[kJournalBytes];
    TraceRecord trace[kTraceCapacity];
};
constexpr size_t kJournalBegin = offsetof(State, config);
constexpr size_t kJournalEnd = offsetof(State, clock_members);
static_assert(kJournalEnd - kJournalBegin <= kJournalBytes, "journal too small");

// --- Units ------------------------------------------------------------------------------------
double speed_usteps(const HeadConfig &c, int64_t v);  // VMAX-like value -> microsteps/s
double accel_usteps(const HeadConfig &c, int64_t a);  // AMAX-like value -> microsteps/s^2
int64_t standstill_ns(const HeadConfig &c);

// --- Register map -----------------------------------------------------------------------------
// Controller address of a slot (0..33, the library's slot numbering) of an axis.
uint8_t slot_address(int axis, int slot);
// The axis and slot an address belongs to; false for GCONF, GSTAT and unused addresses.
bool address_slot(uint8_t addr, int *axis, int *slot);
const char *register_name(uint8_t addr);  // "XACTUAL", "GCONF", ...; nullptr when unknown

// --- Model ------------------------------------------------------------------------------------
// Power-on: registers cleared, reset flag raised, mechanics at their configured start.
void power_on(State *s, const HeadConfig &config, bool virtual_clock);
// A controller reset: every register back to its power-on value, the ramp and the latch state
// cleared, the reset flag raised. The motor loses its current: a moving axis coasts to rest (or
// stops dead, ResetStopsDead) without the counter; positions, faults and counters stay.
void reset_controller(State *s);
// Puts an axis at a physical position as if it had always stood there (no edge passed, no latch):
// for tests and tools that set the scene.
void place_axis(State *s, int axis, int64_t physical);
// Lost steps: the axis moves by usteps on its own, passing (and latching at) every edge on its way.
void slip_physical(State *s, int axis, int64_t usteps, int64_t t_ns);
// The sensor itself changed (sensor_dead set or cleared): its output follows, latching as SW_MODE
// selects.
void sensor_changed(State *s, int axis, int64_t t_ns);
// Runs the ramp generators and mechanics up to model time now_ns (never backwards).
void advance(State *s, int64_t now_ns);
// One register transfer as the driver passes it: fills msg's reply. 0, or -errno when it fails.
int transfer(State *s, mcpt_reg_msg *msg, int32_t pid);
// RAMP_STAT as it stands (no clearing) and the physical sensor input level of an axis.
uint32_t ramp_stat(const State *s, int axis);
bool on_sensor(const State *s, int axis);
bool standstill(const State *s, int axis);
// The motor follows the steps: driver enabled (CHOPCONF TOFF) and a run current of MinCurrent.
bool motor_follows(const State *s, int axis);
// The motor holds nothing: driver off, or the current that applies now (IHOLD at standstill,
// IRUN while stepping) below MinCurrent; the load then moves the axis at FreeDrift.
bool motor_free(const State *s, int axis);
// The sensor, or SW_MODE, may have changed what the controller sees: updates the input level and
// the logical inputs, and latches as SW_MODE selects on a change. t_ns stamps the latch.
void inputs_changed(State *s, int axis, int64_t t_ns);
int64_t nearest_sensor_centre(const State *s, int axis);

// --- Trace ------------------------------------------------------------------------------------
void trace_add(State *s, const TraceRecord &r);
TraceRecord trace_axis_record(const State *s, int axis, uint8_t kind, int32_t pid);
bool trace_write_csv(const State *s, const char *path, std::string *error);

}  // namespace mcpt_sim
