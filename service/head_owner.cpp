// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "head_owner.h"

#include <syslog.h>

#include <chrono>
#include <cstring>

#include "bus_names.h"
#include "key_file.h"
#include "register_guard.h"
#include "start_reason.h"

namespace {
// A move that the head does not show as moving within this time (head clock) has ended: a move to
// where the axis stands, or one too short to see.
constexpr int64_t NO_MOTION_GRACE_US = 300000;
// On a head clock of its own (a simulated head's virtual clock, which moves on only while its users
// sleep on it) the owner sleeps through a poll interval in slices this long, looking for a stop or a
// request in between.
constexpr int64_t PAUSE_SLICE_US = 1000;
const char *const AXIS_GROUP[MCPT_NUM_AXES] = {"Pan", "Tilt"};

// A change of anything but the position is published at once; positions at the bounded rate.
bool flags_differ(const AxisState &a, const AxisState &b)
{
    AxisState x = a;
    x.position = b.position;
    return x != b;
}

// True when the head's clock (g_get_monotonic_time) is the system's monotonic clock, as on the real
// head: a wait on a condition variable then lasts as long on the head's clock.
bool head_clock_is_real(int64_t head_now_us)
{
    const int64_t real_us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    const int64_t apart = head_now_us - real_us;
    return apart > -1000 && apart < 1000;
}

unsigned bit(int axis)
{
    return 1u << axis;
}

// The service's own words for the controller events (listed in the interface XML).
std::string reset_text(int axis)
{
    return std::string("Motion controller was reset: the ") + mcpt_bus_axis_word(axis) +
           " axis lost its registers and must be set up again";
}

std::string driver_error_text(int axis)
{
    return std::string(AXIS_GROUP[axis]) + " motor driver error: the " + mcpt_bus_axis_word(axis) +
           " axis has failed until it is homed again";
}

// What introduces the library's messages after the service's own words, for people to read.
const std::string LIBRARY_DETAIL = "the library logged: ";

void append(std::string &text, const std::string &more)
{
    if (!text.empty())
        text += "; ";
    text += more;
}

}  // namespace

bool AxisState::operator==(const AxisState &o) const
{
    return position == o.position && failed == o.failed && unreachable == o.unreachable && moving == o.moving &&
           power_modes == o.power_modes && set_up == o.set_up && homed == o.homed && speed_comp == o.speed_comp &&
           sensor_width == o.sensor_width && homing_phase == o.homing_phase && move_id == o.move_id;
}

HeadOwner::HeadOwner(GKeyFile *keys, HomingStore store, Deliver deliver)
    : keys_(keys), store_(std::move(store)), deliver_(std::move(deliver))
{
    for (int axis = 0; axis < MCPT_NUM_AXES; ++axis)
        ends_joined_[axis] = g_key_file_get_boolean(keys, AXIS_GROUP[axis], "EndsJoined", nullptr) != FALSE;
}

HeadOwner::~HeadOwner()
{
    shut_down();
}

// --- The calls of other threads -----------------------------------------------------------------

bool HeadOwner::start(std::string *error, std::unique_ptr<HeadReport> *first)
{
    thread_ = std::thread([this] { run(); });
    std::unique_lock<std::mutex> lock(start_mutex_);
    started_.wait(lock, [this] { return init_result_ != 1; });
    if (init_result_ < 0) {
        *error = init_message_.empty() ? "the head cannot be opened" : init_message_;
        lock.unlock();
        thread_.join();
        return false;
    }
    *first = std::move(first_);
    return true;
}

void HeadOwner::submit(std::unique_ptr<HeadRequest> request)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(request));
        queued_ = true;
    }
    wake_.notify_one();
}

void HeadOwner::stop(std::unique_ptr<HeadRequest> request)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (request->only_move == 0) {
            stop_axes_ |= request->stop_axes;
            for (int axis = 0; axis < MCPT_NUM_AXES; ++axis)
                if (request->stop_axes & bit(axis))
                    generation_ += uint64_t{1} << (32 * axis);
        }
        stops_waiting_ = true;
        stops_.push_back(std::move(request));
    }
    wake_.notify_one();
}

