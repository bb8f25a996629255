// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Who owns the head. The head service holds an exclusive flock on the head's device node for as long
// as it runs, whatever bus it serves on, and publishes where it serves in the owner file beside the
// lock; a direct host of the library (the tool with --direct, the Python package) holds a shared
// flock while it drives the head, so that no service takes the head from under it.
//
// The owner file, a key file written whole (a temporary file renamed over it):
//     [Owner]
//     Pid=1234
//     Address=unix:path=/run/dbus/system_bus_socket
// Address is empty while the service connects to its bus. The file lies beside the simulated head's
// state file (STATE.owner) or, for the real head, in the runtime directory ($MCPT_RUNTIME_DIR, else
// /run/mcptd) as pantilt.owner. A file whose head nobody holds (a service that was killed) is stale
// and means nothing.
#pragma once

#include <sys/types.h>

#include <string>

struct mcpt_owner {
    pid_t pid = 0;
    std::string address;  // D-Bus address; empty: not known yet
};

// The owner file of the simulated head in that state file, or of the real head when it is empty.
std::string mcpt_owner_file(const std::string &sim_state);

// The owner file's contents; false when there is none or it is not one.
bool mcpt_read_owner(const std::string &path, mcpt_owner *out);
// Writes the owner file atomically, readable by everyone (it names a bus address, no secret).
bool mcpt_write_owner(const std::string &path, const mcpt_owner &owner, std::string *error);

enum class mcpt_lock_state {
    taken,        // this process holds the lock now
    held,         // another process holds the head exclusively: a service
    held_shared,  // asked exclusive: only shared holders (direct hosts) keep it from this process
    unknown,      // the node cannot be opened here (no such node, not allowed): nobody can tell
};

// A lock on the head's device node, held until it is released or destroyed (a forked child shares
// it; a program it executes does not get the descriptor). The node is opened by this process, not
// through the library.
class mcpt_head_lock {
public:
    mcpt_head_lock() = default;
    ~mcpt_head_lock() { release(); }
    mcpt_head_lock(const mcpt_head_lock &) = delete;
    mcpt_head_lock &operator=(const mcpt_head_lock &) = delete;

    // Tries the lock without waiting: exclusive (the service) or shared (a direct host).
    mcpt_lock_state take(bool exclusive);
    void release();
    // Why the node could not be opened (after unknown).
    const std::string &error() const { return error_; }

private:
    int fd_ = -1;
    std::string error_;
};

// The owner of a held head, waiting up to wait_ms for its owner file to name a bus address (a
// service that has just taken the head connects to its bus first). False when the file names no
// living process; true with an empty address when it names one that published no address in time.
bool mcpt_find_owner(const std::string &owner_file, int wait_ms, mcpt_owner *out);
