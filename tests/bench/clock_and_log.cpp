// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The virtual clock and the captured system log.
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <glib.h>
#include <semaphore.h>
#include <syslog.h>
#include <time.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "bench.h"

namespace bench {

Clock &clock()
{
    static Clock c;
    return c;
}

std::vector<LogEntry> &logs()
{
    static std::vector<LogEntry> l;
    return l;
}

CallCounts &calls()
{
    static CallCounts c;
    return c;
}

namespace {
void capture(int priority, const char *format, va_list ap)
{
    const int saved_errno = errno;
    // Expand %m first, as syslog does, so that the text of errno at the call is what shows.
    std::string fmt;
    for (const char *p = format; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] == 'm') {
            fmt += std::strerror(saved_errno);
            ++p;
        } else if (p[0] == '%' && p[1] == '%') {
            fmt += "%%";
            ++p;
        } else {
            fmt += *p;
        }
    }
    char buf[1024];
    std::vsnprintf(buf, sizeof buf, fmt.c_str(), ap);
    logs().push_back({LOG_PRI(priority), buf});
}
}  // namespace

}  // namespace bench

extern "C" void syslog(int priority, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    bench::capture(priority, format, ap);
    va_end(ap);
}

extern "C" void __syslog_chk(int priority, int, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    bench::capture(priority, format, ap);
    va_end(ap);
}

extern "C" gint64 g_get_monotonic_time(void)
{
    bench::Clock &c = bench::clock();
    const int64_t now = c.now_us;
    ++c.reads;
    c.now_us += c.advance_per_read_us;
    return now;
}

extern "C" void g_usleep(gulong microseconds)
{
    bench::Clock &c = bench::clock();
    c.sleeps.push_back(microseconds);
    c.now_us += static_cast<int64_t>(microseconds);
    if (c.on_sleep)
        c.on_sleep();
}

// A blocking wait with a deadline, in virtual time: the time left until the deadline (measured on the
// real clock at the call) is spent in 10 ms steps of the virtual clock, running the sleep hook after
// each, so that a test can release the semaphore meanwhile or let the wait run out.
extern "C" int sem_timedwait(sem_t *sem, const struct timespec *abstime)
{
    ++bench::calls().sem_timedwait;
    if (bench::faults().sem_timedwait_interrupts > 0) {
        --bench::faults().sem_timedwait_interrupts;
        errno = EINTR;
        return -1;
    }
    if (bench::faults().sem_timedwait_errno != 0) {
        errno = bench::faults().sem_timedwait_errno;
        return -1;
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    int64_t left_us =
        (static_cast<int64_t>(abstime->tv_sec) - now.tv_sec) * 1000000 + (abstime->tv_nsec - now.tv_nsec) / 1000;
    constexpr int64_t STEP_US = 10000;
    bench::Clock &c = bench::clock();
    using trywait_fn = int (*)(sem_t *);
    static auto real_trywait = reinterpret_cast<trywait_fn>(dlsym(RTLD_NEXT, "sem_trywait"));
    for (;;) {
        if (real_trywait(sem) == 0)
            return 0;
        if (left_us <= 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        c.now_us += STEP_US;
        left_us -= STEP_US;
        if (c.on_sleep)
            c.on_sleep();
    }
}