std::vector<std::unique_ptr<HeadRequest>> HeadOwner::shut_down()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable())
        thread_.join();
    std::vector<std::unique_ptr<HeadRequest>> left;
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto &r : queue_)
        left.push_back(std::move(r));
    queue_.clear();
    return left;
}

// --- The owner thread ---------------------------------------------------------------------------

void HeadOwner::on_log(int priority, const char *message, void *self)
{
    auto *owner = static_cast<HeadOwner *>(self);
    if (!owner->quiet_)
        syslog(priority, "%s", message);
    append(owner->log_, message);
}

std::string HeadOwner::take_log()
{
    std::string t;
    t.swap(log_);
    if (!t.empty())
        last_log_ = t;
    return t;
}

std::string HeadOwner::take_events()
{
    mcpt_controller_events e = {};
    mcpt_take_controller_events(&e);
    resets_ |= e.registers_lost;
    reset_count_ += e.resets;
    std::string found;
    for (int axis = 0; axis < MCPT_NUM_AXES; ++axis) {
        if (e.registers_lost & bit(axis))
            found_[axis] = reset_text(axis);
        else if (e.driver_errors[axis] != 0)
            found_[axis] = driver_error_text(axis);
        else
            continue;
        append(found, found_[axis]);
    }
    return found;
}

std::string HeadOwner::take_findings()
{
    const std::string logged = take_log();
    std::string found = take_events();
    if (!logged.empty())
        append(found, LIBRARY_DETAIL + logged);
    return found;
}

void HeadOwner::send(std::unique_ptr<HeadReport> report)
{
    bool changed = false, urgent = !report->events.empty();
    for (int axis = 0; axis < MCPT_NUM_AXES; ++axis) {
        changed = changed || state_[axis] != published_[axis];
        urgent = urgent || flags_differ(state_[axis], published_[axis]);
        report->axes[axis] = state_[axis];
    }
    const int64_t now = g_get_monotonic_time();
    report->publish = urgent || (changed && now - last_publish_us_ >= PUBLISH_US);
    if (report->publish) {
        for (int axis = 0; axis < MCPT_NUM_AXES; ++axis)
            published_[axis] = state_[axis];
        last_publish_us_ = now;
    }
    if (report->publish || !report->done.empty())
        deliver_(std::move(report));
}

