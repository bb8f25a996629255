// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Every single transfer fault: for each exported call, a clean run on the bench lists the transfers
// of its main path; the call is then run once per transfer with exactly that transfer failing. Each
// run must give the result that the header documents for the failed step, leave both axis locks
// free, write nothing after the failure that the header does not allow, and (for homing) end within
// the sequences' countdowns, leaving a failed axis halted.
#include <gmock/gmock.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "bench.h"
#include "device/records.h"
#include "homing_model.h"
#include "motion/watch.h"
#include "power/power.h"

namespace {

// What may follow the failed transfer.
enum class After {
    NoWrite,  // the call ends at the failed step: nothing is written after it
    Subset,   // the call goes on: every later write is one that the clean run also made after it
    Homing,   // a homing sequence retries or fails by its countdown: any transfer of the sequences
};

struct Expect {
    std::vector<int> results;  // the documented results for this failure (homing: more than one)
    After after;
    std::vector<std::string> undo = {};  // Subset: writes that put back what the failure left half done
};

class Sweep;
struct Call {
    const char *name;
    std::function<void(Sweep &)> arrange;  // the bench and the library before the call
    std::function<int(Sweep &)> run;
    // The documented outcome when transfer i of the clean trace fails.
    std::function<Expect(const bench::Trace &clean, size_t i)> expect;
};
void PrintTo(const Call &c, std::ostream *os)
{
    *os << c.name;
}

bool ends_with(const std::string &s, const std::string &tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}
bool is_write(const std::string &line)
{
    return line.find(" W ") != std::string::npos;
}

// How many transfers before index i end with `tail`.
size_t occurrence(const bench::Trace &clean, size_t i, const std::string &tail)
{
    return static_cast<size_t>(std::count_if(clean.begin(), clean.begin() + static_cast<long>(i),
                                             [&](const std::string &l) { return ends_with(l, tail); }));
}

// Move commands: a failed write, or a failed read of the motor position that the command works
// from (the first `position_reads` XACTUAL reads), ends the command with -4. The reads of the
// switch-mode choice (DRV_STATUS, the position and RAMP_STAT) are not steps of their own.
std::function<Expect(const bench::Trace &, size_t)> move_rule(size_t position_reads)
{
    return [position_reads](const bench::Trace &clean, size_t i) {
        const std::string &line = clean[i];
        if (is_write(line) || (ends_with(line, "R XACTUAL") && occurrence(clean, i, "R XACTUAL") < position_reads))
            return Expect{{MCPT_ERR_REGISTER}, After::NoWrite};
        return Expect{{MCPT_OK}, After::Subset};
    };
}

// Queries always answer 0 and write nothing that the clean run would not have written; a fold of the
// position into one turn whose target write fails puts the position back.
Expect query_rule(const bench::Trace &clean, size_t i)
{
    const std::string &line = clean[i];
    if (line.find(" W XTARGET ") == std::string::npos)
        return {{MCPT_OK}, After::Subset};
    const std::string axis = line.substr(0, line.find(' '));
    return {{MCPT_OK},
            After::Subset,
            {axis + " W XACTUAL " + std::to_string(static_cast<int32_t>(bench::reg(axis, "XACTUAL")))}};
}

// Power modes: no failure cuts a case short; each gives -4.
Expect power_rule(const bench::Trace &, size_t)
{
    return {{MCPT_ERR_REGISTER}, After::Subset};
}

// Set-up: GCONF or a table row ends the register set-up (-4, nothing more); the discarded GSTAT
// read is no step; a failed power-on write gives -4.
Expect setup_rule(const bench::Trace &clean, size_t i)
{
    if (ends_with(clean[i], "R GSTAT"))
        return {{MCPT_OK}, After::Subset};
    return {{MCPT_ERR_REGISTER}, After::NoWrite};
}

// Homing: GCONF and the compensated accelerations are steps of the coordinator (-4, nothing
// after); any transfer of the sequences is retried or fails the sequence by its countdown.
Expect homing_rule(const bench::Trace &clean, size_t i)
{
    const std::string &line = clean[i];
    for (const char *reg : {" W GCONF", " W A1 ", " W D1 ", " W AMAX ", " W DMAX "})
        if (line.find(reg) != std::string::npos)
            return {{MCPT_ERR_REGISTER}, After::NoWrite};
    return {{MCPT_OK, MCPT_ERR_HOMING}, After::Homing};
}

Expect raw_rule(const bench::Trace &, size_t)
{
    return {{MCPT_ERR_IO}, After::NoWrite};
}

// The position query: a failed XACTUAL read gives -1 (the position stored is 0 all the same); the
// latch reads of the step-loss check are no steps of their own.
Expect position_rule(const bench::Trace &clean, size_t i)
{
    if (ends_with(clean[i], "R XACTUAL"))
        return {{MCPT_ERR_IO}, After::NoWrite};
    return {{MCPT_OK}, After::NoWrite};
}

// The longest homing: a bounded axis taking every countdown to its end, plus its first and last tick.
constexpr size_t MAX_CYCLES = 3202;
constexpr uint32_t MOVING = 0, STANDSTILL = 0x80000000u;

class Sweep : public bench::BenchTest, public ::testing::WithParamInterface<Call> {
public:
    using BenchTest::pan;
    using BenchTest::tilt;
    homing_test::ControllerModel model;
    GKeyFile *keys = nullptr;

