#include "head_owner.h"

#include <chrono>

#include "log_capture.h"
#include "sensor_width_watch.h"
#include "speed_factor.h"

namespace {
// A move that the head does not show as moving within this time (head clock) has ended: a move to
// where the axis stands, or one too short to see.
constexpr int64_t NO_MOTION_GRACE_US = 300000;
// Controller address of AMAX: the motor's register block (pan 0x20, tilt 0x40) plus 6.
constexpr int AMAX_ADDRESS[MCPT_NUM_AXES] = {0x26, 0x46};

bool any_moving(const AxisState *axes)
{
    for (int i = 0; i < MCPT_NUM_AXES; ++i)
        if (axes[i].moving)
            return true;
    return false;
}

// A change of anything but the position is published at once; positions at the bounded rate.
bool flags_differ(const AxisState &a, const AxisState &b)
{
    AxisState x = a;
    x.position = b.position;
    return x != b;
}
}  // namespace

bool AxisState::operator==(const AxisState &o) const
{
    return position == o.position && failed == o.failed && moving == o.moving && power_modes == o.power_modes &&
           set_up == o.set_up && homed == o.homed && speed_comp == o.speed_comp &&
           sensor_width == o.sensor_width;
}

HeadOwner::HeadOwner(GKeyFile *keys, Deliver deliver) : keys_(keys), deliver_(std::move(deliver)) {}

HeadOwner::~HeadOwner()
{
    stop();
}

bool HeadOwner::start(std::string *error)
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
    return true;
}

void HeadOwner::submit(std::unique_ptr<HeadRequest> request)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(request));
    }
    wake_.notify_one();
}

std::vector<std::unique_ptr<HeadRequest>> HeadOwner::stop()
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
    if (report->publish || report->done)
        deliver_(std::move(report));
}

void HeadOwner::run()
{
    LogCapture capture;
    const int result = mcpt_init(&devs_);
    const std::string message = capture.take();
    if (result >= 0) {
        auto report = std::make_unique<HeadReport>();
        for (int axis = 0; axis < MCPT_NUM_AXES; ++axis) {
            HeadRequest r;
            setup_axis(axis, r);
            poll_axis(axis, *report);
        }
        send(std::move(report));
    }
    // start() returns once the first state is on its way to the bus side.
    {
        std::lock_guard<std::mutex> lock(start_mutex_);
        init_message_ = message;
        init_result_ = result < 0 ? result : 0;
    }
    started_.notify_all();
    if (result < 0)
        return;

    for (;;) {
        std::unique_ptr<HeadRequest> request;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // While an axis moves the loop polls it; an idle head is looked at now and then.
            if (queue_.empty() && !stopping_ && !any_moving(state_))
                wake_.wait_for(lock, std::chrono::milliseconds(IDLE_POLL_MS),
                               [this] { return stopping_ || !queue_.empty(); });
            if (stopping_)
                break;
            if (!queue_.empty()) {
                request = std::move(queue_.front());
                queue_.pop_front();
            }
        }
        auto report = std::make_unique<HeadReport>();
        if (request) {
            execute(*request, *report);
            report->done = std::move(request);
            send(std::move(report));
            continue;
        }
        if (any_moving(state_))
            g_usleep(POLL_US);  // the head's clock: a virtual head advances by it
        for (int axis = 0; axis < MCPT_NUM_AXES; ++axis)
            poll_axis(axis, *report);
        send(std::move(report));
    }
}

void HeadOwner::setup_axis(int axis, HeadRequest &r)
{
    LogCapture capture;
    int result = mcpt_setup(devs_[axis], keys_);
    AxisState &s = state_[axis];
    s.set_up = result == 0;
    s.homed = false;
    s.speed_comp = 0;
    s.sensor_width = 0;
    if (result < 0 && r.result == 0) {
        r.result = result;
        r.message = capture.take();
    }
}

