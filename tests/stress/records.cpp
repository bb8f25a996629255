// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "records.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "mcpt_sim/session.h"

namespace stress {

// --- The trace ---------------------------------------------------------------------------------
struct TraceDrain::Impl {
    mcpt_sim::Session *session = nullptr;
    uint64_t next = 0;  // trace_count at the last drain
    ~Impl() { mcpt_sim::session_close(session); }
};

TraceDrain::TraceDrain(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TraceDrain::~TraceDrain() = default;

std::unique_ptr<TraceDrain> TraceDrain::open(const std::string &state_path, std::string *error)
{
    auto impl = std::make_unique<Impl>();
    impl->session = mcpt_sim::session_open_file(state_path.c_str(), nullptr, false, error);
    if (impl->session == nullptr)
        return nullptr;
    mcpt_sim::HeadLock s(impl->session);
    impl->next = s->trace_count;
    return std::unique_ptr<TraceDrain>(new TraceDrain(std::move(impl)));
}

namespace {
constexpr uint8_t XACTUAL_ADDR[2] = {0x21, 0x41};

int command_axis(uint8_t cmd)
{
    return ((cmd & MCPT_CMD_AXIS_MASK) >> MCPT_CMD_AXIS_SHIFT) == MCPT_DRIVER_AXIS_TILT ? 1 : 0;
}
}  // namespace

bool TraceDrain::drain()
{
    using mcpt_sim::TraceRecord;
    std::vector<TraceRecord> rows;
    bool complete = true;
    {
        mcpt_sim::HeadLock s(impl_->session);
        const uint64_t count = s->trace_count;
        if (count - impl_->next > mcpt_sim::kTraceCapacity) {
            complete = false;
            impl_->next = count - mcpt_sim::kTraceCapacity;
        }
        rows.reserve(count - impl_->next);
        for (uint64_t i = impl_->next; i < count; ++i)
            rows.push_back(s->trace[i % mcpt_sim::kTraceCapacity]);
        impl_->next = count;
    }
    // Transfers and lock operations are recorded in the order they happen, under the head's lock.
    for (const TraceRecord &r : rows) {
        simtest::LockEvent e{};
        e.t_us = r.time_us;
        e.pid = r.pid;
        switch (r.kind) {
        case mcpt_sim::TR_READ:
        case mcpt_sim::TR_WRITE:
            ++transfers_;
            e.kind = simtest::LockEvent::Transfer;
            e.axis = command_axis(r.cmd);
            if (r.kind == mcpt_sim::TR_WRITE && r.ok)
                for (int a = 0; a < 2; ++a)
                    if (r.addr == XACTUAL_ADDR[a])
                        writes_.push_back({r.pid, a, r.time_us, static_cast<int32_t>(r.value), r.physical});
            break;
        case mcpt_sim::TR_LOCK_TAKEN:
            e.kind = simtest::LockEvent::Taken;
            e.axis = r.axis;
            break;
        case mcpt_sim::TR_LOCK_BUSY:
            e.kind = simtest::LockEvent::Busy;
            e.axis = r.axis;
            break;
        case mcpt_sim::TR_LOCK_RELEASE:
            e.kind = simtest::LockEvent::Release;
            e.axis = r.axis;
            break;
        default:
            continue;
        }
        events_.push_back(e);
    }
    return complete;
}

// --- Call logs ---------------------------------------------------------------------------------
std::vector<Call> read_calls(const std::string &path, int pid)
{
    std::vector<Call> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ss(line);
        Call c;
        std::string axis;
        if (!(ss >> c.start_us >> c.end_us >> c.name >> axis >> c.result))
            continue;
        c.pid = pid;
        c.axes = axis == "pan" ? 1 : axis == "tilt" ? 2 : 3;
        out.push_back(c);
    }
    return out;
}

bool documented(const Call &c)
{
    static const std::map<std::string, std::vector<int>> results = {
        {"setup", {0, -1, -4}},   {"attach", {0, -1}},    {"home", {0, -2, -4}},  {"move_dest", {0, -4, -5}},
        {"move_dist", {0, -4}},   {"move_cont", {0, -4}}, {"move_stop", {0, -4}}, {"get_stat", {0}},
        {"get_pos", {0, -1}},     {"get_power", {0}},     {"limited", {0, -4}},   {"unlimited", {0, -4}},
        {"max_current", {0, -4}}, {"read_reg", {0, -1}},  {"write_reg", {0, -1}},
    };
    auto it = results.find(c.name);
    return it != results.end() && std::count(it->second.begin(), it->second.end(), c.result) > 0;
}

// --- Bounds ------------------------------------------------------------------------------------
namespace {
constexpr int64_t LOCK_TIMEOUT_US = 1000000;  // a waiter's second before it judges the holder
constexpr int64_t STALE_STAMP_US = 1000000;   // a long hold counts as vanished a second after its last stamp
constexpr int64_t HOMING_CYCLES = 3202;       // the sequences' countdowns, plus first and last tick
constexpr int64_t CYCLE_US = 10000;
constexpr int64_t CYCLE_TRANSFERS_US = 2000;    // the transfers of both ticks of one cycle
constexpr int64_t STANDSTILL_WAIT_US = 300000;  // the limited mode's standstill wait
constexpr int64_t SHORT_WORK_US = 100000;       // the transfers of any other call

int64_t own_work_us(const Call &c)
{
    if (c.name == "home")
        return HOMING_CYCLES * (CYCLE_US + CYCLE_TRANSFERS_US);
    if (c.name == "limited")
        return STANDSTILL_WAIT_US + SHORT_WORK_US;
    return SHORT_WORK_US;
}

int64_t overlap(int64_t a0, int64_t a1, int64_t b0, int64_t b1)
{
    return std::max<int64_t>(0, std::min(a1, b1) - std::max(a0, b0));
}
}  // namespace

int64_t allowed_duration_us(const Call &c, const std::vector<Call> &all, const std::vector<Kill> &kills,
                            int64_t slack_us)
{
    int64_t allowed = own_work_us(c) + LOCK_TIMEOUT_US + slack_us;
    for (const Call &o : all) {
        if (o.pid == c.pid || (o.axes & c.axes) == 0 || (o.name != "home" && o.name != "limited"))
            continue;
        allowed += overlap(c.start_us, c.end_us, o.start_us, o.end_us);
    }
    // A holder killed during the call may have held one of its locks: taken over once its stamp is
    // stale and a waiter has tried for a second. A killed homing held its locks since it began,
    // which its missing log line does not show: up to a whole homing run before the kill.
    for (const Kill &k : kills)
        if (k.t_us >= c.start_us && k.t_us <= c.end_us)
            allowed += STALE_STAMP_US + LOCK_TIMEOUT_US + own_work_us(Call{0, 0, 0, "home", 3, 0});
    return allowed;
}

// --- Recovery after kills ----------------------------------------------------------------------
std::vector<Recovery> recoveries(const std::vector<simtest::LockEvent> &events, const std::vector<Kill> &kills,
                                 const std::vector<Call> &calls)
{
    // Whether each process held an axis lock last: it took it (or, after a takeover, transferred
    // under it) and did not release it.
    std::map<int, bool> holds[2];
    for (const simtest::LockEvent &e : events) {
        if (e.axis < 0 || e.axis > 1)
            continue;
        if (e.kind == simtest::LockEvent::Taken || e.kind == simtest::LockEvent::Transfer)
            holds[e.axis][e.pid] = true;
        else if (e.kind == simtest::LockEvent::Release)
            holds[e.axis][e.pid] = false;
    }
    std::vector<Recovery> out;
    for (const Kill &k : kills) {
        for (int axis = 0; axis < 2; ++axis) {
            auto h = holds[axis].find(k.pid);
            if (h == holds[axis].end() || !h->second)
                continue;
            Recovery r{k, axis};
            for (const Call &c : calls)
                if (c.pid != k.pid && (c.axes & (1 << axis)) && c.start_us >= k.t_us && c.name != "get_power" &&
                    c.name != "attach" && (r.first_call == nullptr || c.start_us < r.first_call->start_us))
                    r.first_call = &c;
            if (r.first_call != nullptr)
                r.recovery_us = r.first_call->end_us - k.t_us;
            out.push_back(r);
        }
    }
    return out;
}

HomedAt homed_at(const Call &home, const std::vector<PositionWrite> &writes)
{
    HomedAt h{&home, {0, 0}, {false, false}};
    for (const PositionWrite &w : writes)
        if (w.pid == home.pid && w.t_us >= home.start_us && w.t_us <= home.end_us) {
            h.physical[w.axis] = w.physical;
            h.found[w.axis] = true;
        }
    return h;
}

}  // namespace stress
