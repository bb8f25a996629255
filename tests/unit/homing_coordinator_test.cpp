// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// mcpt_home_position against the scripted controller: the handle list, the outcome of every way a
// homing can end, the compensated accelerations, the final states repeating while the other axis
// runs, and a dead controller.
#include <gmock/gmock.h>
#include <semaphore.h>
#include <syslog.h>

#include <algorithm>
#include <deque>
#include <functional>

#include "bench.h"
#include "device/records.h"
#include "homing/coordinator.h"
#include "homing_model.h"
#include "motion/watch.h"

using bench::Trace;
using homing_test::NO_STOP;
using homing_test::Phase;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Keys into the phases of a model axis. A test overwrites one entry, such as its ramp_stat or
// stop_after, to make that part of the homing fail or last longer.
constexpr int32_t PROBE = 12, LEAVE_POSITIVE = 146, REACH_POSITIVE = 2206, REACH_NEGATIVE = 2093, LEAVE_NEGATIVE = 2081;
// The longest homing: a bounded axis taking every countdown to its end, plus its first and last tick.
constexpr size_t MAX_CYCLES = 3202;

const std::vector<int32_t> NONE;

// Runs the homing against a scripted model, with pan set up as the joined axis and tilt as the
// bounded one, and cuts the transfer log into cycles at the sleeps of the coordinator. SetUp runs
// before each test, and several case tables call it again for every row, so it has to bring the
// model, the cycle marks and the trace back to the same start each time.
class Coordinator : public bench::BenchTest {
public:  // the case tables arrange the fixture through a reference to it
    using BenchTest::pan;
    using BenchTest::tilt;

    void SetUp() override
    {
        BenchTest::SetUp();
        ASSERT_EQ(init(), 2);
        model.pan.restart();
        model.tilt.restart();
        cycle_ends.clear();
        homing_test::configure_joined(pan);
        homing_test::configure_bounded(tilt);
        pan->sensor_pos = 0;
        tilt->sensor_pos = 0;
        homing_test::script_prompt_homing(model);
        model.install();
        // Split the transfers into cycles at each sleep of the coordinator.
        bench::clock().on_sleep = [this] { cycle_ends.push_back(bench::driver().log.size()); };
        // Comes last so that the transfers of init and configuration are gone: tests expect the
        // first traced line to be the GCONF write, and cycle 0 starts at log index 0.
        bench::clear_trace();
    }

    // Transfers of one axis in cycle i.
    Trace cycle(size_t i, const std::string &axis) const
    {
        // Cycle i spans the log from the mark of the previous sleep up to its own mark. With marks
        // 9 and 17, cycle 1 covers entries 9 to 16. The index must be below cycle_ends.size(), and
        // transfers logged after the last sleep belong to no cycle.
        Trace out;
        const size_t from = i == 0 ? 0 : cycle_ends[i - 1];
        for (size_t k = from; k < cycle_ends[i]; ++k) {
            const std::string line = bench::format(bench::driver().log[k]);
            // Searching backwards from position 0 can match only at the start of the line. The
            // added space makes the axis name match as a whole word.
            if (line.rfind(axis + " ", 0) == 0)
                out.push_back(line);
        }
        return out;
    }
    std::vector<int32_t> accelerations(const std::string &axis) const
    {
        // Values come grouped by register in the order below, not in the order of time. Failed
        // writes count too: the Outcomes row in which tilt fails at A1, its first acceleration,
        // still expects a result that is not empty. An empty result therefore means that the
        // compensated table of the axis was never started.
        std::vector<int32_t> out;
        for (const char *reg : {"A1", "D1", "AMAX", "DMAX"})
            for (int32_t v : bench::written(axis, reg))
                out.push_back(v);
        return out;
    }

    homing_test::ControllerModel model;
    // Log length at each sleep, so entry i is one past the last transfer of cycle i. The on_sleep
    // hook fills it, and a test that installs its own hook must push the mark itself.
    std::vector<size_t> cycle_ends;
};

