// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// A process's attachment to a simulated head: the State mapped from a shared file (several processes
// drive one head) or held privately, the head's robust process-shared lock and its clock.
#pragma once

#include <cstdint>
#include <string>

#include "mcpt_sim/model.h"

namespace mcpt_sim {

struct Session {
    State *state = nullptr;
    int fd = -1;  // state file, or -1 for a private head
};

// Maps the state file, creating and powering on the head when the file is new (configured from
// config_path or the built-in head; virtual_clock chooses the clock of a new head; an existing head
// keeps the clock it was created with). Null and *error on failure.
Session *session_open_file(const char *path, const char *config_path, bool virtual_clock, std::string *error);
Session *session_open_private(const char *config_path, bool virtual_clock, std::string *error);
Session *session_open_private(const HeadConfig &config, bool virtual_clock, std::string *error);
void session_close(Session *session);

// The prefix of the library's semaphores and shared-memory objects on this head
// ("mcpt_sim_<head id>_"): every head, shared or private, has records of its own, so that two
// simulated heads never share a lock or a power record, nor meet a real head's.
std::string ipc_prefix(const State *s);
// The library's record names (without prefix): its axis semaphores and shared-memory objects.
extern const char *const kLibrarySemNames[2];
extern const char *const kLibraryShmNames[2];
// Removes the library's records under `prefix` (those of a head that is powered off for good).
void unlink_records(const std::string &prefix);

// The head's time now: the virtual clock, or the monotonic clock in microseconds.
int64_t session_now_us(const State *s);

// Holds the head's lock for one scope and brings the model up to the present. A holder that died
// while holding it leaves the lock to the next taker (the model stays as far as it had got).
class HeadLock {
public:
    explicit HeadLock(Session *session);
    ~HeadLock();
    HeadLock(const HeadLock &) = delete;
    HeadLock &operator=(const HeadLock &) = delete;
    State *operator->() const { return state_; }
    State *get() const { return state_; }

private:
    State *state_;
};

// The virtual clock, one for every process that drives the head. A sleep ends when the clock
// reaches its wake-up time; the clock moves on only while every thread that takes part in it
// sleeps, to the earliest wake-up, and by TransferTimeUs with every register transfer. A thread
// takes part from its first sleep; it holds the clock back while it runs, unless it stays away from
// the head (no transfer, clock read or sleep) for 50 ms of real time, and leaves when it ends. Two
// processes that each sleep 10 ms side by side see 10 ms pass, not 20. Without room for another
// member a thread's sleep just moves the clock on.
void clock_sleep(Session *session, int64_t us);
int64_t clock_read(Session *session);
// Called with the head's lock held by the process whose transfer took the bus time.
void clock_transfer(State *s);
// The calling thread leaves the clock (at exit).
void clock_leave(Session *session);

// Takes the lock without the scope guard (for tests that kill a holder).
void head_lock_raw(State *s);
void head_unlock_raw(State *s);

}  // namespace mcpt_sim
