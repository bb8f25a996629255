// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The simulated head's IPC names of a benchmark program that runs the library against it.
#pragma once

#include <semaphore.h>
#include <sys/mman.h>

// Removes the library's semaphores and shared-memory objects. The shim maps these names onto
// MCPT_SIM_IPC_PREFIX, as it did when the library created them.
inline void remove_sim_ipc()
{
    sem_unlink("/wrenfall_pan_lock");
    sem_unlink("/wrenfall_tilt_lock");
    shm_unlink("/wrenfall_pan_shmem");
    shm_unlink("/wrenfall_tilt_shmem");
}