TEST_F(Coordinator, HomesBothAxesAndWritesTheCompensatedAccelerations)
{
    pan->failed = 1;  // set earlier by a position error
    // Differs from the 2146 expected below, so a factor left over from before the run would be
    // noticed.
    pan->speed_comp = tilt->speed_comp = 2100;
    mcpt_axis_records[0].watch.missed_triggers = 3;
    mcpt_axis_records[1].watch.crossing_expected = 1;
    bool held_throughout = true;
    // Replaces the hook from SetUp, hence the repeated push. A semaphore value of 0 means the lock
    // is taken. Looking at every sleep catches a lock that is released between two cycles, which a
    // check after the run could not see.
    bench::clock().on_sleep = [&] {
        cycle_ends.push_back(bench::driver().log.size());
        held_throughout = held_throughout && sem_value(pan) == 0 && sem_value(tilt) == 0;
    };

    EXPECT_EQ(mcpt_home_position(mcpt_devs), MCPT_OK);

    EXPECT_EQ(bench::trace().front(), "pan W GCONF 520");
    EXPECT_TRUE(held_throughout) << "both locks held for the whole homing";
    EXPECT_EQ(sem_value(pan), 1);
    EXPECT_EQ(sem_value(tilt), 1);
    EXPECT_EQ(pan->speed_comp, 2146u) << "measured during the run";
    EXPECT_EQ(tilt->speed_comp, 2146u);
    // The factor is a fixed-point number with 2048 as 1.0 and is applied twice, rounding down each
    // time: 27488 x 2146 >> 11 = 28803, then 28803 x 2146 >> 11 = 30181.
    EXPECT_EQ(accelerations("pan"), (std::vector<int32_t>{30181, 30181, 30181, 30181}));
    EXPECT_EQ(accelerations("tilt"), (std::vector<int32_t>{30181, 30181, 30181, 30181}));
    const Trace all = bench::trace();
    // Four acceleration writes per axis make up the last eight transfers. They must follow the
    // homing itself, since the factor they use is measured during it.
    const Trace tail(all.end() - 8, all.end());
    EXPECT_EQ(tail, (Trace{"pan W A1 30181", "pan W D1 30181", "pan W AMAX 30181", "pan W DMAX 30181",
                           "tilt W A1 30181", "tilt W D1 30181", "tilt W AMAX 30181", "tilt W DMAX 30181"}))
        << "in table order, pan first, after the last cycle";
    EXPECT_EQ(pan->failed, 0);
    EXPECT_EQ(tilt->failed, 0);
    EXPECT_EQ(pan->ready, 1);
    EXPECT_EQ(tilt->ready, 1);
    EXPECT_EQ(mcpt_axis_records[0].watch.missed_triggers, 0u);
    EXPECT_EQ(mcpt_axis_records[1].watch.crossing_expected, 0);
    EXPECT_EQ(mcpt_axis_records[0].watch.sensor_half_width, 500);
    EXPECT_EQ(mcpt_axis_records[1].watch.sensor_half_width, 400);
    EXPECT_THAT(bench::logs(), IsEmpty());
    // One sleep is the 10 ms tick. The measurement counts on this, as 50 ticks make up the 0.5 s
    // between its two samples.
    EXPECT_THAT(bench::clock().sleeps, ::testing::Each(10000u));
}