void HeadOwner::start_head()
{
    // A head that an earlier run of the service drove (its store is there) and that some owner set
    // up (the shared record holds the power modes that the set-up recorded) may have kept its
    // registers: then the service attaches as NoInitialize does and the first transfers tell
    // whether the controller was reset meanwhile. Any other head is set up.
    int modes[MCPT_NUM_AXES] = {0, 0};
    for (int axis = 0; axis < MCPT_NUM_AXES; ++axis)
        mcpt_get_power_modes(devs_[axis], &modes[axis]);
    StartFindings found;
    for (int axis = 0; axis < MCPT_NUM_AXES; ++axis)
        found.record[axis] = modes[axis] != 0;
    found.stored = store_.kept();
    found.store_path = store_.path();
    // A failure that the last run of this head found stays until the axis is homed again.
    if (found.stored) {
        mcpt_homing_result ignored[MCPT_NUM_AXES];
        store_.load(ignored, kept_failed_);
        for (int axis = 0; axis < MCPT_NUM_AXES; ++axis)
            if (kept_failed_[axis])
                syslog(LOG_WARNING, "The %s axis failed in an earlier run and stays failed until it is homed",
                       mcpt_bus_axis_word(axis));
    }
    bool attached = modes[0] != 0 && modes[1] != 0 && found.stored;
    auto report = std::make_unique<HeadReport>();
    if (attached) {
        GKeyFile *attach = mcpt_attach_keys(keys_);
        for (int axis = 0; axis < MCPT_NUM_AXES; ++axis)
            attached = mcpt_setup(devs_[axis], attach) == 0 && attached;
        g_key_file_free(attach);
        const unsigned resets = reset_count_;
        for (int axis = 0; axis < MCPT_NUM_AXES; ++axis)
            poll_axis(axis, *report);
        attached = attached && reset_count_ == resets;
        take_findings();
    }
    if (attached) {
        // The head kept its registers: the reference that the last run stored holds, unless this
        // process has seen a reset since (the library refuses the restore then).
        mcpt_homing_result stored[MCPT_NUM_AXES];
        store_.load(stored);
        for (int axis = 0; axis < MCPT_NUM_AXES; ++axis) {
            AxisState &s = state_[axis];
            s.set_up = true;
            reference_[axis] = stored[axis].homed != 0 && mcpt_restore_homing_result(devs_[axis], &stored[axis]) == 0;
            if (stored[axis].homed != 0 && !reference_[axis])
                syslog(LOG_WARNING, "The stored homing result of the %s axis is refused by the library%s%s: not homed",
                       mcpt_bus_axis_word(axis), log_.empty() ? "" : ": ", log_.c_str());
            take_findings();
            if (reference_[axis]) {
                s.speed_comp = stored[axis].speed_comp;
                s.sensor_width = stored[axis].sensor_width;
            }
        }
        syslog(LOG_INFO, "Attached to a head that kept its registers (pan %s, tilt %s)",
               reference_[0] ? "homed" : "not homed", reference_[1] ? "homed" : "not homed");
    } else {
        found.attach_failed = found.record[0] && found.record[1] && found.stored;
        syslog(found.stored ? LOG_WARNING : LOG_INFO, "%s", mcpt_setup_reason(found).c_str());
        set_up_at_start_ = true;
        HeadRequest r;
        for (int axis = 0; axis < MCPT_NUM_AXES; ++axis)
            setup_axis(axis, r);
    }
    save_homing();
    for (int axis = 0; axis < MCPT_NUM_AXES; ++axis)
        poll_axis(axis, *report);
    report->events.clear();  // the failures of the probe are in the state; nothing was running
    send(std::move(report));
    // The first state goes to start() rather than through the deliveries.
    first_ = std::make_unique<HeadReport>();
    for (int axis = 0; axis < MCPT_NUM_AXES; ++axis)
        first_->axes[axis] = published_[axis] = state_[axis];
    last_publish_us_ = g_get_monotonic_time();
}

void HeadOwner::run()
{
    mcpt_set_log_handler(on_log, this);
    const int result = mcpt_init(&devs_);
    const std::string message = take_log();
    if (result >= 0)
        start_head();
    {
        std::lock_guard<std::mutex> lock(start_mutex_);
        init_message_ = message;
        init_result_ = result < 0 ? result : 0;
    }
    started_.notify_all();
    if (result < 0) {
        mcpt_set_log_handler(nullptr, nullptr);
        return;
    }

    for (;;) {
        std::unique_ptr<HeadRequest> request;
        const bool active = following();
        bool idle_wait_over = false;  // an idle head waited a whole interval without a call
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // While an axis moves the loop polls it; an idle head is looked at now and then.
            if (queue_.empty() && stops_.empty() && !stopping_ && !active)
                idle_wait_over = !wake_.wait_for(lock, std::chrono::milliseconds(IDLE_POLL_MS),
                                                 [this] { return stopping_ || !queue_.empty() || !stops_.empty(); });
            if (stopping_)
                break;
            if (!queue_.empty()) {
                request = std::move(queue_.front());
                queue_.pop_front();
            }
            queued_ = !queue_.empty();
        }
        check_stops();
        auto report = std::make_unique<HeadReport>();
        if (request) {
            execute(*request, *report);
            report->done.push_back(std::move(request));
            send(std::move(report));
            continue;
        }
        // Moving axes are read once per poll interval, however many requests come in between: a
        // request or a stop ends the pause and is served first.
        if (active && !pause_until(last_poll_us_ + POLL_US))
            continue;
        // Moving axes at the poll rate, the others now and then: not when a stop woke an idle head
        // (nothing was moving that the loop would read).
        const int64_t now = g_get_monotonic_time();
        const bool all = idle_wait_over || now - last_idle_poll_us_ >= IDLE_POLL_MS * 1000;
        if (!active && !all)
            continue;
        last_poll_us_ = now;
        if (all)
            last_idle_poll_us_ = now;
        for (int axis = 0; axis < MCPT_NUM_AXES; ++axis)
            if (all || moves_[axis].id != 0 || state_[axis].moving)
                poll_axis(axis, *report);
        send(std::move(report));
    }

    // The service ends: nothing it started may run on without it.
    auto report = std::make_unique<HeadReport>();
    for (int axis = 0; axis < MCPT_NUM_AXES; ++axis) {
        mcpt_move_stop(devs_[axis]);
        if (moves_[axis].id != 0)
            finish_move(axis, MCPT_BUS_MOVE_STOPPED, *report);
    }
    take_findings();
    run_stops();
    send(std::move(report));
    mcpt_set_log_handler(nullptr, nullptr);
}

