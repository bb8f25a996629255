// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// mcpt_setup: the key reading order, the register set-up of each axis, the power-on decision, the
// axis-geometry message and the failure outcomes.
#include <gmock/gmock.h>
#include <semaphore.h>

#include <cstring>
#include <functional>
#include <string>

#include "bench.h"
#include "device/records.h"
#include "power/power.h"

using bench::Trace;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Each value differs from its neighbours and from the other axis's, so a key read into the wrong
// field or from the wrong group shows up. [Tilt] names no NoInitialize, so the tests that set up
// tilt also cover the absent key, which counts as false.
const char KEYS[] = R"(
[Pan]
RotationSteps=51200
MaxPos=51199
MinPos=-3
RefPos=17
EndsJoined=true
NoInitialize=false

[PanMotorBackend]
SensorPos=321
ResetSpeedHoming=10000
ResetSpeed=20000
FlipCoord=true
MaximumPositionDeviation=50

[Tilt]
RotationSteps=40000
MaxPos=12800
MinPos=-12800
RefPos=5
EndsJoined=false

[TiltMotorBackend]
SensorPos=-640
ResetSpeedHoming=9000
ResetSpeed=18000
FlipCoord=false
MaximumPositionDeviation=40
)";

// A host key file built in memory; tests edit it before the set-up.
class KeyFile {
public:
    KeyFile() : kf_(g_key_file_new())
    {
        // The length leaves out the literal's terminating NUL, which would otherwise be parsed as
        // key file text. EXPECT is used because gtest's ASSERT macros return from the function and
        // so do not compile in a constructor.
        EXPECT_TRUE(g_key_file_load_from_data(kf_, KEYS, sizeof KEYS - 1, G_KEY_FILE_NONE, nullptr));
    }
    ~KeyFile() { g_key_file_free(kf_); }
    // Both hold the one raw pointer that the destructor frees; a copy would free the same key file
    // twice.
    KeyFile(const KeyFile &) = delete;
    KeyFile &operator=(const KeyFile &) = delete;
    GKeyFile *get() { return kf_; }
    // Stores the text unparsed, so a test can plant values such as "abc" or "maybe" that fail only
    // when the library reads them as a number or a boolean.
    void set(const char *group, const char *key, const char *value) { g_key_file_set_value(kf_, group, key, value); }
    // The error is dropped: a misspelt group or key removes nothing and goes unnoticed here, and
    // shows only when the set-up then succeeds unexpectedly.
    void remove(const char *group, const char *key) { g_key_file_remove_key(kf_, group, key, nullptr); }
    void remove_group(const char *group) { g_key_file_remove_group(kf_, group, nullptr); }
    // The text that the key file's own reader gives for a failing key: what the log must quote.
    std::string error_text(const char *group, const char *key, bool boolean = false)
    {
        GError *error = nullptr;
        // The getter must match the type that the library reads, because GLib words its complaint
        // differently for a boolean and an integer.
        if (boolean)
            (void)g_key_file_get_boolean(kf_, group, key, &error);
        else
            (void)g_key_file_get_integer(kf_, group, key, &error);
        // The message is copied before the error that owns it is freed. A key that reads well
        // gives an empty text.
        std::string text = error != nullptr ? error->message : "";
        g_clear_error(&error);
        return text;
    }

private:
    GKeyFile *kf_;
};

// The 25 register rows as written, in order: register and value.
const std::pair<const char *, int32_t> ROWS[] = {
    {"V1", 0x83127},
    {"A1", 0x6B60},
    {"D1", 0x6B60},
    {"AMAX", 0x6B60},
    {"DMAX", 0x6B60},
    {"TZEROWAIT", 0x2},
    {"MSLUT0", static_cast<int32_t>(0xAAAAB554u)},
    {"MSLUT1", 0x4A9554AA},
    {"MSLUT2", 0x24492929},
    {"MSLUT3", 0x10104222},
    {"MSLUT4", static_cast<int32_t>(0xF8000000u)},
    {"MSLUT5", static_cast<int32_t>(0xB5BB777Du)},
    {"MSLUT6", 0x49295556},
    {"MSLUT7", static_cast<int32_t>(0x80404222u)},
    {"MSLUTSEL", static_cast<int32_t>(0xFFFF9A06u)},
    {"MSLUTSTART", 0xF80001},
    {"CHOPCONF", 0x355},
    {"COOLCONF", 0x0},
    {"RAMPMODE", 0x0},
    {"VSTART", 0x0},
    {"VMAX", 0x0},
    {"VSTOP", 0xA},
    {"XTARGET", 0x0},
    {"XACTUAL", 0x0},
    {"SW_MODE", 0xC0},
};