TEST_F(Coordinator, MeasuredSpeedSetsTheFactorAndTheAccelerations)
{
    // The model's speed during the measuring move gives the travel between the two samples,
    // 0.5 s apart, with ResetSpeedHoming 10000.
    struct Case {
        int64_t speed;
        // Homing speed x 2048 / measured speed, rounded down: 10000 x 2048 / 9090 = 2253. A result
        // outside 2048 to 2253 is replaced by the default 2146.
        uint32_t factor;
        // For factor 2253: 27488 x 2253 >> 11 = 30239, then 30239 x 2253 >> 11 = 33265. Factor
        // 2048 leaves 27488 unchanged.
        int32_t acceleration;  // 27488 scaled twice by the factor
        bool warned;
    };
    const Case cases[] = {
        {9540, 2146, 30181, false}, {10000, 2048, 27488, false}, {10002, 2146, 30181, true},  // 2047: the default
        {9090, 2253, 33265, false}, {9080, 2146, 30181, true},                                // 2255: the default
    };
    // The rows share one SetUp, so logs, trace, model progress and the old factors are put back by
    // hand before each run.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.speed);
        bench::logs().clear();
        bench::clear_trace();
        model.pan.restart();
        model.tilt.restart();
        model.pan.speed = model.tilt.speed = c.speed;
        pan->speed_comp = tilt->speed_comp = 2100;
        EXPECT_EQ(mcpt_home_position(mcpt_devs), MCPT_OK);
        EXPECT_EQ(pan->speed_comp, c.factor);
        EXPECT_EQ(tilt->speed_comp, c.factor);
        EXPECT_EQ(accelerations("pan"), std::vector<int32_t>(4, c.acceleration));
        EXPECT_EQ(accelerations("tilt"), std::vector<int32_t>(4, c.acceleration));
        // Both axes measure the same speed and each warns for itself, hence two equal lines.
        // Falling back to the default does not fail the homing, as the result above stays MCPT_OK.
        if (c.warned)
            EXPECT_THAT(bench::log_lines(),
                        ElementsAre("4 Using default speed compensation", "4 Using default speed compensation"));
        else
            EXPECT_THAT(bench::logs(), IsEmpty());
    }
}

