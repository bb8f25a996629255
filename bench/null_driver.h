// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The in-process null driver of the floor benchmark: interposes open and ioctl of "/dev/pantilt",
// the clock (g_get_monotonic_time, g_usleep), syslog and the heap (malloc and friends), so that
// what a call costs is the library's own work plus transfers that cost a few nanoseconds each.
#pragma once

#include <cstdint>
#include <vector>

#include "mcpt_driver.h"

namespace mcpt_sim {
struct Session;
}

namespace nulldrv {

// Where a transfer's reply comes from.
enum class Answer {
    RegisterFile,  // a register file of 256 addresses: writes store, reads return the stored value
    Model,         // the simulated head's register model on its virtual clock (recording)
    Replay,        // the replies recorded from the model, in order
};

// One recorded transfer: the request's command byte and address, and the reply.
struct Recorded {
    uint8_t cmd;
    uint8_t addr;
    uint32_t value;
    uint8_t status;
};

struct Driver {
    int fd = -1;          // descriptor handed out for "/dev/pantilt" (one on /dev/null)
    bool kernel = false;  // each transfer also makes one real, cheap system call
    Answer answer = Answer::RegisterFile;
    uint32_t regs[256] = {};
    uint64_t transfers = 0;                        // register transfers answered
    std::vector<mcpt_reg_msg> *capture = nullptr;  // when set, every request is appended to it
    // Model: the head, and whether its replies are appended to `script`.
    mcpt_sim::Session *model = nullptr;
    bool recording = false;
    // Replay: the script, the next entry and the requests that differed from the recording.
    std::vector<Recorded> script;
    size_t next = 0;
    uint64_t mismatches = 0;
};
extern Driver driver;

// The clock behind g_get_monotonic_time and g_usleep. Real: both pass through. Virtual: time moves
// only by sleeps and by transfer_us per transfer, as on the simulated head's virtual clock (in Model
// mode the head's own clock is used).
struct TimeSource {
    bool virtual_time = false;
    int64_t now_us = 0;
    int64_t transfer_us = 40;
    uint64_t reads = 0;   // g_get_monotonic_time calls
    uint64_t sleeps = 0;  // g_usleep calls
};
extern TimeSource timing;

// Calls counted by the interposers since the start of the process.
struct Counts {
    uint64_t allocations = 0;          // malloc, calloc, realloc, aligned allocations
    uint64_t library_allocations = 0;  // of these, called directly from the library's code
    uint64_t logs = 0;                 // syslog calls (dropped, not written)
};
extern Counts counts;

// The model's virtual time now, and attaching it (a private head on its virtual clock).
bool attach_model(const char *head_config, int64_t transfer_us);
int64_t model_now_us();
// Starts a replay of the script from its first entry, at the recorded start time.
void restart_replay(int64_t start_us);
// While on, allocations are also attributed to their caller (slow; for one-off calls only).
void set_attribution(bool on);

}  // namespace nulldrv
