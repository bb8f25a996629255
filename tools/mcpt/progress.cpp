// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "progress.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "bus_names.h"
#include "exit_codes.h"
#include "parse.h"

namespace {
constexpr int64_t POLL_US = 20000;              // between two status polls of a wait
constexpr int64_t NO_MOTION_GRACE_US = 300000;  // a move never seen moving counts as ended after this
constexpr int64_t TTY_REFRESH_US = 100000;      // redraw interval of the live line on a terminal
constexpr int64_t LOG_REFRESH_US = 500000;      // line interval when stderr is a file or a pipe

// One progress line on stderr: redrawn in place on a terminal, a line per interval otherwise.
class ProgressLine {
public:
    ProgressLine() : tty_(isatty(STDERR_FILENO) != 0) {}
    void show(const std::string &text, int64_t now, bool force)
    {
        int64_t interval = tty_ ? TTY_REFRESH_US : LOG_REFRESH_US;
        if (!force && shown_ && now - last_ < interval)
            return;
        if (tty_)
            std::fprintf(stderr, "\r%s\033[K", text.c_str());
        else
            std::fprintf(stderr, "%s\n", text.c_str());
        std::fflush(stderr);
        shown_ = true;
        last_ = now;
    }
    void finish()
    {
        if (tty_ && shown_)
            std::fputc('\n', stderr);
        shown_ = false;
    }

private:
    bool tty_;
    bool shown_ = false;
    int64_t last_ = 0;
};

// Shortest signed step from a to b on a circle of r microsteps (plain difference when r <= 0).
int64_t circular_delta(int64_t a, int64_t b, int64_t r)
{
    int64_t d = b - a;
    if (r <= 0)
        return d;
    d %= r;
    if (d > r / 2)
        d -= r;
    if (d < -r / 2)
        d += r;
    return d;
}

struct AxisSample {
    int position = 0;
    int64_t at = 0;
    int64_t speed = 0;
    bool moving = false;
    bool seen_moving = false;
    int status = MCPT_STATUS_OK;
};

std::string format_elapsed(int64_t us)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f s", static_cast<double>(us) / 1e6);
    return buf;
}
}  // namespace

int mcpt_report_axis(mcpt_context &ctx, int axis)
{
    mcpt_axis_reading r;
    ctx.head->read(axis, r);
    std::printf("%s: position %d, status %s, %s\n", mcpt_axis_word(axis), r.position, r.failed ? "FAILED" : "ok",
                r.moving ? "moving" : "stopped");
    std::fflush(stdout);
    return r.failed ? MCPT_EXIT_AXIS_FAILED : MCPT_EXIT_OK;
}

namespace {
volatile sig_atomic_t interrupted = 0;

void on_interrupt(int)
{
    interrupted = 1;
}

// SIGINT and SIGTERM end the wait rather than the process, for as long as it lasts.
class InterruptWatch {
public:
    InterruptWatch()
    {
        interrupted = 0;
        struct sigaction sa {};
        sa.sa_handler = on_interrupt;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, &old_int_);
        sigaction(SIGTERM, &sa, &old_term_);
    }
    ~InterruptWatch()
    {
        sigaction(SIGINT, &old_int_, nullptr);
        sigaction(SIGTERM, &old_term_, nullptr);
    }

private:
    struct sigaction old_int_ {
    }, old_term_{};
};

// Stops the axes that this invocation set moving and says so.
int interrupt(mcpt_context &ctx, const std::vector<int> &axes, bool stop)
{
    std::string names;
    for (int axis : axes) {
        if (stop)
            ctx.head->stop(axis);
        names += std::string(names.empty() ? "" : " and ") + mcpt_axis_word(axis);
    }
    if (stop)
        std::fprintf(stderr, "mcpt: interrupted: stopped %s\n", names.c_str());
    else
        std::fprintf(stderr, "mcpt: interrupted: %s not stopped (this invocation did not move it)\n", names.c_str());
    return MCPT_EXIT_INTERRUPTED;
}
}  // namespace