TEST_F(Coordinator, Outcomes)
{
    // The rows separate two kinds of failure. If a sequence fails, the axis concerned is marked
    // failed and neither axis gets its compensated accelerations, not even the one that homed
    // well. If a compensated table fails, both axes have already homed, so their failed flags stay
    // 0 and the result alone reports the error.
    struct Case {
        const char *name;
        std::function<void(Coordinator &)> arrange;
        int result;
        std::vector<std::string> logs;
        int pan_failed;
        int tilt_failed;
        // Whether a write of the compensated table was at least tried. Pan comes first, so a
        // failure in its table leaves tilt's untouched, while a failure in tilt's comes after
        // pan's is complete.
        bool accelerations_pan;
        bool accelerations_tilt;
    };
    auto fail_writes_to = [](const char *axis, const char *reg) {
        // Captures by copy because the closure runs later, from the case loop, when the parameters
        // of the helper no longer exist.
        return [=](Coordinator &) { bench::driver().fail_addr[bench::address(axis, reg)] = bench::Dir::Write; };
    };
    const Case cases[] = {
        {"success", [](Coordinator &) {}, 0, {}, 0, 0, true, true},
        {"GCONF write failed",
         fail_writes_to("pan", "GCONF"),
         -4,
         {"3 Failed to set global motor configuration"},
         1,
         1,
         false,
         false},
        {"pan sequence failed",
         [](Coordinator &t) { t.model.pan.phases[LEAVE_POSITIVE].ramp_stat = 0; },
         -2,
         {"3 Failed to reset pan motor position"},
         1,
         0,
         false,
         false},
        {"tilt sequence failed",
         [](Coordinator &t) { t.model.tilt.phases[LEAVE_NEGATIVE].stop_after = NO_STOP; },
         -2,
         {"3 Failed to reset tilt motor position"},
         0,
         1,
         false,
         false},
        {"both sequences failed",
         [](Coordinator &t) {
             t.model.pan.phases[LEAVE_POSITIVE].ramp_stat = 0;
             t.model.tilt.phases[LEAVE_NEGATIVE].stop_after = NO_STOP;
         },
         -2,
         {"3 Failed to reset pan motor position", "3 Failed to reset tilt motor position"},
         1,
         1,
         false,
         false},
        {"pan compensated table failed",
         fail_writes_to("pan", "AMAX"),
         -4,
         {"3 Failed to set compensated pan motor configuration"},
         0,
         0,
         true,
         false},
        {"tilt compensated table failed",
         fail_writes_to("tilt", "A1"),
         -4,
         {"3 Failed to set compensated tilt motor configuration"},
         0,
         0,
         true,
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Start values opposite to those of a good run, so that a flag the homing does not write
        // shows up. ready is expected to be 1 in every row: it tells that the homing has ended,
        // not that it succeeded.
        pan->failed = tilt->failed = 1;
        pan->ready = tilt->ready = 0;
        mcpt_axis_records[0].watch.missed_triggers = mcpt_axis_records[1].watch.missed_triggers = 2;
        // Comes after SetUp, which would otherwise restart the model over the change or run into
        // the injected write fault.
        c.arrange(*this);

        EXPECT_EQ(mcpt_home_position(mcpt_devs), c.result);
        EXPECT_EQ(bench::log_lines(), c.logs);
        EXPECT_EQ(pan->failed, c.pan_failed);
        EXPECT_EQ(tilt->failed, c.tilt_failed);
        EXPECT_EQ(pan->ready, 1);
        EXPECT_EQ(tilt->ready, 1);
        EXPECT_EQ(mcpt_axis_records[0].watch.missed_triggers, 0u);
        EXPECT_EQ(mcpt_axis_records[1].watch.missed_triggers, 0u);
        EXPECT_EQ(sem_value(pan), 1) << "locks released";
        EXPECT_EQ(sem_value(tilt), 1);
        EXPECT_EQ(!accelerations("pan").empty(), c.accelerations_pan);
        EXPECT_EQ(!accelerations("tilt").empty(), c.accelerations_tilt);
        // Result -4 stands for a failed GCONF write as well as a failed compensated table. Only in
        // the GCONF row is pan also marked failed, and there the run must end before any motion.
        if (c.result == -4 && c.pan_failed) {
            EXPECT_EQ(bench::trace(), (Trace{"pan W GCONF 520 !"})) << "no sequence runs";
            EXPECT_THAT(bench::clock().sleeps, IsEmpty());
        }
    }
}

TEST_F(Coordinator, ListsWithoutBothHandlesChangeNothing)
{
    mcpt_dev *const foreign = reinterpret_cast<mcpt_dev *>(0x10);  // never to be dereferenced
    mcpt_dev *null_first[] = {nullptr, pan, tilt, nullptr};
    mcpt_dev *pan_only[] = {pan, nullptr};
    // Two entries for tilt do not make up for the missing pan: both handles must be present, not
    // just two entries.
    mcpt_dev *tilt_only[] = {tilt, foreign, tilt, nullptr};
    mcpt_dev *foreign_only[] = {foreign, nullptr};
    // The null entry ends the list, so the pan handle behind it must not be found.
    mcpt_dev *pan_after_end[] = {tilt, nullptr, pan, nullptr};
    struct Case {
        const char *name;
        mcpt_dev **list;
    };
    const Case cases[] = {
        {"no list", nullptr},     {"first entry null", null_first}, {"pan only", pan_only},
        {"tilt only", tilt_only}, {"foreign only", foreign_only},   {"pan after the end", pan_after_end},
    };
    // Values that a started homing would change, so finding them unchanged at the end shows that
    // the refusal comes before any state is touched.
    pan->failed = 1;
    tilt->ready = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mcpt_home_position(c.list), MCPT_ERR_INVALID);
    }
    EXPECT_THAT(bench::trace(), IsEmpty());
    EXPECT_EQ(bench::calls().sem_trywait, 0);
    EXPECT_EQ(bench::calls().sem_post, 0);
    EXPECT_EQ(pan->failed, 1);
    EXPECT_EQ(tilt->ready, 0);
    EXPECT_THAT(bench::logs(), IsEmpty());
}