bool HeadOwner::following() const
{
    for (int axis = 0; axis < MCPT_NUM_AXES; ++axis)
        if (moves_[axis].id != 0 || state_[axis].moving)
            return true;
    return false;
}

bool HeadOwner::pause_until(int64_t due_us)
{
    for (;;) {
        if (stops_waiting_ || queued_ || stopping_)
            return false;
        const int64_t now = g_get_monotonic_time();
        const int64_t left = due_us - now;
        if (left <= 0)
            return true;
        if (head_clock_is_real(now)) {
            // Woken at once by a request or a stop.
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait_for(lock, std::chrono::microseconds(left),
                           [this] { return stopping_ || !queue_.empty() || !stops_.empty(); });
        } else {
            g_usleep(
                static_cast<gulong>(left < PAUSE_SLICE_US ? left : PAUSE_SLICE_US));  // a virtual head advances by it
        }
    }
}

void HeadOwner::check_stops()
{
    if (stops_waiting_)
        run_stops();
}

void HeadOwner::run_stops()
{
    std::vector<std::unique_ptr<HeadRequest>> stops;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stops.swap(stops_);
        stops_waiting_ = false;
        stop_axes_ = 0;
    }
    if (stops.empty())
        return;
    auto report = std::make_unique<HeadReport>();
    // One stop serves every request for the axis that came in meanwhile; each learns its outcome.
    unsigned stopped = 0;
    int results[MCPT_NUM_AXES] = {0, 0};
    std::string messages[MCPT_NUM_AXES];
    for (auto &r : stops) {
        for (int axis = 0; axis < MCPT_NUM_AXES; ++axis) {
            if ((r->stop_axes & bit(axis)) == 0 || (stopped & bit(axis)) != 0)
                continue;
            if (r->only_move != 0 && moves_[axis].id != r->only_move)
                continue;  // the run that its caller left has ended already
            results[axis] = mcpt_move_stop(devs_[axis]);
            messages[axis] = take_findings();
            stopped |= bit(axis);
            if (moves_[axis].id != 0) {
                moves_[axis].end = MCPT_BUS_MOVE_STOPPED;
                moves_[axis].stop_failed = results[axis] < 0;
            }
        }
    }
    for (auto &r : stops)
        for (int axis = 0; axis < MCPT_NUM_AXES; ++axis)
            if ((r->stop_axes & bit(axis)) != 0 && results[axis] < 0 && r->result == 0) {
                r->result = results[axis];
                r->message = messages[axis];
            }
    // The callers hear of their stop before the state is read again.
    for (auto &r : stops) {
        if (r->answer != nullptr)
            r->answer(*r);
        else if (r->reply != nullptr)
            report->done.push_back(std::move(r));
    }
    send(std::move(report));
    // A stop reads nothing: a move that ran is followed to its end by the polls of the moving axes.
    // The axes are read at once only when a stop failed or the library had something to say.
    report = std::make_unique<HeadReport>();
    for (int axis = 0; axis < MCPT_NUM_AXES; ++axis)
        if ((stopped & bit(axis)) && (results[axis] < 0 || !messages[axis].empty() || resets_ != 0))
            poll_axis(axis, *report);
    send(std::move(report));
}