int mcpt_wait_standstill(mcpt_context &ctx, const std::vector<int> &axes, double timeout_s, bool progress, bool moved)
{
    InterruptWatch watch;
    ProgressLine line;
    AxisSample samples[2];
    int64_t start = g_get_monotonic_time();
    int64_t timeout_us = static_cast<int64_t>(timeout_s * 1e6);
    for (int axis : axes) {
        mcpt_axis_reading r;
        ctx.head->read(axis, r);
        samples[axis].position = r.position;
        samples[axis].at = start;
    }
    for (;;) {
        g_usleep(POLL_US);
        if (interrupted) {
            line.finish();
            return interrupt(ctx, axes, moved);
        }
        int64_t now = g_get_monotonic_time();
        bool all_stopped = true;
        std::string text;
        for (int axis : axes) {
            AxisSample &s = samples[axis];
            mcpt_axis_reading r;
            ctx.head->read(axis, r);
            const int position = r.position;
            s.status = r.failed ? MCPT_STATUS_FAILED : MCPT_STATUS_OK;
            s.moving = r.moving;
            s.seen_moving = s.seen_moving || s.moving;
            // Speed over a window of at least one display interval, so that one poll's jitter does
            // not show; the window restarts once it is that long.
            if (now > s.at)
                s.speed = circular_delta(s.position, position, mcpt_ctx_rotation(ctx, axis)) * 1000000 / (now - s.at);
            if (now - s.at >= TTY_REFRESH_US) {
                s.position = position;
                s.at = now;
            }
            if (!s.moving)
                s.speed = 0;
            if (s.moving || (!s.seen_moving && now - start < NO_MOTION_GRACE_US))
                all_stopped = false;
            char buf[128];
            std::snprintf(buf, sizeof buf, "%s%s position %7d  speed %7lld usteps/s", text.empty() ? "" : "  |  ",
                          mcpt_axis_word(axis), position, static_cast<long long>(s.speed));
            text += buf;
        }
        text += "  elapsed " + format_elapsed(now - start);
        if (progress)
            line.show(text, now, all_stopped);
        if (all_stopped)
            break;
        if (now - start > timeout_us) {
            line.finish();
            std::fprintf(stderr, "mcpt: wait: no standstill after %s\n", format_elapsed(now - start).c_str());
            return MCPT_EXIT_TIMEOUT;
        }
    }
    line.finish();
    return MCPT_EXIT_OK;
}

namespace {
// The live line of a homing run, drawn from what the head reports once per homing cycle; an
// interrupt asks the head to cancel the homing.
struct HomingView {
    ProgressLine line;
    bool progress = false;
    int64_t start = 0;
};

int on_homing_cycle(const mcpt_homing_progress *progress, void *user)
{
    const mcpt_homing_progress &p = *progress;
    auto *view = static_cast<HomingView *>(user);
    if (interrupted)
        return 1;
    if (!view->progress)
        return 0;
    std::string text = "homing";
    for (int axis = 0; axis < MCPT_NUM_AXES; ++axis) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "%s%s position %7d %-12s", axis == 0 ? "  " : "  |  ", mcpt_axis_word(axis),
                      p.position[axis], mcpt_bus_homing_phase_word(p.phase[axis]));
        text += buf;
    }
    const int64_t now = g_get_monotonic_time();
    text += "  elapsed " + format_elapsed(now - view->start);
    view->line.show(text, now, false);
    return 0;
}
}  // namespace

int mcpt_home_with_progress(mcpt_context &ctx, bool progress)
{
    InterruptWatch watch;
    HomingView view;
    view.progress = progress;
    view.start = g_get_monotonic_time();
    int result = ctx.head->home(on_homing_cycle, &view);
    view.line.finish();
    const int64_t elapsed = g_get_monotonic_time() - view.start;
    if (interrupted) {
        std::fprintf(stderr, "mcpt: interrupted: homing cancelled after %s; both axes stopped and not homed\n",
                     format_elapsed(elapsed).c_str());
        return MCPT_ERR_CANCELLED;
    }
    if (progress)
        std::fprintf(stderr, "homing ended after %s\n", format_elapsed(elapsed).c_str());
    return result;
}