TEST_F(Coordinator, AxesNotSetUpInThisProcessAreRefused)
{
    for (int set_up : {0, 1, 2}) {  // none, pan only, tilt only
        SCOPED_TRACE(set_up);
        // Drops the configuration made by SetUp, so that just the axis chosen by set_up is
        // configured below. Unlike an incomplete list, which is refused silently, this refusal is
        // logged.
        bench::reset();
        ASSERT_EQ(init(), 2);
        if (set_up == 1)
            homing_test::configure_joined(pan);
        if (set_up == 2)
            homing_test::configure_bounded(tilt);
        EXPECT_EQ(mcpt_home_position(mcpt_devs), MCPT_ERR_INVALID);
        EXPECT_THAT(bench::trace(), IsEmpty());
        EXPECT_EQ(bench::calls().sem_trywait, 0);
        EXPECT_EQ(bench::log_lines(), (std::vector<std::string>{"3 Homing needs both axes set up first"}));
    }
}

TEST_F(Coordinator, ResetsAndDriverErrorsDuringTheRunFailTheAxes)
{
    const std::string reset_message = "3 Homing failed: the motion controller was reset, the axes must be set up again";
    struct Case {
        const char *name;
        // Status bytes are used up one per transfer, so in {0, 0, 0, 0x01} the fourth transfer,
        // counting GCONF as the first, carries the reset. A reset fails both axes, whereas the
        // tilt driver error marks tilt alone and leaves the result at MCPT_OK.
        std::deque<uint8_t> statuses;  // from the GCONF write on
        int result;
        int pan_failed;
        int tilt_failed;
        bool sequences_ran;
        bool tilt_sequence_fails = false;
    };
    const Case cases[] = {
        {"reset with the GCONF write", {0x01}, MCPT_ERR_HOMING, 1, 1, false},
        {"reset during the run", {0, 0, 0, 0x01}, MCPT_ERR_HOMING, 1, 1, true},
        // The registers that the reset cleared make a sequence fail as well: the pan axis, whose
        // sequence ended well, has lost its registers all the same.
        {"reset during a run whose tilt sequence fails", {0, 0, 0, 0x01}, MCPT_ERR_HOMING, 1, 1, true, true},
        {"tilt driver error during the run", {0, 0, 0, 0x04}, MCPT_OK, 0, 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.tilt_sequence_fails)
            model.tilt.phases[LEAVE_NEGATIVE].stop_after = NO_STOP;
        // Queued after SetUp, whose own transfers would otherwise use up the bytes meant for the
        // homing.
        bench::driver().statuses = c.statuses;
        EXPECT_EQ(mcpt_home_position(mcpt_devs), c.result);
        EXPECT_EQ(pan->failed, c.pan_failed);
        EXPECT_EQ(tilt->failed, c.tilt_failed);
        EXPECT_EQ(!bench::clock().sleeps.empty(), c.sequences_ran);
        const std::vector<std::string> logs = bench::log_lines();
        // Counts the message instead of comparing the whole log, since a failing tilt sequence may
        // add lines of its own. The reset must be reported once, not once per axis.
        EXPECT_EQ(std::count(logs.begin(), logs.end(), reset_message), c.result == MCPT_ERR_HOMING ? 1 : 0);
    }
}

TEST_F(Coordinator, HandlesAreFoundAnywhereInTheList)
{
    mcpt_dev *const foreign = reinterpret_cast<mcpt_dev *>(0x10);
    // Tilt stands before pan with foreign entries around them: handles are recognised by comparing
    // pointers, so neither position nor order matters.
    mcpt_dev *list[] = {foreign, tilt, foreign, pan, nullptr};
    EXPECT_EQ(mcpt_home_position(list), MCPT_OK);
    EXPECT_EQ(bench::trace().front(), "pan W GCONF 520");
}