void HeadOwner::setup_axis(int axis, HeadRequest &r)
{
    check_stops();
    found_[axis].clear();  // a set-up mends a reset; a driver error it meets is found again
    const int result = mcpt_setup(devs_[axis], keys_);
    const std::string found = take_findings();
    AxisState &s = state_[axis];
    s.set_up = result == 0;
    resets_ &= ~bit(axis);
    // The set-up writes the registers: a move that ran has been stopped by it.
    if (moves_[axis].id != 0)
        moves_[axis].end = MCPT_BUS_MOVE_STOPPED;
    lose_reference(axis);
    if (result < 0 && r.result == 0) {
        r.result = result;
        r.message = found;
    }
}

void HeadOwner::lose_reference(int axis)
{
    AxisState &s = state_[axis];
    s.homed = false;
    s.speed_comp = 0;
    s.sensor_width = 0;
    if (reference_[axis]) {
        reference_[axis] = false;
        save_homing();
    }
}

void HeadOwner::save_homing()
{
    mcpt_homing_result results[MCPT_NUM_AXES] = {};
    for (int axis = 0; axis < MCPT_NUM_AXES; ++axis) {
        results[axis].homed = reference_[axis] ? 1 : 0;
        results[axis].sensor_width = reference_[axis] ? state_[axis].sensor_width : 0;
        results[axis].speed_comp = reference_[axis] ? state_[axis].speed_comp : 0;
    }
    store_.save(results, kept_failed_);
}

int HeadOwner::observe_homing(const mcpt_homing_progress *progress, void *self)
{
    auto *owner = static_cast<HeadOwner *>(self);
    for (int axis = 0; axis < MCPT_NUM_AXES; ++axis) {
        AxisState &s = owner->state_[axis];
        s.position = progress->position[axis];
        s.moving = progress->moving[axis] != 0;
        s.homing_phase = progress->phase[axis];
    }
    owner->send(std::make_unique<HeadReport>());
    // A stop of either axis, its cancellation through the bus or the end of the service cancels it.
    return owner->stop_axes_ != 0 || owner->cancel_homing_ == owner->homing_serial_ ||
                   owner->stopped_since(owner->homing_generation_, bit(0) | bit(1)) || owner->stopping_
               ? 1
               : 0;
}

void HeadOwner::home(HeadRequest &r, HeadReport &report)
{
    homing_serial_ = r.serial;
    homing_generation_ = r.generation != 0 ? r.generation : generation_.load();
    // A move that runs ends here: homing takes both axes over.
    for (int axis = 0; axis < MCPT_NUM_AXES; ++axis)
        if (moves_[axis].id != 0)
            finish_move(axis, MCPT_BUS_MOVE_STOPPED, report);
    const bool approached = approach_sensors(r.serial);
    // Homing starts from a full set-up, as a fresh host would: the register tables may be gone (a
    // controller reset clears them) or changed by raw writes.
    for (int axis = 0; axis < MCPT_NUM_AXES; ++axis)
        setup_axis(axis, r);
    int error = -1;
    if (r.result == 0 &&
        (!approached || cancel_homing_ == r.serial || stopped_since(homing_generation_, bit(0) | bit(1)))) {
        r.result = MCPT_ERR_CANCELLED;
    } else if (r.result == 0) {
        // The set-up state (not homed, no sensor width) shows while homing runs.
        send(std::make_unique<HeadReport>());
        r.result = mcpt_home_position_observed(devs_, observe_homing, this);
        r.message = take_findings();
    }
    if (r.result == MCPT_ERR_CANCELLED) {
        error = MCPT_BUS_ERROR_CANCELLED;
        r.message = "Homing was cancelled by a stop";
        syslog(LOG_NOTICE, "%s", r.message.c_str());
    }
    for (int axis = 0; axis < MCPT_NUM_AXES; ++axis) {
        AxisState &s = state_[axis];
        mcpt_homing_result measured = {};
        mcpt_get_homing_result(devs_[axis], &measured);
        reference_[axis] = r.result == 0 && measured.homed != 0;
        if (reference_[axis])
            kept_failed_[axis] = false;  // a homing that succeeded mends a failure
        s.speed_comp = reference_[axis] ? measured.speed_comp : 0;
        s.sensor_width = reference_[axis] ? measured.sensor_width : 0;
        s.homing_phase = MCPT_HOMING_IDLE;
    }
    save_homing();
    homing_serial_ = 0;
    HeadEvent e;
    e.kind = HeadEventKind::HomingFinished;
    e.outcome = r.result;
    e.message = r.message;
    e.error = error;
    report.events.push_back(e);
    for (int axis = 0; axis < MCPT_NUM_AXES; ++axis)
        poll_axis(axis, report);
}

