// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Library entry: opening the driver, the axis records, attaching the locks and shared records, and
// what every exported call does with a handle it cannot use.
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <syslog.h>

#include <cstring>

#include "bench.h"
#include "device/attach.h"
#include "device/records.h"
#include "device/slots.h"
#include "ipc_isolation.h"

using ::testing::ElementsAre;

namespace {

class Init : public bench::BenchTest {};

TEST_F(Init, WithoutTheNodeFailsAndLeavesOutAlone)
{
    bench::driver().present = false;
    mcpt_dev **sentinel = reinterpret_cast<mcpt_dev **>(0x1234);
    mcpt_dev **devs = sentinel;
    EXPECT_EQ(mcpt_init(&devs), -1);
    EXPECT_EQ(devs, sentinel);
    EXPECT_THAT(bench::log_lines(), ElementsAre("3 /dev/pantilt open failed, No such file or directory!"));
    EXPECT_EQ(mcpt_axis_records[0].fd, -1);
    uint32_t v = 0;
    EXPECT_EQ(mcpt_read_reg(mcpt_devs[0], 0x21, &v), -5) << "handles stay unusable after a failed init";
}

TEST_F(Init, FillsBothRecordsAndHandsOutTheList)
{
    mcpt_dev **devs = nullptr;
    const mode_t umask_before = umask(0);  // the objects get exactly the modes the library asks for
    ASSERT_EQ(mcpt_init(&devs), 2);
    umask(umask_before);
    ASSERT_EQ(devs, mcpt_devs);
    EXPECT_EQ(devs[0], &mcpt_axis_records[0]);
    EXPECT_EQ(devs[1], &mcpt_axis_records[1]);
    EXPECT_EQ(devs[2], nullptr);
    const mcpt_dev &p = mcpt_axis_records[0];
    const mcpt_dev &t = mcpt_axis_records[1];
    EXPECT_EQ(p.axis, 0u);
    EXPECT_EQ(t.axis, 1u);
    EXPECT_STREQ(p.name, "Pan");
    EXPECT_STREQ(t.name, "Tilt");
    EXPECT_EQ(p.fd, bench::driver().fd);
    EXPECT_EQ(t.fd, p.fd);
    EXPECT_EQ(p.regs, mcpt_slot_addr[0]);
    EXPECT_EQ(t.regs, mcpt_slot_addr[1]);
    for (const mcpt_dev *d : {&p, &t}) {
        EXPECT_EQ(d->speed_comp, 2146u);
        EXPECT_EQ(d->ready, 0);
        EXPECT_EQ(d->failed, 0);
        EXPECT_EQ(d->lock_state, 0);
        EXPECT_EQ(d->rotation_steps | d->min_pos | d->max_pos | d->sensor_pos | d->reset_speed | d->reset_speed_homing |
                      d->max_deviation | d->flip_coord | d->ends_joined,
                  0);
        EXPECT_NE(d->sem, nullptr);
        EXPECT_GE(d->shm_fd, 0);
        struct stat st {};
        ASSERT_EQ(fstat(d->shm_fd, &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0770u) << "shared record mode";
        const std::string sem_file = "/dev/shm/sem." + mcpt_test::ipc_name(mcpt_sem_names[d->axis]).substr(1);
        ASSERT_EQ(stat(sem_file.c_str(), &st), 0) << sem_file;
        EXPECT_EQ(st.st_mode & 0777, 0644u) << "semaphore mode";
        ASSERT_NE(d->shared, nullptr);
        EXPECT_EQ(d->shared->lock_count, 0u) << "a new shared record reads all zero";
        EXPECT_EQ(d->shared->power_modes, 0);
    }
    EXPECT_NE(p.shared, t.shared);
    EXPECT_TRUE(bench::logs().empty());
    EXPECT_TRUE(bench::driver().log.empty()) << "init makes no register transfer";
}

TEST_F(Init, TheHandleListDoesNotDependOnInit)
{
    EXPECT_EQ(mcpt_devs[0], &mcpt_axis_records[0]);
    EXPECT_EQ(mcpt_devs[1], &mcpt_axis_records[1]);
    EXPECT_EQ(mcpt_devs[2], nullptr);
}

TEST_F(Init, SecondInitResetsTheRecordsButKeepsTheSharedContents)
{
    ASSERT_EQ(init(), 2);
    pan->shared->power_modes = 5;
    pan->shared->vmax = 700;
    pan->rotation_steps = 900;
    pan->failed = 1;
    pan->ready = 1;
    pan->setup.keys_read = 1;
    mcpt_controller.resets = 2;
    mcpt_controller.driver_errors[1] = 1;
    // What this process learnt of the axis's moves stays: the supervision and the homing record.
    pan->watch.sensor_half_width = 500;
    pan->watch.missed_triggers = 2;
    pan->home.sensor_width = 1001;
    mcpt_controller.deviation_repeat = 1;
    ASSERT_EQ(init(), 2);
    EXPECT_EQ(pan->rotation_steps, 0);
    EXPECT_EQ(pan->failed, 0);
    EXPECT_EQ(pan->ready, 0);
    EXPECT_EQ(pan->setup.keys_read, 0);
    EXPECT_EQ(mcpt_controller.resets, 0u);
    EXPECT_EQ(mcpt_controller.driver_errors[1], 0u);
    EXPECT_EQ(pan->shared->power_modes, 5);
    EXPECT_EQ(pan->shared->vmax, 700);
    EXPECT_EQ(pan->watch.sensor_half_width, 500);
    EXPECT_EQ(pan->watch.missed_triggers, 2u);
    EXPECT_EQ(pan->home.sensor_width, 1001u);
    EXPECT_EQ(mcpt_controller.deviation_repeat, 1);
}

// Each attach step that fails is logged as a warning and init still succeeds; an axis without a
// usable shared record gets one of its own, so power state and speed limits keep working.
TEST_F(Init, AttachFailuresAreWarningsAndLeaveAUsableRecord)
{
    struct Case {
        const char *name;
        void (*arm)();
        const char *step;  // the word in the warnings, between the axis and "shared memory"/"semaphore"
        bool has_sem;
        bool private_record;
    };
    const Case cases[] = {
        {"semaphore", [] { mcpt_test::ipc_faults().sem_open = true; }, "create %s semaphore", false, false},
        {"shared memory", [] { mcpt_test::ipc_faults().shm_open = true; }, "create %s shared memory", true, true},
        {"truncate", [] { bench::faults().ftruncate = true; }, "truncate %s shared memory", true, true},
        {"map", [] { bench::faults().mmap_shared = true; }, "map %s shared memory", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bench::reset();
        c.arm();
        ASSERT_EQ(init(), 2);
        std::vector<std::string> expected;
        for (const char *axis : {"pan", "tilt"}) {
            char text[128];
            std::snprintf(text, sizeof text, c.step, axis);
            expected.push_back(std::string("4 Failed to ") + text);
        }
        EXPECT_EQ(bench::log_lines(), expected);
        for (mcpt_dev *d : {pan, tilt}) {
            EXPECT_EQ(d->sem != nullptr, c.has_sem);
            ASSERT_NE(d->shared, nullptr);
            d->shared->power_modes = 9;  // must not fault
        }
        EXPECT_NE(pan->shared, tilt->shared);
        // Attach again without faults: the shared object shows what was written only when the axis
        // really used it, not a private stand-in.
        mcpt_test::ipc_faults() = {};
        bench::faults() = {};
        ASSERT_EQ(init(), 2);
        EXPECT_EQ(pan->shared->power_modes, c.private_record ? 0 : 9);
    }
}

TEST_F(Init, TruncateFailureOnAnAlreadySizedObjectKeepsTheSharedRecord)
{
    ASSERT_EQ(init(), 2);
    pan->shared->power_modes = 13;
    bench::faults().ftruncate = true;
    ASSERT_EQ(init(), 2);
    EXPECT_EQ(pan->shared->power_modes, 13) << "the object already holds a whole record, so it is used";
}

// Every exported call refuses a handle it cannot use, and NULL out-pointers, with -5.
TEST_F(Init, UnusableHandlesAndNullOutPointersGiveMinusFive)
{
    uint32_t v = 0;
    EXPECT_EQ(mcpt_read_reg(mcpt_devs[0], 0x21, &v), -5) << "before init";
    EXPECT_EQ(mcpt_write_reg(mcpt_devs[1], 0x21, 1), -5) << "before init";
    EXPECT_EQ(mcpt_init(nullptr), -5);
    ASSERT_EQ(init(), 2);
    mcpt_dev *foreign = reinterpret_cast<mcpt_dev *>(&v);
    EXPECT_EQ(mcpt_read_reg(nullptr, 0x21, &v), -5);
    EXPECT_EQ(mcpt_read_reg(foreign, 0x21, &v), -5);
    EXPECT_EQ(mcpt_read_reg(pan, 0x21, nullptr), -5);
    EXPECT_EQ(mcpt_write_reg(nullptr, 0x21, 1), -5);
    EXPECT_EQ(mcpt_write_reg(foreign, 0x21, 1), -5);
    EXPECT_TRUE(bench::driver().log.empty());
    EXPECT_EQ(bench::calls().sem_trywait, 0);
}

}  // namespace