TEST_F(Coordinator, AfterAFailedInitNoHandleIsUsable)
{
    bench::reset();
    mcpt_dev **devs = mcpt_devs;
    // Makes mcpt_init fail, after which even the library's own handle list has to be refused
    // without a transfer.
    bench::driver().present = false;
    mcpt_dev **out = nullptr;
    ASSERT_EQ(mcpt_init(&out), MCPT_ERR_IO);
    EXPECT_EQ(mcpt_home_position(devs), MCPT_ERR_INVALID);
    EXPECT_THAT(bench::trace(), IsEmpty());
}

TEST_F(Coordinator, FinishedAxisRepeatsItsFinalStateWhileTheOtherRuns)
{
    struct Case {
        const char *name;
        std::function<void(Coordinator &)> arrange;
        const char *early;  // the axis that ends first
        const char *late;
        // A failed axis ends with one more VMAX 0 than an axis that homed, which is why the two
        // rows differ in length.
        Trace final_tick;  // the early axis's transfers in every cycle once it has ended
        int result;
    };
    const Case cases[] = {
        {"pan done, tilt still homing",
         [](Coordinator &t) {
             // An unusual resting position, so that the repeated XACTUAL and XTARGET writes can be
             // told from zeros written for another reason.
             t.pan->sensor_pos = 777;
             t.model.tilt.phases[LEAVE_NEGATIVE].stop_after = 400;
         },
         "pan",
         "tilt",
         {"pan W VMAX 0", "pan W XACTUAL 777", "pan W XTARGET 777", "pan R RAMP_STAT"},
         0},
        {"tilt failed, pan still homing",
         [](Coordinator &t) {
             t.model.tilt.phases[REACH_POSITIVE] = Phase{0, 0, 0, 500};
             t.model.tilt.phases[REACH_NEGATIVE] = Phase{0, 0, 0, -500};  // the sensor never shows
             t.model.pan.phases[REACH_NEGATIVE].stop_after = 440;         // a slow approach and crossing
             t.model.pan.phases[LEAVE_NEGATIVE].stop_after = 440;
         },
         "tilt",
         "pan",
         {"tilt W VMAX 0", "tilt W XACTUAL 0", "tilt W XTARGET 0", "tilt R RAMP_STAT", "tilt W VMAX 0"},
         -2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.arrange(*this);
        EXPECT_EQ(mcpt_home_position(mcpt_devs), c.result);

        // Finds the first cycle in which the early axis shows its final transfers. From there on
        // every cycle must show exactly the same ones, so an axis that starts moving again or
        // falls silent fails the test.
        size_t first = 0;
        while (first < cycle_ends.size() && cycle(first, c.early) != c.final_tick)
            ++first;
        // Also fails when no such cycle was found, as first then equals the number of cycles. Past
        // this check there are more than 100 cycles, so the index size() - 2 below is valid.
        ASSERT_LT(first + 100, cycle_ends.size()) << "the early axis ended well before the other";
        for (size_t i = first; i < cycle_ends.size(); ++i) {
            ASSERT_EQ(cycle(i, c.early), c.final_tick) << "cycle " << i;
        }
        // Had the late axis ended long before the loop did, its last two cycles would be equal
        // repeats as well.
        EXPECT_NE(cycle(cycle_ends.size() - 2, c.late), cycle(cycle_ends.size() - 1, c.late))
            << "the other axis was still moving on";
    }
}

TEST_F(Coordinator, DeadControllerEndsWithinTheCountdowns)
{
    struct Case {
        const char *name;
        // The first fault leaves writes working, so commands go out but nothing can be read back.
        // The second lets just address 0x00, GCONF, through, because a failure there would end the
        // run before the sequences start.
        std::function<void(bench::Transfer &)> fault;
        int result;
        std::vector<std::string> logs;
    };
    const Case cases[] = {
        {"every read fails",
         [](bench::Transfer &t) { t.failed = t.failed || t.is_read(); },
         -2,
         {"3 Failed to reset pan motor position", "3 Failed to reset tilt motor position"}},
        {"every transfer after GCONF fails",
         [](bench::Transfer &t) { t.failed = t.addr != 0x00; },
         -2,
         {"3 Failed to reset pan motor position", "3 Failed to reset tilt motor position"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bench::reset();
        ASSERT_EQ(init(), 2);
        homing_test::configure_joined(pan);
        homing_test::configure_bounded(tilt);
        // Installed after configuration, so that the axes count as set up and the homing really
        // starts.
        bench::driver().on_transfer = c.fault;
        EXPECT_EQ(mcpt_home_position(mcpt_devs), c.result);
        // With no usable reading, the countdowns alone can end a sequence. This bound is what
        // shows that the loop cannot run forever.
        EXPECT_LE(bench::clock().sleeps.size(), MAX_CYCLES);
        EXPECT_EQ(bench::log_lines(), c.logs);
        EXPECT_EQ(pan->ready, 1);
        EXPECT_EQ(tilt->ready, 1);
    }
}

TEST_F(Coordinator, FailAllEndsAtTheGlobalConfiguration)
{
    // With every transfer failing, GCONF is the first to fail: no sequence runs.
    bench::driver().fail_all = true;
    EXPECT_EQ(mcpt_home_position(mcpt_devs), MCPT_ERR_REGISTER);
    EXPECT_THAT(bench::clock().sleeps, IsEmpty());
    EXPECT_EQ(pan->failed, 1);
    EXPECT_EQ(tilt->failed, 1);
}

TEST_F(Coordinator, CompensatedTableScalesOnlyTheAccelerations)
{
    // Rows are chosen by their register, not by their value: VMAX holds the same 27488 as A1 and
    // D1 but must not be written. Writes follow the order of the rows and stop at MCPT_CFG_END.
    mcpt_cfg_entry table[MCPT_CFG_ROWS] = {};
    table[0] = {4, {}, 27488};    // A1
    table[1] = {7, {}, 27488};    // VMAX: passed over
    table[2] = {9, {}, 27488};    // D1
    table[3] = {6, {}, 100000};   // AMAX
    table[4] = {8, {}, 2097152};  // DMAX: 2097152 x 2146 wraps modulo 2^32
    table[5] = {MCPT_CFG_END, {}, 0};
    table[6] = {4, {}, 1};  // after the end: not written
    pan->speed_comp = 2146;
    // AMAX as an example: 100000 x 2146 >> 11 = 104785, then 104785 x 2146 >> 11 = 109799.
    // Shifting after each multiplication, not once at the end, is what gives these exact values.
    EXPECT_EQ(mcpt_apply_cfg_compensated(pan, table), 0);
    // DMAX: 4500488192 mod 2^32 = 205520896, >> 11 = 100352; x 2146 >> 11 = 105154 (2302665 unwrapped).
    EXPECT_EQ(bench::trace(), (Trace{"pan W A1 30181", "pan W D1 30181", "pan W AMAX 109799", "pan W DMAX 105154"}));

    bench::clear_trace();
    // This test sets the factor of pan alone, so the expected 30181 relies on tilt already having
    // 2146 after SetUp. The failing write itself appears in the trace, marked with an exclamation
    // mark, and AMAX and DMAX are not tried after it.
    bench::driver().fail_addr[bench::address("tilt", "D1")] = bench::Dir::Write;
    EXPECT_EQ(mcpt_apply_cfg_compensated(tilt, table), -1);
    EXPECT_EQ(bench::trace(), (Trace{"tilt W A1 30181", "tilt W D1 30181 !"})) << "stops at the failed write";
}

}  // namespace
