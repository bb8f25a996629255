// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The shared state file, its robust lock, the control API and the trace.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "mcpt_sim/control.h"
#include "mcpt_sim/session.h"
#include "sim_head.h"

using namespace mcpt_sim;

namespace {
// Exercises one simulated head shared through a state file in a temporary folder. Each test first
// attaches a Control, which injects faults and reads the physical state; where register traffic is
// needed, a Session on the same path supplies it, and the effects of one side are checked through
// the other. transfer_through holds the head's lock for a single transfer, so the Control can get
// at the head between transfers. The remaining tests cover a process that dies holding the lock
// and the trace written as CSV.
class StateFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/mcpt_sim_state_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        path_ = dir_ + "/head";
    }
    void TearDown() override
    {
        std::remove(path_.c_str());
        std::remove((dir_ + "/trace.csv").c_str());
        // rmdir removes only an empty folder, so a test that writes a further file here must have
        // it removed above.
        rmdir(dir_.c_str());
    }
    std::unique_ptr<Control> open()
    {
        std::string error;
        auto c = Control::open(path_, nullptr, &error);
        // An ASSERT cannot be used in a function that returns a value, so a failed open is
        // reported and the caller gets the null pointer.
        EXPECT_TRUE(c) << error;
        return c;
    }
    std::string dir_, path_;
};

int transfer_through(Session *session, uint8_t cmd, uint8_t addr, uint32_t value, mcpt_reg_msg *reply)
{
    HeadLock s(session);
    reply->cmd = cmd;
    reply->addr = addr;
    reply->value = value;
    return transfer(s.get(), reply, getpid());
}
}  // namespace

TEST_F(StateFile, TwoAttachmentsDriveOneHead)
{
    auto a = open();
    auto b = open();
    // The pan axis: it holds its place without current, while the tilt sinks in real time.
    a->slip(Axis::Pan, -77);
    a->set_stalled(Axis::Tilt, true);
    // A slip moves the axis but not its counter: physical becomes -77 while xactual stays 0. The
    // second attachment sees both.
    const PhysicalState pan = b->physical(Axis::Pan);
    EXPECT_EQ(pan.physical, -77);
    EXPECT_EQ(pan.xactual, 0);
    EXPECT_TRUE(b->physical(Axis::Tilt).stalled);
    b->clear_faults();
    EXPECT_FALSE(a->physical(Axis::Tilt).stalled);

    std::string error;
    Session *s = session_open_file(path_.c_str(), nullptr, false, &error);
    ASSERT_NE(s, nullptr) << error;
    mcpt_reg_msg msg{};
    // 0x4D is the tilt's XTARGET. The count of one transfer below shows that the slip and the
    // stall set through the Control are not counted as transfers.
    EXPECT_EQ(transfer_through(s, MCPT_CMD(MCPT_DRIVER_AXIS_TILT, 0), 0x4D, 1234, &msg), 0);
    EXPECT_EQ(a->physical(Axis::Tilt).xtarget, 1234);
    EXPECT_EQ(a->transfers(), 1u);
    session_close(s);
}

TEST_F(StateFile, AHolderThatDiesDoesNotWedgeTheHead)
{
    auto control = open();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string error;
        Session *s = session_open_file(path_.c_str(), nullptr, false, &error);
        head_lock_raw(s->state);
        _exit(0);  // dies in the middle, holding the head's lock
    }
    int status = 0;
    // The child must be dead before the lock is tried, so that the slip below meets a lock whose
    // owner is gone.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    alarm(10);  // a wedged lock fails the test instead of hanging it
    control->slip(Axis::Pan, 5);
    EXPECT_EQ(control->physical(Axis::Pan).physical, 5);
    // Cancels the alarm, which would otherwise end the process during a later test.
    alarm(0);
}

