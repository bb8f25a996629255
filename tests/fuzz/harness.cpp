// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "harness.h"

#include <semaphore.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench.h"
#include "device/records.h"
#include "homing/sequences.h"
#include "motion/watch.h"

namespace fuzz {
namespace {
// At 1 ms a read, a wait of one second ends after about a thousand reads.
constexpr int64_t CLOCK_STEP_PER_READ_US = 1000;
// Index into the bench clock's list of sleeps from which cycles_since_mark() counts next.
size_t mark = 0;
}  // namespace

Axes fresh()
{
    bench::reset();
    // The supervision and the homing record outlive mcpt_init: each input starts without them.
    for (mcpt_dev &d : mcpt_axis_records) {
        d.watch = {};
        d.home = {};
    }
    // This counter sits in the controller and not in the axis records, so the loop above does not
    // reach it.
    mcpt_controller.deviation_repeat = 0;
    bench::clock().advance_per_read_us = CLOCK_STEP_PER_READ_US;
    mark = 0;
    mcpt_dev **devs = nullptr;
    // The count is checked before devs[0] and devs[1] are used below.
    require(mcpt_init(&devs) == MCPT_NUM_AXES, "mcpt_init on the bench");
    // Both motors stand still unless a reply says otherwise.
    bench::set_reg("pan", "DRV_STATUS", 0x80000000u);
    bench::set_reg("tilt", "DRV_STATUS", 0x80000000u);
    return {devs[0], devs[1]};
}

void finish()
{
    for (mcpt_dev &d : mcpt_axis_records) {
        if (d.sem != nullptr)
            sem_close(d.sem);
        if (d.shm_fd >= 0) {
            munmap(d.shared, MCPT_SHARED_SIZE);  // fails harmlessly on a process-private stand-in
            close(d.shm_fd);
        }
    }
    close(mcpt_axis_records[0].fd);
    // Wiped only after the handles above are closed, since the loop reads them from these records.
    // No pointer to an unmapped record or a closed semaphore is left for the next input.
    std::memset(mcpt_axis_records, 0, sizeof mcpt_axis_records);
    bench::reset();
    // An emptied container may keep its capacity, which would look like growth between inputs.
    bench::logs().shrink_to_fit();
}

GKeyFile *example_keys()
{
    GKeyFile *kf = bench::load_example_keys();
    require(kf != nullptr, "example keys load");
    return kf;
}

void require(bool ok, const char *what, int detail)
{
    if (ok)
        return;
    std::fprintf(stderr, "invariant broken: %s (%d)\n", what, detail);
    // Unlike assert(), this also stops a build with NDEBUG.
    std::abort();
}

void require_result(int result, std::initializer_list<int> documented, const char *call)
{
    if (std::find(documented.begin(), documented.end(), result) == documented.end()) {
        std::fprintf(stderr, "%s returned %d, not a documented result\n", call, result);
        std::abort();
    }
}

void require_locks_free(const Axes &axes)
{
    for (mcpt_dev *d : {axes.pan, axes.tilt}) {
        int value = -1;
        // A value of 0 means that a call kept the lock, and one above 1 that it released the lock
        // too often. An axis without a semaphore has nothing to check.
        if (d->sem != nullptr && (sem_getvalue(d->sem, &value) != 0 || value != 1)) {
            std::fprintf(stderr, "%s lock not released: semaphore at %d\n", d->name, value);
            std::abort();
        }
    }
}

size_t cycles_since_mark()
{
    const auto &s = bench::clock().sleeps;
    // Only sleeps of exactly 10000 us count. With sleeps of 10000, 500 and 10000 and the mark at 0
    // the result is 2; the mark then moves to 3, so an immediate second call gives 0. Callers
    // therefore call once before the homing to drop older sleeps.
    const size_t n = static_cast<size_t>(std::count(s.begin() + static_cast<long>(mark), s.end(), 10000u));
    mark = s.size();
    return n;
}

}  // namespace fuzz
