// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "lock_check.h"

#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace simtest {
namespace {
constexpr int64_t kLockTimeoutUs = 1000000;
constexpr int64_t kSlackUs = 10000;  // the waiter's clock is read before its first attempt
// A working holder transfers every 10 ms or so; one that has stopped is overtaken a second after its
// last sign of work. Anything in between is a takeover of a holder still at work.
constexpr int64_t kWorkingGapUs = kLockTimeoutUs / 2;

struct AxisLock {
    int sem_holder = 0;  // took the semaphore and has not posted it
    int64_t hold_start = 0;
    int64_t last_work = 0;           // the holder's latest transfer on the axis, or the start of its hold
    std::set<int> taken_over;        // proceed as holders after a takeover
    int overtaken = 0;               // holder whose hold was overtaken, while that hold lasts
    std::map<int, int64_t> waiting;  // first failed attempt of a waiter
    int64_t freed = 0;               // when the semaphore was last released
};

std::string describe(const char *what, const LockEvent &e)
{
    std::ostringstream s;
    s << what << ": pid " << e.pid << " axis " << e.axis << " at " << e.t_us;
    return s.str();
}
}  // namespace

LockReport check_locks(const std::vector<LockEvent> &events)
{
    LockReport report;
    AxisLock axes[2];
    std::set<int> dead;
    int64_t last_kill = -1;
    // A waiter's transfer (or release) while another holds the lock: a takeover, legal once the
    // waiter has tried for a second and the holder has stopped working. A holder that was killed
    // does nothing more, so its hold needs no watching afterwards; a semaphore that shows no holder
    // was taken (or kept) by a process killed before it could be recorded.
    auto take_over = [&](AxisLock &a, const LockEvent &e, std::map<int, int64_t>::iterator w) {
        const Takeover t{
            e.axis, e.pid, a.sem_holder, e.t_us, e.t_us - w->second, e.t_us - a.hold_start, e.t_us - a.last_work};
        report.takeovers.push_back(t);
        // The rule bounds the waiter's trying, not the age of the hold it meets: the holder may
        // have released and taken the lock again between two of the waiter's attempts.
        const bool unrecorded_holder = a.sem_holder == 0 && last_kill > a.freed;
        if ((a.sem_holder == 0 && !unrecorded_holder) || t.waited_us < kLockTimeoutUs - kSlackUs)
            report.violations.push_back(describe("takeover against the lock's rules", e));
        else if (t.idle_us < kWorkingGapUs && dead.count(a.sem_holder) == 0 && !unrecorded_holder)
            report.violations.push_back(describe("takeover of a holder still at work", e));
        a.overtaken = dead.count(a.sem_holder) != 0 ? 0 : a.sem_holder;
        a.waiting.erase(w);
    };
    for (const LockEvent &e : events) {
        if (e.kind == LockEvent::Killed) {
            dead.insert(e.pid);
            last_kill = e.t_us;
            for (AxisLock &a : axes) {
                a.waiting.erase(e.pid);
                if (a.taken_over.erase(e.pid) != 0 && a.sem_holder == 0)
                    a.sem_holder = e.pid;  // took a stale lock over and died holding it
                if (a.overtaken == e.pid)
                    a.overtaken = 0;
            }
            continue;
        }
        if (e.axis < 0 || e.axis > 1)
            continue;
        AxisLock &a = axes[e.axis];
        // The overtaken holder's next lock operation shows that its hold has ended (its unlock may
        // have posted nothing, the semaphore being free already).
        if (e.kind != LockEvent::Transfer && e.kind != LockEvent::Release && a.overtaken == e.pid)
            a.overtaken = 0;
        switch (e.kind) {
        case LockEvent::Busy:
            a.waiting.emplace(e.pid, e.t_us);
            break;
        case LockEvent::Killed:  // handled above
            break;
        case LockEvent::Taken:
            if (a.sem_holder != 0 && a.sem_holder != e.pid && a.overtaken == 0)
                report.violations.push_back(describe("semaphore taken while held", e));
            if (a.waiting.erase(e.pid) != 0 && a.overtaken == 0)
                ++report.contended;
            a.sem_holder = e.pid;
            a.hold_start = e.t_us;
            a.last_work = e.t_us;
            break;
        case LockEvent::Release:
            if (a.sem_holder != e.pid && a.taken_over.count(e.pid) == 0 && a.overtaken != e.pid &&
                a.waiting.count(e.pid) != 0) {
                // Took the lock over and released it without a transfer in between: judged against
                // the release before this one, which a kill may have followed.
                take_over(a, e, a.waiting.find(e.pid));
                a.sem_holder = 0;
                a.freed = e.t_us;
                break;
            }
            a.freed = e.t_us;
            if (a.taken_over.erase(e.pid) != 0) {
                a.sem_holder = 0;  // the taker's post frees the semaphore the overtaken holder took
            } else if (a.sem_holder == e.pid) {
                a.sem_holder = 0;
            } else if (a.overtaken != e.pid) {
                report.violations.push_back(describe("release without holding", e));
            }
            if (a.overtaken == e.pid)
                a.overtaken = 0;
            break;
        case LockEvent::Transfer: {
            const bool holds = a.sem_holder == e.pid || a.taken_over.count(e.pid) != 0 || a.overtaken == e.pid;
            if (a.sem_holder == e.pid)
                a.last_work = e.t_us;
            if (!holds) {
                auto w = a.waiting.find(e.pid);
                if (w == a.waiting.end()) {
                    report.violations.push_back(describe("transfer without the lock", e));
                    break;
                }
                take_over(a, e, w);
                a.taken_over.insert(e.pid);
                break;
            }
            const bool others = (a.sem_holder != 0 && a.sem_holder != e.pid && dead.count(a.sem_holder) == 0) ||
                                a.taken_over.size() > a.taken_over.count(e.pid) ||
                                (a.overtaken != 0 && a.overtaken != e.pid);
            if (others && a.overtaken == 0)
                report.violations.push_back(describe("transfer inside another process's hold", e));
            break;
        }
        }
    }
    return report;
}

std::vector<LockEvent> lock_events_from_csv(const std::string &path)
{
    std::vector<LockEvent> events;
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::vector<std::string> col;
        std::stringstream ss(line);
        std::string c;
        while (std::getline(ss, c, ','))
            col.push_back(c);
        if (col.size() < 4)
            continue;
        LockEvent e{};
        e.t_us = std::stoll(col[0]);
        e.pid = std::stoi(col[1]);
        const std::string &ev = col[2];
        if (ev == "read" || ev == "write") {
            if (col.size() < 15)
                continue;
            const unsigned cmd = static_cast<unsigned>(std::stoul(col[14], nullptr, 16));
            e.kind = LockEvent::Transfer;
            e.axis = ((cmd >> 1) & 0xF) == 2 ? 1 : 0;
        } else if (ev == "lock_taken" || ev == "lock_busy" || ev == "lock_release") {
            e.kind = ev == "lock_taken" ? LockEvent::Taken : (ev == "lock_busy" ? LockEvent::Busy : LockEvent::Release);
            e.axis = col[3] == "tilt" ? 1 : 0;
        } else {
            continue;
        }
        events.push_back(e);
    }
    return events;
}

}  // namespace simtest