void HeadOwner::home(HeadRequest &r, HeadReport &report)
{
    // Homing starts from a full set-up, as a fresh host would: the register tables may be gone (a
    // controller reset clears them) or changed by raw writes.
    for (int axis = 0; axis < MCPT_NUM_AXES; ++axis)
        setup_axis(axis, r);
    // The set-up state (not homed, no sensor width) shows while homing runs.
    send(std::make_unique<HeadReport>());
    // The width is taken from a homing that succeeded only: after a failure the library's own
    // measurement is not to be relied on either.
    SensorWidthWatch widths;
    if (r.result == 0) {
        LogCapture capture;
        r.result = mcpt_home_position(devs_);
        r.message = capture.take();
    }
    for (int axis = 0; axis < MCPT_NUM_AXES; ++axis) {
        AxisState &s = state_[axis];
        s.homed = r.result == 0;
        s.speed_comp = 0;
        s.sensor_width = s.homed ? widths.width(axis) : 0;
        uint32_t amax = 0;
        if (s.homed && mcpt_read_reg(devs_[axis], AMAX_ADDRESS[axis], &amax) == 0)
            s.speed_comp = mcpt_factor_from_amax(mcpt_table_amax(axis), amax);
    }
    report.events.push_back({HeadEventKind::HomingFinished, -1, r.result, r.message});
}

void HeadOwner::execute(HeadRequest &r, HeadReport &report)
{
    mcpt_dev *dev = devs_[r.axis];
    bool starts_move = false;
    LogCapture capture;
    switch (r.op) {
    case HeadOp::SetupAll:
        for (int axis = 0; axis < MCPT_NUM_AXES; ++axis)
            setup_axis(axis, r);
        break;
    case HeadOp::SetupAxis:
        setup_axis(r.axis, r);
        break;
    case HeadOp::Home:
        home(r, report);
        break;
    case HeadOp::MoveTo:
        r.result = mcpt_move_dest(dev, r.number, r.unsigned_number, r.direction);
        starts_move = true;
        break;
    case HeadOp::MoveBy:
        r.result = mcpt_move_dist(dev, r.number, r.unsigned_number);
        starts_move = true;
        break;
    case HeadOp::Run:
        r.result = mcpt_move_cont(dev, r.number);
        starts_move = r.number != 0;
        break;
    case HeadOp::Stop:
        r.result = mcpt_move_stop(dev);
        break;
    case HeadOp::SetPowerModes:
        r.result = mcpt_set_power_modes(dev, r.number);
        break;
    case HeadOp::Poll:
        break;
    case HeadOp::ReadRegister:
        r.result = mcpt_read_reg(dev, r.address, &r.value);
        break;
    case HeadOp::WriteRegister:
        r.result = mcpt_write_reg(dev, r.address, r.unsigned_number);
        break;
    }
    if (r.message.empty())
        r.message = capture.take();
    if (starts_move && r.result == 0) {
        moves_[r.axis].active = true;
        moves_[r.axis].seen_moving = false;
        moves_[r.axis].started_us = g_get_monotonic_time();
    }
    if (!r.message.empty())
        last_log_ = r.message;  // a reset seen by the request itself explains the failures found next
    for (int axis = 0; axis < MCPT_NUM_AXES; ++axis)
        poll_axis(axis, report);
}

void HeadOwner::poll_axis(int axis, HeadReport &report)
{
    LogCapture capture;
    mcpt_dev *dev = devs_[axis];
    int status = MCPT_STATUS_OK, motion = MCPT_MOTION_STOPPED, position = 0, modes = 0;
    mcpt_get_stat(dev, &status, &motion);
    const bool position_read = mcpt_get_pos(dev, &position) == 0;
    mcpt_get_power_modes(dev, &modes);
    AxisState &s = state_[axis];
    const bool was_failed = s.failed;
    // A failed read stores 0: the last position read stays the best one known.
    if (position_read)
        s.position = position;
    s.failed = status == MCPT_STATUS_FAILED;
    s.power_modes = modes;

    // A started move counts as moving until the head has shown it moving and then standing, or
    // until it never showed motion within the grace.
    MoveWatch &m = moves_[axis];
    const bool head_moving = motion == MCPT_MOTION_MOVING;
    m.seen_moving = m.seen_moving || head_moving;
    bool moving = head_moving;
    if (m.active && !head_moving && !m.seen_moving && g_get_monotonic_time() - m.started_us < NO_MOTION_GRACE_US)
        moving = true;
    s.moving = moving;
    // What one call finds may fail both axes (a controller reset): an axis whose own query logged
    // nothing failed for the last reason the library gave.
    std::string logged = capture.take();
    if (!logged.empty())
        last_log_ = logged;
    else
        logged = last_log_;
    if (s.failed && !was_failed)
        report.events.push_back({HeadEventKind::Failed, axis, 0, logged.empty() ? "status failed" : logged});
    if (m.active && !moving) {
        m = MoveWatch{};
        report.events.push_back({HeadEventKind::MoveFinished, axis, 0, ""});
    }
}