TEST_F(StateFile, FailingTransfersAndStatusFlagsComeFromTheControl)
{
    auto control = open();
    std::string error;
    Session *s = session_open_file(path_.c_str(), nullptr, false, &error);
    ASSERT_NE(s, nullptr) << error;
    mcpt_reg_msg msg{};
    ASSERT_EQ(transfer_through(s, MCPT_CMD(1, 1), 0x01, 0, &msg), 0);  // clears the power-on flag

    TransferFaults f;
    // Only address 0x21 fails. The read of 0x22 succeeds under the same setting, so the failure
    // count stays at 1.
    f.fail_addr = 0x21;
    control->set_transfer_faults(f);
    EXPECT_LT(transfer_through(s, MCPT_CMD(1, 1), 0x21, 0, &msg), 0);
    EXPECT_EQ(transfer_through(s, MCPT_CMD(1, 1), 0x22, 0, &msg), 0);
    EXPECT_EQ(control->failed_transfers(), 1u);

    control->raise_status(GSTAT_DRV_ERR1);
    ASSERT_EQ(transfer_through(s, MCPT_CMD(1, 1), 0x22, 0, &msg), 0);
    EXPECT_EQ(msg.status & 7, 2);

    control->reset_controller();
    ASSERT_EQ(transfer_through(s, MCPT_CMD(1, 1), 0x01, 0, &msg), 0);
    // Exact equality: after the reset the reset flag stands alone, and the driver error raised
    // above is gone.
    EXPECT_EQ(msg.value, GSTAT_RESET);
    session_close(s);
}

TEST_F(StateFile, TraceRecordsTransfersSamplesAndLatchesAsCsv)
{
    auto control = open();
    control->set_tracing(true);
    std::string error;
    Session *s = session_open_file(path_.c_str(), nullptr, false, &error);
    ASSERT_NE(s, nullptr) << error;
    {
        // A move of the pan axis through its sensor with latching on, in the head's own time.
        HeadLock h(s);
        State *st = h.get();
        const uint8_t w = MCPT_CMD(1, 0);
        // The axis stands at -2000 and the write of 0 to XACTUAL (0x21) below starts the counter
        // there, so the counter is physical plus 2000 from then on.
        place_axis(st, 0, -2000);
        const struct {
            uint8_t addr;
            uint32_t value;
        } writes[] = {{0x24, 0x6B60},
                      {0x26, 0x6B60},
                      {0x28, 0x6B60},
                      {0x2A, 0x6B60},
                      {0x25, 0x83127},
                      {0x34, 0x2C},
                      {0x21, 0},
                      {0x27, 50000},
                      {slot_address(0, MCPT_SLOT_CHOPCONF), 0x355},
                      {slot_address(0, MCPT_SLOT_IHOLD_IRUN), 0x7140E}};
        for (auto wr : writes) {
            mcpt_reg_msg m{w, wr.addr, {}, wr.value, 0, {}};
            ASSERT_EQ(transfer(st, &m, 42), 0);
        }
        // The target is written last, when the settings above are in place. Counter 4000 is
        // physical 2000, beyond the far edge of the sensor.
        mcpt_reg_msg m{w, 0x2D, {}, 4000, 0, {}};
        ASSERT_EQ(transfer(st, &m, 42), 0);
        // Two seconds of the head's own time pass in this call, without waiting.
        advance(st, st->now_ns + 2000000000);
    }
    session_close(s);
    const std::string csv = dir_ + "/trace.csv";
    ASSERT_TRUE(control->write_trace(csv, &error)) << error;

    std::ifstream in(csv);
    std::string header;
    std::getline(in, header);
    EXPECT_EQ(header, "time_us,pid,event,axis,register,addr,value,status,ok,xactual,physical,speed,sensor,latch,cmd");
    int writes = 0, samples = 0, latches = 0;
    std::string line;
    while (std::getline(in, line)) {
        writes += line.find(",42,write,pan,XTARGET,0x2D,4000,") != std::string::npos;
        samples += line.find(",sample,pan,") != std::string::npos;
        if (line.find(",latch,pan,") != std::string::npos) {
            // The sensor is 1024 wide around 0, so its near edge is at -512; half the hysteresis
            // of 4 puts the switch at -510, where the counter reads -510 + 2000 = 1490.
            ++latches;
            // Counter and physical where the sensor switches, half its hysteresis past the edge.
            EXPECT_NE(line.find(",1490,-510,"), std::string::npos) << line;
        }
    }
    EXPECT_EQ(writes, 1);
    // Only a lower bound, while the target write and the latch must each appear exactly once.
    EXPECT_GT(samples, 10);
    EXPECT_EQ(latches, 1);

    control->clear_trace();
    // Written to the same path, so the single line counted below also shows that the old file is
    // replaced and not appended to.
    ASSERT_TRUE(control->write_trace(csv, &error));
    std::ifstream again(csv);
    int lines = 0;
    while (std::getline(again, line))
        ++lines;
    EXPECT_EQ(lines, 1) << "only the header after clearing";
}
