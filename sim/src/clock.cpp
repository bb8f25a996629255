// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The head's virtual clock shared by every process (and thread) that sleeps on it: a sleep waits,
// in real time, until every other member sleeps too, and the clock then jumps to the earliest
// wake-up, so processes sleeping side by side share the time that passes instead of adding it up.
#include <dlfcn.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "mcpt_sim/interposer.h"
#include "mcpt_sim/session.h"

namespace mcpt_sim {
namespace {
// A member that neither sleeps nor touches the head for this long (blocked elsewhere, or a zombie
// not yet reaped) no longer holds the clock back.
constexpr int64_t kIdleUs = 50000;

int64_t real_us()
{
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// A real pause of the C library's own: under the shim, nanosleep is the virtual clock's.
void real_pause(long ns)
{
    using nanosleep_fn = int (*)(const struct timespec *, struct timespec *);
    static const nanosleep_fn real = [] {
        void *libc = dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
        void *f = libc != nullptr ? dlsym(libc, MCPT_TIME64_SYMBOL("nanosleep", "__nanosleep64")) : nullptr;
        return f != nullptr ? reinterpret_cast<nanosleep_fn>(f) : nullptr;
    }();
    struct timespec ts {
        0, ns
    };
    if (real != nullptr)
        real(&ts, nullptr);
    else
        syscall(SYS_sched_yield);
}

int32_t thread_id()
{
    return static_cast<int32_t>(syscall(SYS_gettid));
}

bool alive(int32_t tid)
{
    return !(kill(tid, 0) != 0 && errno == ESRCH);  // a thread id reaches its process too
}

// The calling thread's entry; a thread that does not have one joins when `join` (its first sleep).
// Null when it has none, or the table is full.
ClockMember *member(State *s, bool join)
{
    const int32_t tid = thread_id();
    ClockMember *free_entry = nullptr;
    for (ClockMember &m : s->clock_members) {
        if (m.pid == tid)
            return &m;
        if (m.pid != 0 && !alive(m.pid))
            m.pid = 0;
        if (m.pid == 0 && free_entry == nullptr)
            free_entry = &m;
    }
    if (!join)
        return nullptr;
    if (free_entry != nullptr)
        *free_entry = ClockMember{tid, 0, 0, real_us()};
    return free_entry;
}

void touch(State *s)
{
    if (ClockMember *m = member(s, false)) {
        m->sleeping = 0;
        m->seen_real_us = real_us();
    }
}

// Moves the clock to the earliest wake-up once no member is running.
void try_advance(State *s)
{
    const int64_t now = real_us();
    int64_t earliest = INT64_MAX;
    for (const ClockMember &m : s->clock_members) {
        if (m.pid == 0)
            continue;
        if (m.sleeping)
            earliest = m.wake_us < earliest ? m.wake_us : earliest;
        else if (now - m.seen_real_us < kIdleUs)
            return;
    }
    if (earliest != INT64_MAX && earliest > s->vclock_us) {
        s->vclock_us = earliest;
        advance(s, s->vclock_us * 1000);
    }
}
}  // namespace

void clock_sleep(Session *session, int64_t us)
{
    State *s = session->state;
    head_lock_raw(s);
    ClockMember *m = member(s, true);
    if (m == nullptr) {
        s->vclock_us += us;
        advance(s, s->vclock_us * 1000);
        head_unlock_raw(s);
        return;
    }
    const int64_t wake = s->vclock_us + us;
    m->sleeping = 1;
    m->wake_us = wake;
    long pause_ns = 20000;
    for (;;) {
        try_advance(s);
        if (s->vclock_us >= wake)
            break;
        head_unlock_raw(s);
        real_pause(pause_ns);
        pause_ns = pause_ns < 1000000 ? pause_ns * 2 : pause_ns;
        head_lock_raw(s);
        m = member(s, true);  // the same entry, unless a peer pruned it while the thread was away
        if (m == nullptr)
            break;
        if (!m->sleeping) {  // a fresh entry: sleep on toward the same wake-up
            m->sleeping = 1;
            m->wake_us = wake;
        }
    }
    if (m != nullptr) {
        m->sleeping = 0;
        m->seen_real_us = real_us();
    }
    head_unlock_raw(s);
}

int64_t clock_read(Session *session)
{
    State *s = session->state;
    head_lock_raw(s);
    touch(s);
    const int64_t now = s->vclock_us;
    head_unlock_raw(s);
    return now;
}

void clock_transfer(State *s)
{
    touch(s);
    s->vclock_us += s->config.transfer_us;
}

void clock_leave(Session *session)
{
    State *s = session->state;
    head_lock_raw(s);
    const int32_t tid = thread_id();
    for (ClockMember &m : s->clock_members)
        if (m.pid == tid)
            m.pid = 0;
    head_unlock_raw(s);
}

}  // namespace mcpt_sim