void HeadOwner::finish_move(int axis, int result, HeadReport &report)
{
    MoveWatch &m = moves_[axis];
    if (m.id == 0)
        return;
    HeadEvent e;
    e.kind = HeadEventKind::MoveFinished;
    e.axis = axis;
    e.move_id = m.id;
    e.run = m.run;
    e.position = state_[axis].position;
    e.outcome = result;
    report.events.push_back(e);
    m = MoveWatch{};
    state_[axis].move_id = 0;
}

bool HeadOwner::stopped_since(uint64_t g, unsigned axes) const
{
    const uint64_t now = generation_;
    for (int axis = 0; axis < MCPT_NUM_AXES; ++axis)
        if ((axes & bit(axis)) && static_cast<uint32_t>(g >> (32 * axis)) != static_cast<uint32_t>(now >> (32 * axis)))
            return true;
    return false;
}

bool HeadOwner::busy_moving(HeadRequest &r, unsigned axes) const
{
    for (int axis = 0; axis < MCPT_NUM_AXES; ++axis)
        // An axis that does not answer counts as moving in the library: that is no motion seen.
        if ((axes & bit(axis)) && ((state_[axis].moving && !state_[axis].unreachable) || moves_[axis].id != 0)) {
            r.refusal = MCPT_BUS_ERROR_BUSY;
            r.message = std::string("The ") + mcpt_bus_axis_word(axis) +
                        " axis moves: a set-up would restart its position counter under way; stop it and wait until "
                        "it stands";
            return true;
        }
    return false;
}

bool HeadOwner::dropped_by_stop(HeadRequest &r, unsigned axes) const
{
    if (r.generation == 0 || !stopped_since(r.generation, axes))
        return false;
    r.refusal = MCPT_BUS_ERROR_STOPPED;
    r.message = "A stop came after this call: it never reached the head";
    return true;
}

void HeadOwner::start_move(HeadRequest &r, HeadReport &report)
{
    const AxisState &s = state_[r.axis];
    if (!s.set_up) {
        r.refusal = MCPT_BUS_ERROR_NOT_SET_UP;
        r.message = std::string("The ") + mcpt_bus_axis_word(r.axis) + " axis is not set up";
        return;
    }
    if ((s.power_modes & MCPT_POWER_LIMITED) != 0) {
        r.refusal = MCPT_BUS_ERROR_LIMITED;
        r.message = std::string("The ") + mcpt_bus_axis_word(r.axis) +
                    " axis is in the limited power mode: leave it (SetPowerModes) before it moves";
        return;
    }
    if (!ends_joined_[r.axis] && !s.homed) {
        r.refusal = MCPT_BUS_ERROR_NOT_HOMED;
        r.message = std::string("The ") + mcpt_bus_axis_word(r.axis) +
                    " axis has no valid reference: home it before it moves between its end stops";
        return;
    }
    check_stops();
    // Looked at right before the move is written: a stop that comes later is run after it.
    if (dropped_by_stop(r, bit(r.axis)))
        return;
    mcpt_dev *dev = devs_[r.axis];
    if (r.op == HeadOp::MoveTo)
        r.result = mcpt_move_dest(dev, r.number, r.unsigned_number, r.direction);
    else if (r.op == HeadOp::MoveBy)
        r.result = mcpt_move_dist(dev, r.number, r.unsigned_number);
    else if (r.unsigned_number != 0)
        r.result = mcpt_move_dest(dev, r.number, r.unsigned_number, 's');  // a run of the bounded axis
    else
        r.result = mcpt_move_cont(dev, r.number);
    r.message = take_findings();
    if (r.result != 0)
        return;
    // The new move takes the axis over from the one that ran.
    const bool followed = following();
    MoveWatch &m = moves_[r.axis];
    if (m.id != 0)
        finish_move(r.axis, m.end >= 0 ? m.end : MCPT_BUS_MOVE_SUPERSEDED, report);
    // A fresh watch: motion that polls showed while no move ran (a run coasting out after its end,
    // a failed standstill read) is not this move's, or its first poll at rest would end it.
    m = MoveWatch{};
    m.id = next_move_id_++;
    m.run = r.op == HeadOp::Run;
    m.started_us = g_get_monotonic_time();
    // The first poll of a move comes one interval after its start.
    if (!followed)
        last_poll_us_ = m.started_us;
    // A started move counts as moving until the polls see it end (see poll_axis).
    state_[r.axis].moving = true;
    state_[r.axis].move_id = m.id;
    r.move_id = m.id;
}

