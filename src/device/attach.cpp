// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Attaching an axis to its named semaphore and its shared record.
#include "device/attach.h"
#include "log/log.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

const char *const mcpt_sem_names[MCPT_NUM_AXES] = {"wrenfall_pan_lock", "wrenfall_tilt_lock"};
const char *const mcpt_shm_names[MCPT_NUM_AXES] = {"wrenfall_pan_shmem", "wrenfall_tilt_shmem"};

namespace {
constexpr mode_t SEM_PERMISSIONS = 0644;
constexpr mode_t SHM_PERMISSIONS = 0770;

// Stand-ins for axes whose shared record cannot be used: the axis then keeps its power state and
// speed limit for this process only, and nothing ever dereferences a missing record.
mcpt_shared private_records[MCPT_NUM_AXES];

const char *axis_word(const mcpt_dev *dev)
{
    return dev->axis == MCPT_AXIS_PAN ? "pan" : "tilt";
}

// True when the object behind fd holds a whole record, so that touching the mapping cannot fault.
bool holds_record(int fd)
{
    struct stat st {};
    return fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(MCPT_SHARED_SIZE);
}
}  // namespace

void mcpt_attach(mcpt_dev *dev)
{
    const char *word = axis_word(dev);
    mcpt_shared *fallback = &private_records[dev->axis];
    *fallback = mcpt_shared{};
    dev->shared = fallback;

    sem_t *sem = sem_open(mcpt_sem_names[dev->axis], O_CREAT, SEM_PERMISSIONS, 1u);
    if (sem == SEM_FAILED) {
        mcpt_log(LOG_WARNING, "Failed to create %s semaphore", word);
        sem = nullptr;
    }
    dev->sem = sem;

    dev->shm_fd = shm_open(mcpt_shm_names[dev->axis], O_CREAT | O_RDWR, SHM_PERMISSIONS);
    if (dev->shm_fd < 0) {
        mcpt_log(LOG_WARNING, "Failed to create %s shared memory", word);
        return;
    }

    bool sized = true;
    if (ftruncate(dev->shm_fd, MCPT_SHARED_SIZE) != 0) {
        mcpt_log(LOG_WARNING, "Failed to truncate %s shared memory", word);
        sized = holds_record(dev->shm_fd);
    }

    void *map = mmap(nullptr, MCPT_SHARED_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, dev->shm_fd, 0);
    if (map == MAP_FAILED) {
        mcpt_log(LOG_WARNING, "Failed to map %s shared memory", word);
        return;
    }
    if (sized)
        dev->shared = static_cast<mcpt_shared *>(map);
}
