// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// What a load run leaves behind, and the checks made from it: the head's own trace (every transfer
// and axis-lock operation stamped with its process), the call logs of the workers and the kills.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lock_check.h"

namespace stress {

// A call that a worker completed.
struct Call {
    int pid = 0;
    int64_t start_us = 0;
    int64_t end_us = 0;
    std::string name;  // get_stat, move_dest, home, limited, attach (set-up with NoInitialize), ...
    int axes = 0;      // bit 0 pan, bit 1 tilt
    int result = 0;
};

// A kill: when the signal went out, and when the process was reaped (every record it made comes
// before that).
struct Kill {
    int pid;
    int64_t t_us;
    int64_t reaped_us;
};

// A write of XACTUAL as the head saw it: where the axis physically stood when its counter was set.
struct PositionWrite {
    int pid;
    int axis;
    int64_t t_us;
    int32_t value;
    int64_t physical;
};

// The parts of the trace that the checks read, drained from the head while the load runs (the
// head keeps only the last 131072 records).
class TraceDrain {
public:
    // Attaches to the head in `state_path`; null and *error on failure.
    static std::unique_ptr<TraceDrain> open(const std::string &state_path, std::string *error);
    ~TraceDrain();
    // Takes every record written since the last drain; false once records were lost in between.
    bool drain();
    const std::vector<simtest::LockEvent> &events() const { return events_; }
    const std::vector<PositionWrite> &position_writes() const { return writes_; }
    uint64_t transfers() const { return transfers_; }

    struct Impl;

private:
    explicit TraceDrain(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    std::vector<simtest::LockEvent> events_;
    std::vector<PositionWrite> writes_;
    uint64_t transfers_ = 0;
};

// The lines of a worker's call log.
std::vector<Call> read_calls(const std::string &path, int pid);

// Whether a result is one that the header documents for the call.
bool documented(const Call &c);

// The longest a call may take by the rules of the locks it needs: its own work, every live hold of
// another process that it met (homing runs, and the limited mode's standstill waits), and for each
// holder killed meanwhile the second after which its lock is taken over; `slack_us` on top.
int64_t allowed_duration_us(const Call &c, const std::vector<Call> &all, const std::vector<Kill> &kills,
                            int64_t slack_us);

// A kill of a process that held an axis lock, and how the survivors went on.
struct Recovery {
    Kill kill;
    int axis;
    const Call *first_call = nullptr;  // the first survivor call on the axis begun after the kill
    int64_t recovery_us = 0;           // from the kill to the end of that call
};
// The axes that each killed process held when it died, from the trace's lock operations.
std::vector<Recovery> recoveries(const std::vector<simtest::LockEvent> &events, const std::vector<Kill> &kills,
                                 const std::vector<Call> &calls);

// Where each completed homing left the axes: the physical position at the last write of XACTUAL that
// the homing process made before the call returned, per axis (pan first).
struct HomedAt {
    const Call *call;
    int64_t physical[2];
    bool found[2];
};
HomedAt homed_at(const Call &home, const std::vector<PositionWrite> &writes);

}  // namespace stress