void HeadOwner::set_power_modes(HeadRequest &r)
{
    check_stops();
    mcpt_dev *dev = devs_[r.axis];
    // The limited mode halts a move and the library takes it up again when the mode is left: the
    // service stops it instead, so that it ends (MoveFinished "stopped" once the axis stands) and
    // nothing moves on later that no call asked for.
    const AxisState &s = state_[r.axis];
    if ((r.unsigned_number & MCPT_POWER_LIMITED) != 0 && (moves_[r.axis].id != 0 || (s.moving && !s.unreachable))) {
        r.result = mcpt_move_stop(dev);
        if (moves_[r.axis].id != 0) {
            moves_[r.axis].end = MCPT_BUS_MOVE_STOPPED;
            moves_[r.axis].stop_failed = r.result < 0;
        }
        if (r.result < 0) {
            r.message = take_findings();
            return;
        }
    }
    r.result = mcpt_set_power_modes(dev, static_cast<int32_t>(r.unsigned_number));
    r.message = take_findings();
}

void HeadOwner::write_register(HeadRequest &r, HeadReport &report)
{
    mcpt_dev *dev = devs_[r.axis == CONTROLLER ? 0 : r.axis];
    check_stops();
    const char *name = mcpt_register_moves_motor(r.address);
    if (name != nullptr && dropped_by_stop(r, r.axis == CONTROLLER ? bit(0) | bit(1) : bit(r.axis)))
        return;
    r.result = mcpt_write_reg(dev, r.address, r.unsigned_number);
    r.message = take_findings();
    if (name == nullptr)
        return;
    // Even a write that failed may have reached the register.
    for (int axis = 0; axis < MCPT_NUM_AXES; ++axis) {
        if (r.axis != CONTROLLER && r.axis != axis)
            continue;
        if (reference_[axis] || state_[axis].homed)
            syslog(LOG_WARNING, "Register write to %s (0x%02X): the %s axis is no longer homed", name, r.address,
                   mcpt_bus_axis_word(axis));
        lose_reference(axis);
        finish_move(axis, MCPT_BUS_MOVE_SUPERSEDED, report);
    }
}

void HeadOwner::execute(HeadRequest &r, HeadReport &report)
{
    switch (r.op) {
    case HeadOp::SetUpAll:
        if (!busy_moving(r, bit(0) | bit(1)))
            for (int axis = 0; axis < MCPT_NUM_AXES; ++axis)
                setup_axis(axis, r);
        break;
    case HeadOp::SetUpAxis:
        if (!busy_moving(r, bit(r.axis)))
            setup_axis(r.axis, r);
        break;
    case HeadOp::Home:
        home(r, report);
        return;
    case HeadOp::MoveTo:
    case HeadOp::MoveBy:
    case HeadOp::Run:
        start_move(r, report);
        break;
    case HeadOp::SetPowerModes:
        set_power_modes(r);
        break;
    case HeadOp::Poll:
    case HeadOp::Stop:
        break;
    case HeadOp::ReadRegister:
        check_stops();
        r.result = mcpt_read_reg(devs_[r.axis == CONTROLLER ? 0 : r.axis], r.address, &r.value);
        r.message = take_findings();
        return;  // reading a register changes nothing the state shows
    case HeadOp::WriteRegister:
        write_register(r, report);
        break;
    }
    // A move that started is followed by the polls from here on, and a refused call touched
    // nothing: the head is read again after them only when the library had something to say (a
    // failure, a controller event).
    const bool move = r.op == HeadOp::MoveTo || r.op == HeadOp::MoveBy || r.op == HeadOp::Run;
    if ((move && r.result == 0 && r.message.empty() && resets_ == 0) || r.refusal >= 0)
        return;
    // The state after the call: the axes it concerns, each read once.
    const bool both = r.op == HeadOp::SetUpAll || r.op == HeadOp::SetUpAxis || r.axis == CONTROLLER;
    for (int axis = 0; axis < MCPT_NUM_AXES; ++axis)
        if (both || axis == r.axis)
            poll_axis(axis, report);
}

