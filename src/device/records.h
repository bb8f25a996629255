// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The two axis records, the shared axis record and the handle check.
#pragma once

#include <semaphore.h>

#include <cstddef>
#include <cstdint>

#include "device/axis_state.h"
#include "mcpt.h"
#include "mcpt_ext.h"

// Per-axis state that every process using the axis sees alike; lives in shared memory.
struct mcpt_shared {
    uint64_t lock_count;  // blocking lock requests so far; only compared for equality
    int32_t vmax;         // VMAX last set through the speed primitives
    int32_t current;      // IHOLD_IRUN word last recorded by the power modes
    int32_t power_modes;  // power-mode word last set
    // Liveness stamp of a long hold: the low 32 bits of the monotonic clock (microseconds) at the
    // holder's latest sign of work, 0 when no long hold is under way (device/lock.h).
    uint32_t alive_us;
};
constexpr std::size_t MCPT_SHARED_SIZE = 24;
static_assert(sizeof(mcpt_shared) == MCPT_SHARED_SIZE, "shared record is 24 bytes");
static_assert(offsetof(mcpt_shared, vmax) == 8, "vmax at offset 8");
static_assert(offsetof(mcpt_shared, current) == 12, "current at offset 12");
static_assert(offsetof(mcpt_shared, power_modes) == 16, "power_modes at offset 16");
static_assert(offsetof(mcpt_shared, alive_us) == 20, "alive_us in the spare word at offset 20");

struct mcpt_dev {
    uint32_t axis;               // 0 pan, 1 tilt: its place in mcpt_axis_records and per-motor counts
    const char *name;            // "Pan" or "Tilt", for log messages
    int fd;                      // "/dev/pantilt", shared by both records
    const uint32_t *regs;        // this axis's row of mcpt_slot_addr
    int32_t rotation_steps;      // RotationSteps
    int32_t ref_pos;             // RefPos
    int32_t sensor_pos;          // SensorPos
    int32_t min_pos;             // MinPos
    int32_t max_pos;             // MaxPos
    int32_t ends_joined;         // EndsJoined
    int32_t reset_speed;         // ResetSpeed
    int32_t reset_speed_homing;  // ResetSpeedHoming
    int32_t max_deviation;       // MaximumPositionDeviation
    int32_t flip_coord;          // FlipCoord
    uint32_t speed_comp;         // speed compensation, 2048 = 1.0
    int32_t no_initialize;       // NoInitialize
    int32_t failed;              // axis marked failed
    int32_t ready;               // set-up or homing has run
    int lock_state;              // 0 while this process holds the axis lock
    sem_t *sem;                  // the axis lock, or nullptr
    int shm_fd;                  // shared-memory descriptor, negative when opening failed
    mcpt_shared *shared;         // the shared record (process-private stand-in when it is unusable)
    int32_t known_position;      // XACTUAL as this process last read or wrote it
    mcpt_axis_setup setup;       // the set-up and the resets it met
    mcpt_axis_watch watch;       // step-loss supervision; outlives mcpt_init
    mcpt_home_ctx home;          // the homing sequence and its result; outlives mcpt_init
};

constexpr uint32_t MCPT_AXIS_PAN = 0;
constexpr uint32_t MCPT_AXIS_TILT = 1;
constexpr uint32_t MCPT_SPEED_COMP_DEFAULT = 2146;

// The two records, pan first; zero at load.
extern mcpt_dev mcpt_axis_records[MCPT_NUM_AXES];

// What belongs to the controller rather than to one axis; per process, like the axis records.
struct mcpt_controller_state {
    uint32_t resets;                        // resets seen, both kinds
    uint32_t driver_errors[MCPT_NUM_AXES];  // driver errors seen, by motor
    uint8_t deviation_repeat;               // small deviations in a row not yet reported (both axes)
    mcpt_controller_events untaken;         // what the host has not yet taken (mcpt_take_controller_events)
};
extern mcpt_controller_state mcpt_controller;

// True when dev is one of the two records and mcpt_init has succeeded.
bool mcpt_handle_valid(const mcpt_dev *dev);
