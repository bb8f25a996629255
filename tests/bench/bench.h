// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The register-level test bench: a fake "/dev/pantilt", a virtual clock, captured syslog and
// platform-call faults. Linking the bench into a test program interposes open, ioctl, syslog,
// g_get_monotonic_time, g_usleep, sem_timedwait, sem_post, ftruncate and mmap; every call that is
// not aimed at the fake device or an armed fault passes through to the system.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "mcpt.h"
#include "mcpt_driver.h"

struct mcpt_dev;

namespace bench {

enum class Dir { Any, Read, Write };

// One register transfer as the fake driver saw it. value is the written value or the read reply.
struct Transfer {
    uint8_t cmd = 0;
    uint8_t addr = 0;
    uint32_t value = 0;
    uint32_t sent = 0;    // the value field of the request as the library sent it
    uint8_t status = 0;   // status byte returned
    bool failed = false;  // the ioctl returned -1
    bool is_read() const { return (cmd & MCPT_CMD_IS_READ) != 0; }
};

// The fake driver behind "/dev/pantilt": a register file of 256 addresses.
struct Driver {
    bool present = true;  // false: opening the node fails with ENOENT
    int fd = -1;          // descriptor handed out for the node (-1 until opened)
    std::array<uint32_t, 256> regs{};
    std::vector<Transfer> log;               // every register transfer, failed ones included
    std::vector<mcpt_axis_info> axis_infos;  // every axis-geometry message received

    // Faults and scripted replies.
    std::vector<long> fail_nth;                     // 1-based transfer numbers (counting log) that fail
    std::map<uint8_t, Dir> fail_addr;               // every transfer to the address (in that direction) fails
    std::deque<uint8_t> statuses;                   // status bytes for the next replies, in order
    std::map<uint8_t, std::deque<uint32_t>> reads;  // successive read replies per address; the last repeats
    bool fail_all = false;                          // every register transfer fails
    // Runs for every transfer after the default handling (register file, scripted reads); may
    // change t.value (the reply), t.status or t.failed. The hook of a scripted register model.
    std::function<void(Transfer &t)> on_transfer;

    // Arms a failure of the n-th transfer from now (1 = the next one).
    void fail_next(long n = 1) { fail_nth.push_back(static_cast<long>(log.size()) + n); }
    void script_reads(uint8_t addr, std::deque<uint32_t> values) { reads[addr] = std::move(values); }
};
Driver &driver();

// The virtual clock behind g_get_monotonic_time and g_usleep.
struct Clock {
    int64_t now_us = 1000000000;      // arbitrary start, far from 0
    int64_t advance_per_read_us = 0;  // each g_get_monotonic_time call advances the clock by this
    int reads = 0;                    // g_get_monotonic_time calls so far
    std::vector<uint64_t> sleeps;     // every g_usleep argument
    std::function<void()> on_sleep;   // runs after each g_usleep advanced the clock
};
Clock &clock();

struct LogEntry {
    int priority;
    std::string text;  // formatted, %m expanded
};
std::vector<LogEntry> &logs();

// Platform-call faults beyond the device.
struct PlatformFaults {
    bool ftruncate = false;            // ftruncate fails with EPERM
    bool mmap_shared = false;          // mmap of a MAP_SHARED file mapping fails with ENOMEM
    bool sem_post = false;             // sem_post fails with EOVERFLOW
    int sem_timedwait_errno = 0;       // nonzero: sem_timedwait fails at once with this errno
    int sem_timedwait_interrupts = 0;  // the next n sem_timedwait calls are interrupted (EINTR)
    // Runs inside sem_post before the semaphore is posted: what another process does meanwhile.
    std::function<void()> before_sem_post;
};
PlatformFaults &faults();
// Counts of calls seen by the interposers, for tests that assert "no lock was touched".
struct CallCounts {
    int sem_trywait = 0;
    int sem_post = 0;
    int sem_timedwait = 0;
};
CallCounts &calls();

// Resets the driver, the clock, the logs, the faults and this process's semaphores and shared records.
void reset();

// --- Readable traces -----------------------------------------------------------------------
// A transfer as one line: "<axis> <R|W> <register>[ <value>]", e.g. "pan W XTARGET 600" or
// "tilt R RAMP_STAT". The axis is the command byte's; a register of the other axis is prefixed with
// it ("pan R tilt.XACTUAL"), GCONF and GSTAT by name, anything else in hex. Values are signed
// decimal; a failed transfer ends in " !".
std::string format(const Transfer &t);
using Trace = std::vector<std::string>;
Trace trace();  // every transfer since the last clear
void clear_trace();
// Values written to one register of an axis ("pan", "VMAX"), in order.
std::vector<int32_t> written(const std::string &axis, const std::string &reg);
// The controller address of a register of an axis ("tilt", "XACTUAL" -> 0x41; "GCONF" -> 0x00).
uint8_t address(const std::string &axis, const std::string &reg);
// Sets the register file entry behind a named register.
void set_reg(const std::string &axis, const std::string &reg, uint32_t value);
uint32_t reg(const std::string &axis, const std::string &reg);
// Log lines at a priority, or all lines as "<priority> <text>".
std::vector<std::string> log_lines();

// The example key file's keys for both axes, and that text loaded (the caller frees it; null when
// it does not load).
extern const char EXAMPLE_KEYS[];
GKeyFile *load_example_keys();

// Fixture: a fresh bench and, after init(), the two handles.
class BenchTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    // mcpt_init through the bench; returns its result and fills pan/tilt.
    int init();
    // The value of an axis's semaphore: 1 free, 0 held.
    static int sem_value(const mcpt_dev *dev);
    // Takes an axis's semaphore behind the library's back, as another process holding the lock would.
    static void hold(mcpt_dev *dev);
    // Takes an axis's semaphore as another process in a long hold would: from now on it refreshes
    // the liveness stamp (the clock's low word plus stamp_ahead_us) at every sleep until working_us
    // have passed, then releases the lock as mcpt_unlock does, or, without `release`, keeps it and
    // stamps no more, as a holder killed then. working_us 0 stamps nothing. Uses the sleep hook.
    static void hold_working(mcpt_dev *dev, int64_t working_us, bool release, int64_t stamp_ahead_us = 0);
    // Runs action once, on the first sleep that brings the virtual clock to now + us or later; a
    // sleep hook set before (a working holder's) goes on running.
    static void after(int64_t us, std::function<void()> action);
    mcpt_dev *pan = nullptr;
    mcpt_dev *tilt = nullptr;
};

}  // namespace bench