void HeadOwner::poll_axis(int axis, HeadReport &report)
{
    check_stops();
    mcpt_dev *dev = devs_[axis];
    int status = MCPT_STATUS_OK, motion = MCPT_MOTION_STOPPED, position = 0, modes = 0;
    AxisState &s = state_[axis];
    // An axis that does not answer is logged when it stops answering and when it answers again,
    // not at every poll.
    quiet_ = s.unreachable;
    mcpt_get_stat(dev, &status, &motion);
    const bool position_read = mcpt_get_pos(dev, &position) == 0;
    quiet_ = false;
    mcpt_get_power_modes(dev, &modes);
    if (position_read == s.unreachable) {
        if (position_read)
            syslog(LOG_NOTICE, "The %s axis answers again", mcpt_bus_axis_word(axis));
        else
            syslog(LOG_ERR, "The %s axis does not answer: its position read failed (logged again when it answers)",
                   mcpt_bus_axis_word(axis));
    }
    s.unreachable = !position_read;
    const bool was_failed = s.failed;
    // A failed read stores 0: the last position read stays the best one known.
    if (position_read)
        s.position = position;
    s.failed = status == MCPT_STATUS_FAILED || kept_failed_[axis];
    s.power_modes = static_cast<uint32_t>(modes);
    // A failure that is no controller event (a position error, missed sensor triggers) is told
    // with the library's last word on it.
    std::string logged = take_log();
    if (logged.empty())
        logged = last_log_;
    take_events();
    for (int a = 0; a < MCPT_NUM_AXES; ++a)
        if (resets_ & bit(a)) {
            state_[a].set_up = false;
            lose_reference(a);
        }
    resets_ = 0;
    if (s.failed)
        lose_reference(axis);
    s.homed = reference_[axis];
    if (s.failed && !kept_failed_[axis]) {
        kept_failed_[axis] = true;
        save_homing();
    }
    if (s.failed && !was_failed) {
        HeadEvent e;
        e.kind = HeadEventKind::Failed;
        e.axis = axis;
        e.message = found_[axis];
        if (e.message.empty())
            e.message = std::string("The ") + mcpt_bus_axis_word(axis) + " axis has failed" +
                        (logged.empty() ? "" : ": " + logged);
        found_[axis].clear();
        report.events.push_back(e);
        finish_move(axis, MCPT_BUS_MOVE_FAILED, report);
    }

    // A started move counts as moving until the head has shown it moving and then standing, or
    // until it never showed motion within the grace (also after a stop that failed: the motor may
    // still be about to start, its standstill bit not yet cleared). Whatever the power mode: an
    // axis that stands has no move (entering the limited mode stops the one that ran).
    MoveWatch &m = moves_[axis];
    const bool head_moving = motion == MCPT_MOTION_MOVING;
    m.seen_moving = m.seen_moving || head_moving;
    bool moving = head_moving;
    if (m.id != 0 && (m.end < 0 || m.stop_failed) && !head_moving && !m.seen_moving &&
        g_get_monotonic_time() - m.started_us < NO_MOTION_GRACE_US)
        moving = true;
    s.moving = moving;
    if (m.id != 0 && !moving)
        finish_move(axis, m.end >= 0 ? m.end : MCPT_BUS_MOVE_REACHED, report);
}