// Builds the expected trace lines "axis W register value", with the value as a signed decimal:
// D1's 0x6B60 appears as 27488, and MSLUT4's 0xF8000000 as -134217728. A smaller count gives the
// rows written before a failure; 2 stands for V1 and A1 alone.
Trace rows_of(const std::string &axis, size_t count = 25)
{
    Trace out;
    for (size_t i = 0; i < count; ++i)
        out.push_back(axis + " W " + ROWS[i].first + " " + std::to_string(ROWS[i].second));
    return out;
}

// Strings the expected pieces together in order. The tests compare whole traces for equality, so
// an extra, missing or reordered transfer fails them.
Trace join(std::initializer_list<Trace> parts)
{
    Trace out;
    for (const Trace &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Lacks the axis name, so callers put "pan " or "tilt " in front. The value is MCPT_MOTOR_CURRENT
// in decimal and must change together with it.
const std::string POWER_ON = "W IHOLD_IRUN 463886";

// Flattens a geometry message so that one ElementsAre checks all of it. The order here is the
// order of the expected lists: id, lowest and highest position, steps, flip, reference, fixed
// word.
std::vector<int32_t> words(const mcpt_axis_info &info)
{
    return {info.axis_id,    info.min_pos, info.max_pos,   info.rotation_steps,
            info.flip_coord, info.ref_pos, info.fixed_word};
}

// Starts every test with an initialised library, an empty trace and an empty log, so that
// expectations cover only what the test itself does. Tests with tables of cases call restart() for
// the same state before each case.
class Setup : public bench::BenchTest {
protected:
    void SetUp() override
    {
        BenchTest::SetUp();
        // pan_cfg is a global table that a case in OutcomeTable damages on purpose. Without this
        // copy, the damage would carry over into the later tests of the same process.
        std::memcpy(saved_pan_, pan_cfg, sizeof saved_pan_);
        ASSERT_EQ(init(), 2);
        // Motors at standstill, so that a limited-mode entry ends at its first poll.
        bench::set_reg("pan", "DRV_STATUS", MCPT_DRV_STATUS_STANDSTILL);
        bench::set_reg("tilt", "DRV_STATUS", MCPT_DRV_STATUS_STANDSTILL);
        // Whatever the start-up above recorded is dropped, because the tests compare the trace and
        // the log in full.
        bench::clear_trace();
        bench::logs().clear();
    }
    void TearDown() override
    {
        std::memcpy(pan_cfg, saved_pan_, sizeof saved_pan_);
        BenchTest::TearDown();
    }
    // A fresh start between the cases of one test.
    void restart()
    {
        // The table is put back before init(), so that a case never starts from the row that an
        // earlier one changed.
        std::memcpy(pan_cfg, saved_pan_, sizeof saved_pan_);
        bench::reset();
        // A failing ASSERT in a helper leaves only the helper: the calling test goes on with its
        // case, though it is marked as failed.
        ASSERT_EQ(init(), 2);
        // Only pan gets its standstill flag again. A case that takes tilt into limited mode after
        // a restart has to set tilt's flag itself.
        bench::set_reg("pan", "DRV_STATUS", MCPT_DRV_STATUS_STANDSTILL);
        bench::clear_trace();
        bench::logs().clear();
    }
    // Made anew for each test, but not by restart(): an edit made in one case still holds in the
    // following ones. Tests that need the unedited keys for every case build a local KeyFile
    // instead.
    KeyFile keys;

private:
    mcpt_cfg_entry saved_pan_[MCPT_CFG_ROWS];
};

// The full successful set-up of pan, which the failure tests below cut short at various points.
TEST_F(Setup, PanWritesGconfItsTableReadsGstatAndPowersOn)
{
    EXPECT_EQ(mcpt_setup(pan, keys.get()), 0);
    // The order matters: GCONF comes first, then the 25 rows, then the GSTAT read, and the motor
    // current last, so the motor is powered only once its registers are written.
    EXPECT_EQ(bench::trace(), join({{"pan W GCONF 520"}, rows_of("pan"), {"pan R GSTAT", "pan " + POWER_ON}}));
    EXPECT_THAT(bench::logs(), IsEmpty());
    EXPECT_EQ(pan->rotation_steps, 51200);
    EXPECT_EQ(pan->max_pos, 51199);
    EXPECT_EQ(pan->min_pos, -3);
    EXPECT_EQ(pan->ref_pos, 17);
    EXPECT_EQ(pan->ends_joined, 1);
    EXPECT_EQ(pan->no_initialize, 0);
    EXPECT_EQ(pan->sensor_pos, 321);
    EXPECT_EQ(pan->reset_speed_homing, 10000);
    EXPECT_EQ(pan->reset_speed, 20000);
    EXPECT_EQ(pan->flip_coord, 1);
    EXPECT_EQ(pan->max_deviation, 50);
    EXPECT_EQ(pan->ready, 1);
    EXPECT_EQ(pan->shared->power_modes, MCPT_POWER_DEFAULT);
    EXPECT_EQ(pan->shared->current, MCPT_MOTOR_CURRENT);
    ASSERT_EQ(bench::driver().axis_infos.size(), 1u);
    // Axis id 1, then MinPos -3, MaxPos 51199, 51200 steps, FlipCoord as 1, RefPos 17 and the
    // fixed word 4.
    EXPECT_THAT(words(bench::driver().axis_infos[0]), ElementsAre(1, -3, 51199, 51200, 1, 17, 4));
    EXPECT_EQ(sem_value(pan), 1) << "the lock is released";
    EXPECT_EQ(tilt->ready, 0) << "the other axis is left alone";
}

// GCONF and GSTAT are accessed only in pan's set-up, so tilt's trace starts directly with its
// table.
TEST_F(Setup, TiltWritesOnlyItsTableAndPowersOn)
{
    EXPECT_EQ(mcpt_setup(tilt, keys.get()), 0);
    EXPECT_EQ(bench::trace(), join({rows_of("tilt"), {"tilt " + POWER_ON}})) << "no GCONF, no GSTAT";
    EXPECT_EQ(tilt->rotation_steps, 40000);
    EXPECT_EQ(tilt->sensor_pos, -640);
    EXPECT_EQ(tilt->ends_joined, 0);
    EXPECT_EQ(tilt->ready, 1);
    ASSERT_EQ(bench::driver().axis_infos.size(), 1u);
    EXPECT_THAT(words(bench::driver().axis_infos[0]), ElementsAre(2, -12800, 12800, 40000, 0, 5, 4));
    EXPECT_EQ(pan->shared->power_modes, 0) << "each axis has its own power record";
}

// Removes one required key at a time and checks every field, which pins down both the order of
// reading and the point where it stops. Without RefPos, for example, the first three fields hold
// 51200, 51199 and -3, RefPos is 0, and all later fields keep their old values.
TEST_F(Setup, ReadingStopsAtTheFirstFailingKeyWhoseFieldBecomesZero)
{
    struct Key {
        const char *group;
        const char *key;
        // A pointer to member lets the same loop preset and check any field of the handle.
        int32_t mcpt_dev::*field;
        int32_t value;  // as in the key file
    };
    // The reading order; NoInitialize sits between the two groups.
    const Key order[] = {
        {"Pan", "RotationSteps", &mcpt_dev::rotation_steps, 51200},
        {"Pan", "MaxPos", &mcpt_dev::max_pos, 51199},
        {"Pan", "MinPos", &mcpt_dev::min_pos, -3},
        {"Pan", "RefPos", &mcpt_dev::ref_pos, 17},
        {"Pan", "EndsJoined", &mcpt_dev::ends_joined, 1},
        {"Pan", "NoInitialize", &mcpt_dev::no_initialize, 0},
        {"PanMotorBackend", "SensorPos", &mcpt_dev::sensor_pos, 321},
        {"PanMotorBackend", "ResetSpeedHoming", &mcpt_dev::reset_speed_homing, 10000},
        {"PanMotorBackend", "ResetSpeed", &mcpt_dev::reset_speed, 20000},
        {"PanMotorBackend", "FlipCoord", &mcpt_dev::flip_coord, 1},
        {"PanMotorBackend", "MaximumPositionDeviation", &mcpt_dev::max_deviation, 50},
    };
    // Differs from 0 and from every value in KEYS, so a field that was never reached can be told
    // from one that was read or zeroed.
    constexpr int32_t UNREAD = -77;
    for (const Key &missing : order) {
        // NoInitialize is skipped only as the missing key; as a field it stays in the table, and
        // the loops below still check when it is read.
        if (std::strcmp(missing.key, "NoInitialize") == 0)
            continue;  // optional, see below
        SCOPED_TRACE(missing.key);
        restart();
        for (const Key &k : order)
            pan->*k.field = UNREAD;
        KeyFile edited;
        edited.remove(missing.group, missing.key);
        EXPECT_EQ(mcpt_setup(pan, edited.get()), -1);
        EXPECT_THAT(bench::log_lines(),
                    ElementsAre("3 Error getting config: \"" + edited.error_text(missing.group, missing.key) + "\""));
        bool before = true;
        for (const Key &k : order) {
            SCOPED_TRACE(k.key);
            // Comparing addresses works because both loops take references into the same array.
            const bool failing = &k == &missing;
            EXPECT_EQ(pan->*k.field, failing ? 0 : before ? k.value : UNREAD);
            // Cleared only after the failing field was checked, so that field is expected to be 0
            // and those after it to be UNREAD.
            if (failing)
                before = false;
        }
        EXPECT_THAT(bench::trace(), IsEmpty()) << "the controller is untouched";
        EXPECT_EQ(pan->shared->power_modes, 0);
        // A key that cannot be read still leaves the axis ready and its geometry sent, even when
        // that key is RotationSteps. A RotationSteps that reads well but is not above 0 has
        // another outcome, tested further down.
        EXPECT_EQ(pan->ready, 1);
        EXPECT_EQ(bench::driver().axis_infos.size(), 1u);
    }
}

// A word for a number, a word that is no boolean, and a number too large for a 32-bit integer:
// GLib reports each as an error, and the set-up ends as it does for a missing key.
TEST_F(Setup, UnreadableValuesFailLikeMissingKeys)
{
    struct Case {
        const char *group;
        const char *key;
        const char *value;
        bool boolean;
        int32_t mcpt_dev::*field;
    };
    const Case cases[] = {
        {"Pan", "MaxPos", "abc", false, &mcpt_dev::max_pos},
        {"Pan", "EndsJoined", "maybe", true, &mcpt_dev::ends_joined},
        {"PanMotorBackend", "MaximumPositionDeviation", "99999999999", false, &mcpt_dev::max_deviation},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        restart();
        // A nonzero start value proves that the failing read writes the 0 rather than leaving the
        // field alone.
        pan->*c.field = 5;
        KeyFile edited;
        edited.set(c.group, c.key, c.value);
        EXPECT_EQ(mcpt_setup(pan, edited.get()), -1);
        EXPECT_EQ(pan->*c.field, 0);
        EXPECT_THAT(bench::log_lines(),
                    ElementsAre("3 Error getting config: \"" + edited.error_text(c.group, c.key, c.boolean) + "\""));
        EXPECT_THAT(bench::trace(), IsEmpty());
    }
}

// Each row pairs an edit of the keys with a fault in the bench and gives the result, log, trace
// and recorded power mode that follow. The checks after the table hold for every row, whatever its
// outcome.
TEST_F(Setup, OutcomeTable)
{
    struct Case {
        const char *name;
        std::function<void(KeyFile &)> edit;
        // Runs after restart(), so the fault meets the set-up and not the start-up. Transfers
        // count from GCONF: fail_next(4) lets GCONF, V1 and A1 pass and hits D1, the third row.
        std::function<void()> fault;
        int result;
        std::vector<std::string> logs;  // empty: none
        // A trailing " !" marks a transfer that was tried and failed. The row naming slot 40 has
        // no such line, since the set-up gives up before any transfer for it.
        Trace trace;
        // Is 1 even where the power-on fails: the default mode stays recorded although the current
        // could not be written.
        int32_t modes_after;
    };
    // Everything up to the power-on; rows that get that far add the IHOLD_IRUN write themselves.
    const Trace all_rows = join({{"pan W GCONF 520"}, rows_of("pan"), {"pan R GSTAT"}});
    const Case cases[] = {
        {"no Pan group: the first key fails",
         [](KeyFile &k) { k.remove_group("Pan"); },
         [] {},
         -1,
         {"Error getting config"},
         {},
         0},
        {"NoInitialize true with an unreachable controller",
         [](KeyFile &k) { k.set("Pan", "NoInitialize", "true"); },
         [] { bench::driver().fail_all = true; },
         0,
         {},
         {},
         0},
        {"backend key missing with NoInitialize true",
         [](KeyFile &k) {
             // NoInitialize spares the registers but not the reading: the keys that come after it
             // are still required.
             k.set("Pan", "NoInitialize", "true");
             k.remove("PanMotorBackend", "FlipCoord");
         },
         [] {},
         -1,
         {"Error getting config"},
         {},
         0},
        {"NoInitialize not a boolean counts as false",
         [](KeyFile &k) { k.set("Pan", "NoInitialize", "maybe"); },
         [] {},
         0,
         {},
         join({all_rows, {"pan " + POWER_ON}}),
         1},
        {"NoInitialize absent counts as false",
         [](KeyFile &k) { k.remove("Pan", "NoInitialize"); },
         [] {},
         0,
         {},
         join({all_rows, {"pan " + POWER_ON}}),
         1},
        {"GCONF write fails",
         [](KeyFile &) {},
         [] { bench::driver().fail_next(1); },
         -4,
         {"3 Failed to set motor register configurations"},
         {"pan W GCONF 520 !"},
         0},
        {"third row fails",
         [](KeyFile &) {},
         [] { bench::driver().fail_next(4); },
         -4,
         {"3 Failed to set motor register configurations"},
         join({{"pan W GCONF 520"}, rows_of("pan", 2), {"pan W D1 27488 !"}}),
         0},
        {"third row names slot 40",
         [](KeyFile &) {},
         [] { pan_cfg[2].slot = 40; },
         -4,
         {"3 Failed to set motor register configurations"},
         join({{"pan W GCONF 520"}, rows_of("pan", 2)}),
         0},
        {"power-on fails",
         [](KeyFile &) {},
         [] { bench::driver().fail_addr[0x30] = bench::Dir::Write; },
         -4,
         {"3 Failed to set default motor current", "3 Failed to turn motor power on"},
         join({all_rows, {"pan " + POWER_ON + " !"}}),
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        KeyFile edited;
        c.edit(edited);
        c.fault();
        // The counter is compared with its value just before the call, so attempts made during the
        // restart do not count.
        const int trywaits_before = bench::calls().sem_trywait;
        EXPECT_EQ(mcpt_setup(pan, edited.get()), c.result);
        std::vector<std::string> lines = bench::log_lines();
        // Must be an ASSERT, because the loop below indexes c.logs by the number of lines found.
        ASSERT_EQ(lines.size(), c.logs.size());
        // rfind with position 0 matches only at the start of the line, so each entry is a prefix.
        // Config errors get their level and opening quote added here; the quoted GLib text is left
        // to the tests above.
        for (size_t i = 0; i < lines.size(); ++i)
            EXPECT_EQ(lines[i].rfind(c.logs[i] == "Error getting config" ? "3 Error getting config: \"" : c.logs[i], 0),
                      0u)
                << lines[i];
        EXPECT_EQ(bench::trace(), c.trace);
        if (c.trace.empty()) {
            EXPECT_EQ(bench::calls().sem_trywait, trywaits_before) << "no lock without register access";
        }
        EXPECT_EQ(pan->shared->power_modes, c.modes_after);
        EXPECT_EQ(pan->ready, 1);
        ASSERT_EQ(bench::driver().axis_infos.size(), 1u) << "the geometry is sent on every path";
        // The message carries whatever the field holds after the set-up, which is 0 when the Pan
        // group is missing.
        EXPECT_EQ(bench::driver().axis_infos[0].rotation_steps, pan->rotation_steps);
        EXPECT_EQ(sem_value(pan), 1);
    }
}

// The set-up adds the default bit, 1, to the modes already recorded: 0 becomes 1, 4 becomes 5 and
// 8 becomes 9. With the bit already there and its current recorded, it writes no current.
TEST_F(Setup, PowerOnFollowsTheRecordedModes)
{
    struct Case {
        int32_t recorded;
        // For mode 4 the axis is first brought to a stop: VMAX 0, then a single DRV_STATUS poll,
        // since the fixture reports a standstill.
        Trace tail;  // after the GSTAT read
        int32_t modes_after;
        // The first message names the recorded mode whose current was being set, so it differs
        // from case to case; the second is the same for all.
        std::vector<std::string> logs_when_current_fails;
    };
    const Case cases[] = {
        {0, {"pan " + POWER_ON}, 1, {"3 Failed to set default motor current", "3 Failed to turn motor power on"}},
        {1, {}, 1, {}},
        {4,
         {"pan W VMAX 0", "pan R DRV_STATUS", "pan " + POWER_ON},
         5,
         {"3 Failed to set limited current", "3 Failed to turn motor power on"}},
        {8, {"pan " + POWER_ON}, 9, {"3 Failed to set max motor current", "3 Failed to turn motor power on"}},
    };
    for (const Case &c : cases) {
        for (bool current_fails : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << "recorded " << c.recorded << (current_fails ? ", IHOLD_IRUN fails" : ""));
            restart();
            // Has to follow restart() and precede the set-up, which decides from this record what
            // to write.
            pan->shared->power_modes = c.recorded;
            // A recorded default mode comes with its recorded current (a reset clears the latter).
            pan->shared->current = (c.recorded & MCPT_POWER_DEFAULT) ? MCPT_MOTOR_CURRENT : 0;
            if (current_fails)
                bench::driver().fail_addr[0x30] = bench::Dir::Write;
            const int result = mcpt_setup(pan, keys.get());
            // With mode 1 recorded nothing is written to IHOLD_IRUN, so the fault is never met and
            // the set-up succeeds.
            EXPECT_EQ(result, current_fails && !c.tail.empty() ? -4 : 0);
            Trace tail = c.tail;
            // The current is the last transfer of each tail, so that is the one marked as failed.
            if (current_fails && !tail.empty())
                tail.back() += " !";
            EXPECT_EQ(bench::trace(), join({{"pan W GCONF 520"}, rows_of("pan"), {"pan R GSTAT"}, tail}));
            EXPECT_EQ(pan->shared->power_modes, c.modes_after);
            EXPECT_EQ(bench::log_lines(), current_fails ? c.logs_when_current_fails : std::vector<std::string>{});
        }
    }
}

TEST_F(Setup, ASecondSetUpReadsTheKeysAgainAndLeavesThePowerAlone)
{
    ASSERT_EQ(mcpt_setup(tilt, keys.get()), 0);
    bench::clear_trace();
    keys.set("Tilt", "RotationSteps", "25600");
    keys.set("TiltMotorBackend", "FlipCoord", "true");
    EXPECT_EQ(mcpt_setup(tilt, keys.get()), 0);
    EXPECT_EQ(bench::trace(), rows_of("tilt")) << "no IHOLD_IRUN while the default bit is recorded";
    EXPECT_EQ(tilt->rotation_steps, 25600);
    ASSERT_EQ(bench::driver().axis_infos.size(), 2u);
    // The second message carries the edited keys, 25600 steps and a flip of 1, beside the
    // unchanged limits.
    EXPECT_THAT(words(bench::driver().axis_infos[1]), ElementsAre(2, -12800, 12800, 25600, 1, 5, 4));
}

TEST_F(Setup, BadHandleOrMissingKeyFileTouchesNothing)
{
    // Zeroed and outside the library's own devices: a handle that is not null is refused as well
    // when it is not one of them.
    mcpt_dev foreign{};
    EXPECT_EQ(mcpt_setup(nullptr, keys.get()), -5);
    EXPECT_EQ(mcpt_setup(&foreign, keys.get()), -5);
    EXPECT_EQ(mcpt_setup(pan, nullptr), -5);
    EXPECT_THAT(bench::trace(), IsEmpty());
    EXPECT_THAT(bench::driver().axis_infos, IsEmpty());
    EXPECT_THAT(bench::logs(), IsEmpty());
    EXPECT_EQ(pan->ready, 0);
    EXPECT_EQ(pan->rotation_steps, 0);
}

// A RotationSteps that reads as a number but is not above 0 is refused before any register access,
// even with NoInitialize true, and unlike an unreadable key it leaves the axis not ready.
TEST_F(Setup, NoRevolutionFailsWithoutARegisterAndLeavesTheAxisNotReady)
{
    for (const char *steps : {"0", "-51200"}) {
        for (const char *no_initialize : {"false", "true"}) {
            SCOPED_TRACE(testing::Message() << "RotationSteps " << steps << ", NoInitialize " << no_initialize);
            restart();
            // Both keys are set on every pass because keys keeps its edits across restart().
            keys.set("Tilt", "RotationSteps", steps);
            keys.set("Tilt", "NoInitialize", no_initialize);
            EXPECT_EQ(mcpt_setup(tilt, keys.get()), MCPT_ERR_IO);
            EXPECT_THAT(bench::trace(), IsEmpty());
            EXPECT_EQ(bench::log_lines(),
                      (std::vector<std::string>{std::string("3 Error getting config: \"RotationSteps is ") + steps +
                                                " in group Tilt, it must be above 0\""}));
            EXPECT_EQ(tilt->ready, 0);
            EXPECT_EQ(tilt->shared->power_modes, 0) << "no power-on";
            // With pan properly set up, tilt is the only reason left for homing to be refused.
            ASSERT_EQ(mcpt_setup(pan, keys.get()), 0);
            bench::clear_trace();
            EXPECT_EQ(mcpt_home_position(mcpt_devs), MCPT_ERR_INVALID) << "homing needs both axes set up";
            EXPECT_THAT(bench::trace(), IsEmpty());
        }
    }
}

// The warnings change nothing else: result, trace and readiness are those of an ordinary set-up.
// The range includes both ends, so a MaxPos of 40000 passes and 40001 is reported.
TEST_F(Setup, PlacesOfABoundedAxisOutsideTheTurnAreWarnedAbout)
{
    struct Case {
        const char *name;
        std::vector<std::pair<const char *, const char *>> keys;  // Tilt or TiltMotorBackend key, value
        std::vector<std::string> warnings;
    };
    const std::string outside = " lies outside 0..RotationSteps 40000; positions are counted within one revolution";
    // Edits pile up in keys from case to case, so each case sets all three places again. The
    // joined case has to stay last, because EndsJoined true would silence the warnings of any case
    // after it.
    const Case cases[] = {
        {"all inside", {{"MinPos", "0"}, {"MaxPos", "40000"}, {"SensorPos", "12800"}}, {}},
        {"below 0",
         {{"MinPos", "-12800"}, {"MaxPos", "12800"}, {"SensorPos", "-640"}},
         {"4 Tilt: MinPos -12800" + outside, "4 Tilt: SensorPos -640" + outside}},
        {"above the turn, limits crossed",
         {{"MinPos", "30000"}, {"MaxPos", "40001"}, {"SensorPos", "100"}},
         {"4 Tilt: MaxPos 40001" + outside}},
        {"limits crossed",
         {{"MinPos", "300"}, {"MaxPos", "200"}, {"SensorPos", "250"}},
         {"4 Tilt: MinPos 300 lies above MaxPos 200"}},
        {"joined ends are never warned about",
         {{"EndsJoined", "true"}, {"MinPos", "-1"}, {"MaxPos", "-2"}, {"SensorPos", "90000"}},
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        // SensorPos belongs to the backend group and the other keys to the axis group; in the
        // wrong group an edit would have no effect.
        for (const auto &kv : c.keys)
            keys.set(std::strcmp(kv.first, "SensorPos") == 0 ? "TiltMotorBackend" : "Tilt", kv.first, kv.second);
        EXPECT_EQ(mcpt_setup(tilt, keys.get()), 0) << "set up as before";
        EXPECT_EQ(bench::trace(), join({rows_of("tilt"), {"tilt " + POWER_ON}}));
        EXPECT_EQ(bench::log_lines(), c.warnings);
        EXPECT_EQ(tilt->ready, 1);
    }
}

// A controller reset costs both axes their registers and their motor current: it is reported, the
// axes fail until each is set up again, and the set-up powers the motor on again although the
// shared record says that it is on.
TEST_F(Setup, AResetFailsBothAxesUntilEachIsSetUpAgain)
{
    ASSERT_EQ(mcpt_setup(pan, keys.get()), 0);
    ASSERT_EQ(mcpt_setup(tilt, keys.get()), 0);
    bench::clear_trace();
    bench::logs().clear();

    // The next transfer, here the XACTUAL read, reports a reset in its status, and the library
    // answers with a GSTAT read before it goes on.
    bench::driver().statuses = {0x01};
    int position = -1;
    EXPECT_EQ(mcpt_get_pos(tilt, &position), 0) << "the query's result stays as it was";
    EXPECT_EQ(bench::trace(), (Trace{"tilt R XACTUAL", "tilt R GSTAT", "tilt R RAMP_STAT"}))
        << "the recovery read as before";
    EXPECT_EQ(bench::log_lines(),
              (std::vector<std::string>{
                  "3 Motion controller was reset: both axes lost their registers and must be set up again"}));
    int status = 0, motion = 0;
    // Only tilt was queried, yet pan must fail too, since the two axes share the controller.
    for (mcpt_dev *dev : {pan, tilt}) {
        mcpt_get_stat(dev, &status, &motion);
        EXPECT_EQ(status, MCPT_STATUS_FAILED);
    }

    const std::vector<std::string> refused = {
        "3 Homing failed: the motion controller was reset, the axes must be set up again"};
    bench::clear_trace();
    bench::logs().clear();
    EXPECT_EQ(mcpt_home_position(mcpt_devs), MCPT_ERR_HOMING);
    // Homing is refused from what the library remembers of the reset, without asking the
    // controller again.
    EXPECT_THAT(bench::trace(), IsEmpty());
    EXPECT_EQ(bench::log_lines(), refused);

    // The shared records still say that the power mode is the default one, but the noticed reset
    // left their current at 0 (for every process); the set-up writes the current.
    ASSERT_EQ(pan->shared->power_modes, MCPT_POWER_DEFAULT);
    // This 0 is what makes the next set-up write the current although the mode still reads as the
    // default one.
    ASSERT_EQ(pan->shared->current, 0);
    ASSERT_EQ(tilt->shared->current, 0);
    EXPECT_EQ(mcpt_setup(pan, keys.get()), 0);
    EXPECT_EQ(bench::trace(), join({{"pan W GCONF 520"}, rows_of("pan"), {"pan R GSTAT", "pan " + POWER_ON}}));
    EXPECT_EQ(pan->shared->current, MCPT_MOTOR_CURRENT);
    bench::logs().clear();
    // One axis set up again is not enough: the refusal stays until the other has followed.
    EXPECT_EQ(mcpt_home_position(mcpt_devs), MCPT_ERR_HOMING) << "tilt is not set up again yet";
    EXPECT_EQ(bench::log_lines(), refused);

    bench::clear_trace();
    EXPECT_EQ(mcpt_setup(tilt, keys.get()), 0);
    EXPECT_EQ(bench::trace(), join({rows_of("tilt"), {"tilt " + POWER_ON}}));
    bench::clear_trace();
    bench::logs().clear();
    mcpt_home_position(mcpt_devs);  // the bench's plain register file cannot be homed; it is tried
    // Guards front() on the next line, which must not be called on an empty trace.
    ASSERT_FALSE(bench::trace().empty());
    EXPECT_EQ(bench::trace().front(), "pan W GCONF 520");
    EXPECT_THAT(bench::log_lines(), ::testing::Not(::testing::Contains(refused[0])));

    bench::clear_trace();
    EXPECT_EQ(mcpt_setup(tilt, keys.get()), 0);
    EXPECT_EQ(bench::trace(), rows_of("tilt")) << "without a reset the power is left alone again";
}

// A reset seen during an axis's own set-up is no failure of that axis, whose registers are about
// to be written anyway. The other axis fails only if it had been set up before and so had
// registers to lose.
TEST_F(Setup, AResetMetByTheSetUpIsExpectedForItsOwnAxis)
{
    struct Case {
        const char *name;
        bool tilt_set_up_before;
        std::vector<std::string> logs;
    };
    const Case cases[] = {
        {"power-on",
         false,
         {"5 Pan set-up: the motion controller reports a reset, as expected after power-on (not an error)"}},
        {"the other axis was set up",
         true,
         {"5 Pan set-up: the motion controller reports a reset, as expected after power-on (not an error)",
          "3 Motion controller was reset: Tilt lost its registers and must be set up again"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        if (c.tilt_set_up_before) {
            ASSERT_EQ(mcpt_setup(tilt, keys.get()), 0);
        }
        // A controller powered up again while the shared records stayed: they say the power is on.
        pan->shared->power_modes = MCPT_POWER_DEFAULT;
        pan->shared->current = MCPT_MOTOR_CURRENT;
        bench::clear_trace();
        bench::logs().clear();
        // Set after tilt's set-up, whose first transfer would otherwise take up the status.
        bench::driver().statuses = {0x01};  // the set-up's first transfer reports the reset
        EXPECT_EQ(mcpt_setup(pan, keys.get()), 0);
        // The extra GSTAT read right after GCONF answers the reported reset. The current is
        // written at the end although the record says that the power is on.
        EXPECT_EQ(bench::trace(),
                  join({{"pan W GCONF 520", "pan R GSTAT"}, rows_of("pan"), {"pan R GSTAT", "pan " + POWER_ON}}));
        EXPECT_EQ(bench::log_lines(), c.logs);
        EXPECT_EQ(pan->failed, 0);
        EXPECT_EQ(tilt->failed, c.tilt_set_up_before ? 1 : 0);
        // The other axis's next set-up powers its motor on, also when its record says on (set up before).
        ASSERT_EQ(tilt->shared->power_modes & MCPT_POWER_DEFAULT, c.tilt_set_up_before ? MCPT_POWER_DEFAULT : 0);
        EXPECT_EQ(mcpt_setup(tilt, keys.get()), 0);
        // Exactly one write of the current in both cases: once because no mode was recorded for
        // tilt, once because the reset voided the recorded one.
        EXPECT_EQ(bench::written("tilt", "IHOLD_IRUN"), std::vector<int32_t>{MCPT_MOTOR_CURRENT});
    }
}

}  // namespace
