// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Register transport: command bytes, the GSTAT recovery read, failures, raw access, slot bounds.
#include <gmock/gmock.h>

#include "bench.h"
#include "device/records.h"
#include "device/transport.h"

using bench::Trace;
using ::testing::ElementsAre;

namespace {

// Each test starts with both axis handles usable and an empty transfer log, so index 0 is the
// first transfer the test itself causes. A test that loops over cases has to restore that state
// itself before it counts or indexes transfers again.
class Transport : public bench::BenchTest {
protected:
    void SetUp() override
    {
        BenchTest::SetUp();
        ASSERT_EQ(init(), 2);
        bench::clear_trace();
    }
    // The bounds-checked at() throws when a transfer was not made, so a missing one fails the test
    // instead of reading past the log. The reference holds only until the log grows or is cleared.
    const bench::Transfer &transfer(size_t i) { return bench::driver().log.at(i); }
};

// The handles are given each other's register addresses, so a command byte derived from the
// address would come out swapped. Pan writes with 0x82 and reads with 0x83, tilt with 0x84 and
// 0x85.
TEST_F(Transport, CommandBytesDependOnTheHandleOnly)
{
    int32_t v = 0;
    ASSERT_EQ(mcpt_reg_write(pan, 0x41, 7), 0);
    ASSERT_EQ(mcpt_reg_read(pan, 0x41, &v), 0);
    ASSERT_EQ(mcpt_reg_write(tilt, 0x21, 7), 0);
    ASSERT_EQ(mcpt_reg_read(tilt, 0x21, &v), 0);
    ASSERT_EQ(bench::driver().log.size(), 4u);
    EXPECT_EQ(transfer(0).cmd, 0x82);
    EXPECT_EQ(transfer(1).cmd, 0x83);
    EXPECT_EQ(transfer(2).cmd, 0x84);
    EXPECT_EQ(transfer(3).cmd, 0x85);
    EXPECT_EQ(transfer(1).addr, 0x41);
}

TEST_F(Transport, ReadReturnsTheRegisterAndWriteStoresIt)
{
    // Registers hold unsigned words: -300 is stored as 4294966996 and must come back through the
    // int32_t with its sign.
    bench::set_reg("tilt", "XACTUAL", static_cast<uint32_t>(-300));
    int32_t v = 0;
    EXPECT_EQ(mcpt_slot_read(tilt, 1, &v), 0);
    EXPECT_EQ(v, -300);
    // A slot is an index that is resolved per axis, not an address: slot 1 reaches XACTUAL and
    // slot 12 XTARGET of the handle's axis.
    EXPECT_EQ(mcpt_slot_write(pan, 12, 600), 0);
    EXPECT_EQ(bench::reg("pan", "XTARGET"), 600u);
    EXPECT_EQ(bench::trace(), (Trace{"tilt R XACTUAL", "pan W XTARGET 600"}));
}

TEST_F(Transport, PendingFlagsCostOneRecoveryReadOfGstat)
{
    struct Case {
        const char *name;
        uint8_t status;
        bool recovery;
    };
    // Only the low three status bits ask for recovery. 0xF8 has all of them clear, so it costs no
    // second transfer although five other bits are set.
    const Case cases[] = {
        {"reset flag", 0x01, true}, {"driver error 1", 0x02, true},     {"driver error 2", 0x04, true},
        {"all flags", 0x07, true},  {"bits above 2 only", 0xF8, false}, {"none", 0x00, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Only the trace is cleared between cases. The failed mark that the first case puts on pan
        // stays, and the later reads must still go through.
        bench::clear_trace();
        // The two registers hold different values, so a recovery reply that overwrote the caller's
        // result would show as 0x55 instead of 1234.
        bench::driver().regs[0x21] = 1234;
        bench::driver().regs[0x01] = 0x55;
        bench::driver().statuses = {c.status};
        int32_t v = 0;
        EXPECT_EQ(mcpt_reg_read(pan, 0x21, &v), 0);
        EXPECT_EQ(v, 1234) << "the value is the first reply's";
        if (c.recovery) {
            ASSERT_EQ(bench::driver().log.size(), 2u);
            EXPECT_EQ(transfer(1).cmd, 0x83);
            EXPECT_EQ(transfer(1).addr, 0x01);
            EXPECT_EQ(transfer(1).sent, 0u) << "the recovery request carries 0, not the reply's value";
        } else {
            EXPECT_EQ(bench::driver().log.size(), 1u);
        }
    }
}

TEST_F(Transport, ResetsAndDriverErrorsAreReportedAndFailTheirAxes)
{
    const std::string reset = "3 Motion controller was reset: both axes lost their registers and must be set up again";
    struct Case {
        uint8_t status;
        std::vector<std::string> logs;
        int pan_failed;
        int tilt_failed;
    };
    // The flag decides which axis fails, not the handle in use: the read below goes through tilt,
    // yet 0x02 marks pan alone. With 0x07 the reset is logged first, then pan, then tilt.
    const Case cases[] = {
        {0x01, {reset}, 1, 1},
        {0x02, {"3 Pan motor driver error"}, 1, 0},
        {0x04, {"3 Tilt motor driver error"}, 0, 1},
        {0x07, {reset, "3 Pan motor driver error", "3 Tilt motor driver error"}, 1, 1},
        {0xF8, {}, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.status));
        // Failed marks and log lines add up, so each case needs a fresh bench and a new init.
        bench::reset();
        ASSERT_EQ(init(), 2);
        bench::driver().statuses = {c.status};
        int32_t v = 0;
        EXPECT_EQ(mcpt_reg_read(tilt, 0x41, &v), 0) << "the result stays the transfer's";
        EXPECT_EQ(bench::log_lines(), c.logs);
        EXPECT_EQ(pan->failed, c.pan_failed);
        EXPECT_EQ(tilt->failed, c.tilt_failed);
    }
}

TEST_F(Transport, RecoveryAfterATiltWriteUsesTheTiltReadCommand)
{
    bench::driver().statuses = {0x04};
    EXPECT_EQ(mcpt_reg_write(tilt, 0x47, 99), 0);
    ASSERT_EQ(bench::driver().log.size(), 2u);
    // The recovery is a read even after a write, so the command changes from 0x84 to 0x85 and
    // stays with the tilt handle.
    EXPECT_EQ(transfer(1).cmd, 0x85);
    EXPECT_EQ(transfer(1).addr, 0x01);
    EXPECT_EQ(bench::trace(), (Trace{"tilt W VMAX 99", "tilt R GSTAT"}));
}

TEST_F(Transport, FailedRecoveryReadIsIgnored)
{
    bench::driver().statuses = {0x01};
    // The count starts at the next transfer: 1 is the VMAX write, which succeeds, and 2 is the
    // GSTAT read that follows it.
    bench::driver().fail_next(2);
    EXPECT_EQ(mcpt_reg_write(pan, 0x27, 5), 0);
    EXPECT_EQ(bench::trace(), (Trace{"pan W VMAX 5", "pan R GSTAT !"}));
}

TEST_F(Transport, FailedTransferGivesMinusOneAndLeavesTheValue)
{
    // With a reset flag queued, a transport that acted on the status of a failed transfer would
    // add a GSTAT read to the trace.
    bench::driver().statuses = {0x01};
    bench::driver().fail_next();
    int32_t v = 42;
    EXPECT_EQ(mcpt_reg_read(pan, 0x21, &v), -1);
    EXPECT_EQ(v, 42);
    bench::driver().fail_next();
    EXPECT_EQ(mcpt_reg_write(tilt, 0x47, 1), -1);
    EXPECT_EQ(bench::trace(), (Trace{"pan R XACTUAL !", "tilt W VMAX 1 !"})) << "no recovery after a failure";
    EXPECT_TRUE(bench::logs().empty()) << "the transport logs nothing";
}

TEST_F(Transport, SlotsOutsideTheTableFailWithoutATransfer)
{
    int32_t v = 0;
    // The values lie on both sides of the table. A bad slot returns the same -1 as a failed
    // transfer, so only the empty log shows that the driver was not reached.
    for (int slot : {-1, 34, 255}) {
        EXPECT_EQ(mcpt_slot_read(pan, slot, &v), -1);
        EXPECT_EQ(mcpt_slot_write(tilt, slot, 1), -1);
    }
    EXPECT_TRUE(bench::driver().log.empty());
}

TEST_F(Transport, RawAccessUsesTheLowAddressByteAndTheHandlesCommand)
{
    bench::driver().regs[0x35] = 0x11;
    uint32_t v = 0;
    // Only the low byte is sent: 0x135 becomes 0x35, the register preloaded above.
    EXPECT_EQ(mcpt_read_reg(pan, 0x135, &v), 0);
    EXPECT_EQ(v, 0x11u);
    EXPECT_EQ(mcpt_read_reg(pan, 0x41, &v), 0);
    EXPECT_EQ(mcpt_write_reg(tilt, 0x00, 520), 0);
    ASSERT_EQ(bench::driver().log.size(), 3u);
    EXPECT_EQ(transfer(0).addr, 0x35);
    EXPECT_EQ(transfer(1).cmd, 0x83);
    EXPECT_EQ(transfer(1).addr, 0x41);
    EXPECT_EQ(transfer(2).cmd, 0x84);
    EXPECT_EQ(bench::calls().sem_post, 3) << "each raw access takes and releases the axis lock";
}

TEST_F(Transport, RawReadFailureLeavesTheOutValue)
{
    bench::driver().fail_next();
    uint32_t v = 77;
    EXPECT_EQ(mcpt_read_reg(tilt, 0x41, &v), -1);
    EXPECT_EQ(v, 77u);
    // The injected failure covered one transfer, so this one succeeds. Raw access needs init but
    // not mcpt_setup, which this test never calls.
    EXPECT_EQ(mcpt_write_reg(tilt, 0x41, 1), 0) << "works before set-up";
}

}  // namespace
