// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The built-in register tables and mcpt_apply_cfg: contents, separate objects, end row, bad rows.
#include <gmock/gmock.h>

#include <cstring>

#include "bench.h"
#include "config/apply.h"
#include "device/records.h"
#include "device/slots.h"

using bench::Trace;
using ::testing::IsEmpty;

namespace {

// The rows as the controller needs them: register, controller address on each axis, value.
struct Row {
    // Printed through SCOPED_TRACE, so a mismatch names its register; nothing is compared against
    // it.
    const char *reg;
    uint8_t pan_addr;
    uint8_t tilt_addr;
    uint32_t value;
};
// Order matters as much as content, because write i is compared with row i. Tilt addresses lie
// 0x20 above pan for registers 0x20 to 0x34 (V1: 0x25, 0x45) and 0x10 above for 0x60 to 0x6D
// (MSLUT0: 0x60, 0x70).
const Row EXPECTED_ROWS[] = {
    {"V1", 0x25, 0x45, 0x83127},          {"A1", 0x24, 0x44, 0x6B60},         {"D1", 0x2A, 0x4A, 0x6B60},
    {"AMAX", 0x26, 0x46, 0x6B60},         {"DMAX", 0x28, 0x48, 0x6B60},       {"TZEROWAIT", 0x2C, 0x4C, 0x2},
    {"MSLUT0", 0x60, 0x70, 0xAAAAB554},   {"MSLUT1", 0x61, 0x71, 0x4A9554AA}, {"MSLUT2", 0x62, 0x72, 0x24492929},
    {"MSLUT3", 0x63, 0x73, 0x10104222},   {"MSLUT4", 0x64, 0x74, 0xF8000000}, {"MSLUT5", 0x65, 0x75, 0xB5BB777D},
    {"MSLUT6", 0x66, 0x76, 0x49295556},   {"MSLUT7", 0x67, 0x77, 0x80404222}, {"MSLUTSEL", 0x68, 0x78, 0xFFFF9A06},
    {"MSLUTSTART", 0x69, 0x79, 0xF80001}, {"CHOPCONF", 0x6C, 0x7C, 0x355},    {"COOLCONF", 0x6D, 0x7D, 0x0},
    {"RAMPMODE", 0x20, 0x40, 0x0},        {"VSTART", 0x23, 0x43, 0x0},        {"VMAX", 0x27, 0x47, 0x0},
    {"VSTOP", 0x2B, 0x4B, 0xA},           {"XTARGET", 0x2D, 0x4D, 0x0},       {"XACTUAL", 0x21, 0x41, 0x0},
    {"SW_MODE", 0x34, 0x54, 0xC0},
};
// The end row is left out of this count since it causes no write: 25 writes come from 26 table
// rows.
constexpr size_t N_ROWS = sizeof EXPECTED_ROWS / sizeof EXPECTED_ROWS[0];
static_assert(N_ROWS + 1 == MCPT_CFG_ROWS, "25 register rows and the end row");

class Tables : public bench::BenchTest {
protected:
    void SetUp() override
    {
        BenchTest::SetUp();
        // The tables are writable globals that some tests edit, so their contents are saved here.
        // This must precede the ASSERT below: TearDown runs even after a fatal failure in SetUp,
        // and would otherwise copy indeterminate bytes into the tables.
        std::memcpy(saved_pan, pan_cfg, sizeof saved_pan);
        std::memcpy(saved_tilt, tilt_cfg, sizeof saved_tilt);
        ASSERT_EQ(init(), 2);
        bench::clear_trace();
    }
    void TearDown() override
    {
        std::memcpy(pan_cfg, saved_pan, sizeof saved_pan);
        std::memcpy(tilt_cfg, saved_tilt, sizeof saved_tilt);
        BenchTest::TearDown();
    }
    mcpt_cfg_entry saved_pan[MCPT_CFG_ROWS];
    mcpt_cfg_entry saved_tilt[MCPT_CFG_ROWS];
};

TEST_F(Tables, EachAxisWritesTheRowsInOrderAtItsOwnAddresses)
{
    struct AxisCase {
        const char *name;
        mcpt_dev *dev;
        const mcpt_cfg_entry *table;
        uint8_t write_cmd;
        bool pan;
    };
    const AxisCase cases[] = {
        {"pan", pan, pan_cfg, 0x82, true},
        {"tilt", tilt, tilt_cfg, 0x84, false},
    };
    for (const AxisCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Each axis needs an empty log, as the size check and the index i both count from its
        // first write.
        bench::clear_trace();
        EXPECT_EQ(mcpt_apply_cfg(c.dev, c.table), 0);
        const auto &log = bench::driver().log;
        // Fatal on purpose: with a shorter log the loop would index past its end.
        ASSERT_EQ(log.size(), N_ROWS);
        for (size_t i = 0; i < N_ROWS; ++i) {
            SCOPED_TRACE(EXPECTED_ROWS[i].reg);
            EXPECT_EQ(log[i].cmd, c.write_cmd);
            EXPECT_EQ(log[i].addr, c.pan ? EXPECTED_ROWS[i].pan_addr : EXPECTED_ROWS[i].tilt_addr);
            EXPECT_EQ(log[i].value, EXPECTED_ROWS[i].value);
        }
    }
}

// Checks the raw layout through a byte pointer with a fixed stride of 8: slot at byte 0 of a row,
// reserved bytes at 1 to 3. The end row's slot is therefore byte 8 * 25 = 200.
TEST_F(Tables, RowsAreEightBytesWithZeroReservedBytesAndAnEndRow)
{
    for (const mcpt_cfg_entry *table : {pan_cfg, tilt_cfg}) {
        const unsigned char *bytes = reinterpret_cast<const unsigned char *>(table);
        for (int i = 0; i < MCPT_CFG_ROWS; ++i) {
            EXPECT_EQ(bytes[8 * i + 1], 0);
            EXPECT_EQ(bytes[8 * i + 2], 0);
            EXPECT_EQ(bytes[8 * i + 3], 0);
        }
        EXPECT_EQ(bytes[8 * 25], MCPT_CFG_END);
        EXPECT_EQ(table[25].value, 0xFFFFFFFFu);
    }
}

TEST_F(Tables, TheTwoTablesAreSeparateObjects)
{
    pan_cfg[0].value = 1234;
    EXPECT_EQ(mcpt_apply_cfg(tilt, tilt_cfg), 0);
    // 536871 is the built-in 0x83127 in decimal, as the trace prints values.
    EXPECT_EQ(bench::trace().front(), "tilt W V1 536871") << "changing one table leaves the other";
    bench::clear_trace();
    EXPECT_EQ(mcpt_apply_cfg(pan, pan_cfg), 0);
    EXPECT_EQ(bench::trace().front(), "pan W V1 1234") << "a host's change is what gets written";
}

TEST_F(Tables, AnEndRowFirstWritesNothing)
{
    // The value here is 0, while the built-in end rows hold 0xFFFFFFFF: the slot alone ends a
    // table.
    const mcpt_cfg_entry empty[] = {{MCPT_CFG_END, {}, 0}};
    EXPECT_EQ(mcpt_apply_cfg(pan, empty), 0);
    EXPECT_THAT(bench::trace(), IsEmpty());
}

TEST_F(Tables, FirstFailingRowEndsTheTable)
{
    struct Case {
        const char *name;
        uint8_t bad_slot;  // 0: the third row's write fails at the driver instead
        Trace expected;
    };
    // A failed transfer is still traced, marked "!", so that case has three entries; a bad slot is
    // refused before any transfer, leaving two. Slot 254 must give -1, not pass for an end row,
    // which gives 0.
    const Case cases[] = {
        {"driver failure", 0, {"pan W V1 1", "pan W A1 2", "pan W D1 3 !"}},
        {"slot 34", 34, {"pan W V1 1", "pan W A1 2"}},
        {"slot 254", 254, {"pan W V1 1", "pan W A1 2"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bench::clear_trace();
        // Rebuilt on each pass so that one case's bad slot doesn't carry into the next. The fourth
        // row, slot 6, must never reach the trace.
        mcpt_cfg_entry table[] = {{5, {}, 1}, {4, {}, 2}, {9, {}, 3}, {6, {}, 4}, {MCPT_CFG_END, {}, 0}};
        if (c.bad_slot != 0)
            table[2].slot = c.bad_slot;
        else
            bench::driver().fail_next(3);
        EXPECT_EQ(mcpt_apply_cfg(pan, table), -1);
        EXPECT_EQ(bench::trace(), c.expected);
    }
}

}  // namespace

namespace {

TEST_F(Tables, AnOverwrittenEndRowEndsTheTableAtItsLastRow)
{
    // With no end marker left, only the row limit in mcpt_apply_cfg stops the loop: 25 register
    // writes plus this one make 26. A shorter table, like those above, still needs its own end
    // row.
    pan_cfg[MCPT_CFG_ROWS - 1] = {MCPT_SLOT_VMAX, {}, 77};
    EXPECT_EQ(mcpt_apply_cfg(pan, pan_cfg), 0);
    const Trace trace = bench::trace();
    ASSERT_EQ(trace.size(), static_cast<size_t>(MCPT_CFG_ROWS));
    EXPECT_EQ(trace.back(), "pan W VMAX 77") << "the table is not read past its 26 rows";
}

}  // namespace
