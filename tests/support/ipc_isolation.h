// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Keeps tests off the system-wide semaphore and shared-memory names.
//
// Linking ipc_isolation.cpp into a test program interposes sem_open and shm_open: every name is
// mapped onto a per-run prefix ($MCPT_TEST_IPC_PREFIX, or "mcpt_test_<pid>_" when unset), and every
// object created that way is unlinked at exit or by unlink_all(). Several processes of one test
// share objects by sharing the environment variable.
#pragma once

#include <string>

namespace mcpt_test {

// Faults the interposed calls inject while set.
struct IpcFaults {
    bool sem_open = false;  // sem_open fails with EACCES
    bool shm_open = false;  // shm_open fails with EACCES
};
IpcFaults &ipc_faults();

// The name an object of the library's name `name` really gets.
std::string ipc_name(const char *name);
// Removes every object that this process created under its prefix.
void ipc_unlink_all();

}  // namespace mcpt_test