    void SetUp() override
    {
        BenchTest::SetUp();
        keys = bench::load_example_keys();
        ASSERT_NE(keys, nullptr);
    }
    void TearDown() override
    {
        g_key_file_free(keys);
        BenchTest::TearDown();
    }

    // A fresh bench and library, both axes set up, then the call's own arrangement; the trace starts
    // empty.
    void prepare(const Call &c)
    {
        bench::reset();
        for (mcpt_dev &d : mcpt_axis_records)
            d.watch = {};  // the supervision outlives mcpt_init
        mcpt_controller.deviation_repeat = 0;
        ASSERT_EQ(init(), 2);
        ASSERT_EQ(mcpt_setup(pan, keys), 0);
        ASSERT_EQ(mcpt_setup(tilt, keys), 0);
        c.arrange(*this);
        bench::clear_trace();
    }

    // Homing against the scripted controller, from the start each time.
    void script_homing()
    {
        model.pan = {};
        model.tilt = {};
        homing_test::script_prompt_homing(model);
        model.install();
    }

    static size_t cycles()
    {
        const auto &s = bench::clock().sleeps;
        return static_cast<size_t>(std::count(s.begin(), s.end(), 10000u));
    }
};

// A pan axis in motion far from its sensor, so that the switch-mode choice reads its position.
void pan_moving(Sweep &)
{
    bench::set_reg("pan", "DRV_STATUS", MOVING);
    bench::set_reg("pan", "XACTUAL", 20000);
}
void tilt_resting(Sweep &)
{
    bench::set_reg("tilt", "DRV_STATUS", STANDSTILL);
    bench::set_reg("tilt", "XACTUAL", 3000);
}
// A supervised move of the pan axis that a query saw under way, now ended one turn up with a latch
// event: the closing query folds the position, checks the latch and closes the supervision.
void pan_move_ended(Sweep &)
{
    bench::set_reg("pan", "DRV_STATUS", STANDSTILL);
    bench::set_reg("pan", "XACTUAL", 51200 + 700);
    bench::set_reg("pan", "XTARGET", 51200 + 700);
    bench::set_reg("pan", "RAMP_STAT", 0x08);
    bench::set_reg("pan", "XLATCH", 51200 + 30);
    mcpt_axis_records[0].watch.motion_seen = 1;
    mcpt_axis_records[0].watch.crossing_expected = 1;
}
void nothing(Sweep &) {}
// A fresh shared record: the set-up under test powers the motor on.
void power_unrecorded(Sweep &s)
{
    for (mcpt_dev *d : {s.pan, s.tilt})
        *d->shared = mcpt_shared{};
}

int status_of(mcpt_dev *dev)
{
    int status = 0, motion = 0;
    return mcpt_get_stat(dev, &status, &motion);
}

const Call kCalls[] = {
    {"ReadReg", nothing,
     [](Sweep &s) {
         uint32_t v = 0;
         return mcpt_read_reg(s.tilt, 0x41, &v);
     },
     raw_rule},
    {"WriteReg", nothing, [](Sweep &s) { return mcpt_write_reg(s.pan, 0x27, 100); }, raw_rule},
    {"SetupPan", power_unrecorded, [](Sweep &s) { return mcpt_setup(s.pan, s.keys); }, setup_rule},
    {"SetupTilt", power_unrecorded, [](Sweep &s) { return mcpt_setup(s.tilt, s.keys); }, setup_rule},
    {"MoveDistPan", pan_moving, [](Sweep &s) { return mcpt_move_dist(s.pan, 30000, 20000); }, move_rule(1)},
    {"MoveDistTilt", tilt_resting, [](Sweep &s) { return mcpt_move_dist(s.tilt, -2000, 20000); }, move_rule(1)},
    {"MoveDestPan", pan_moving, [](Sweep &s) { return mcpt_move_dest(s.pan, 100, 20000, 'p'); }, move_rule(2)},
    {"MoveDestTilt", tilt_resting, [](Sweep &s) { return mcpt_move_dest(s.tilt, 20000, 20000, 0); }, move_rule(2)},
    {"MoveContPan", pan_moving, [](Sweep &s) { return mcpt_move_cont(s.pan, -5000); }, move_rule(0)},
    {"MoveContTilt", tilt_resting, [](Sweep &s) { return mcpt_move_cont(s.tilt, 5000); }, move_rule(0)},
    {"MoveStop", pan_moving, [](Sweep &s) { return mcpt_move_stop(s.pan); }, move_rule(0)},
    {"GetPos", pan_move_ended,
     [](Sweep &s) {
         int p = 0;
         return mcpt_get_pos(s.pan, &p);
     },
     position_rule},
    {"GetStatMoving", pan_moving, [](Sweep &s) { return status_of(s.pan); }, query_rule},
    {"GetStatClosing", pan_move_ended, [](Sweep &s) { return status_of(s.pan); }, query_rule},
    {"EnterLimited",
     [](Sweep &s) {
         s.pan->shared->current = 0;  // a new record: entering writes the limited current
         bench::set_reg("pan", "DRV_STATUS", STANDSTILL);
     },
     [](Sweep &s) { return mcpt_set_power_modes(s.pan, MCPT_POWER_LIMITED); }, power_rule},
    {"LeaveLimited",
     [](Sweep &s) {
         s.tilt->shared->power_modes = MCPT_POWER_LIMITED | MCPT_POWER_DEFAULT;
         s.tilt->shared->current = 0x50505;  // a recorded current other than the limited one
         s.tilt->shared->vmax = 700;
     },
     [](Sweep &s) { return mcpt_set_power_modes(s.tilt, MCPT_POWER_DEFAULT); }, power_rule},
    {"MaxCurrent", [](Sweep &s) { s.pan->shared->current = 0; },
     [](Sweep &s) { return mcpt_set_power_modes(s.pan, MCPT_POWER_MAX); }, power_rule},
    {"Home", [](Sweep &s) { s.script_homing(); }, [](Sweep &) { return mcpt_home_position(mcpt_devs); }, homing_rule},
};

// The writes of a trace from index `from` on, as (address, value) lines.
std::vector<std::string> writes_from(const std::vector<bench::Transfer> &log, size_t from)
{
    std::vector<std::string> out;
    for (size_t k = from; k < log.size(); ++k)
        if (!log[k].is_read() && !log[k].failed)
            out.push_back(bench::format(log[k]));
    std::sort(out.begin(), out.end());
    return out;
}

TEST_P(Sweep, EverySingleTransferFault)
{
    const Call &c = GetParam();
    prepare(c);
    ASSERT_EQ(c.run(*this), MCPT_OK) << "the clean run succeeds";
    const bench::Trace clean = bench::trace();
    const std::vector<bench::Transfer> clean_log = bench::driver().log;
    const auto clean_regs = bench::driver().regs;
    ASSERT_FALSE(clean.empty());
    std::printf("%s: %zu transfers on the main path\n", c.name, clean.size());

    for (size_t i = 0; i < clean.size(); ++i) {
        SCOPED_TRACE("failing transfer " + std::to_string(i + 1) + ": " + clean[i]);
        prepare(c);
        bench::driver().fail_next(static_cast<long>(i) + 1);
        const Expect want = c.expect(clean, i);
        const int result = c.run(*this);
        EXPECT_THAT(want.results, ::testing::Contains(result));
        EXPECT_EQ(sem_value(pan), 1) << "pan lock released";
        EXPECT_EQ(sem_value(tilt), 1) << "tilt lock released";

        const auto &log = bench::driver().log;
        ASSERT_GT(log.size(), i);
        ASSERT_TRUE(log[i].failed) << "the run reached the same transfer: " << bench::format(log[i]);
        EXPECT_EQ(bench::format(log[i]), clean[i] + " !") << "the same transfer as in the clean run";
        switch (want.after) {
        case After::NoWrite:
            EXPECT_THAT(writes_from(log, i + 1), ::testing::IsEmpty()) << "the call ends at the failed step";
            break;
        case After::Subset: {
            std::vector<std::string> got = writes_from(log, i + 1), allowed = writes_from(clean_log, i + 1);
            allowed.insert(allowed.end(), want.undo.begin(), want.undo.end());
            std::sort(allowed.begin(), allowed.end());
            EXPECT_TRUE(std::includes(allowed.begin(), allowed.end(), got.begin(), got.end()))
                << "a write after the failure that the clean run does not make";
            for (const char *axis : {"pan", "tilt"})
                if (clean_regs[bench::address(axis, "XTARGET")] == clean_regs[bench::address(axis, "XACTUAL")]) {
                    EXPECT_EQ(bench::reg(axis, "XTARGET"), bench::reg(axis, "XACTUAL"))
                        << axis << ": a move left pending that the clean run does not leave";
                }
            break;
        }
        case After::Homing:
            EXPECT_LE(cycles(), MAX_CYCLES);
            for (mcpt_dev *d : {pan, tilt}) {
                const char *axis = d == pan ? "pan" : "tilt";
                if (result == MCPT_OK) {
                    EXPECT_EQ(d->failed, 0) << axis << " homed";
                } else if (d->failed) {
                    EXPECT_EQ(bench::written(axis, "VMAX").back(), 0) << axis << " left halted";
                }
            }
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, Sweep, ::testing::ValuesIn(kCalls),
                         [](const ::testing::TestParamInfo<Call> &i) { return std::string(i.param.name); });

}  // namespace
