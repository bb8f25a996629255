// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The control API over a head's state.
#include "mcpt_sim/control.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "internal.h"
#include "mcpt_sim/session.h"

namespace mcpt_sim {

// Lets a program inspect a head and inject faults into it while others may be using it. A Control
// owns one session through Impl, and destroying it closes the session. The methods that touch the
// state hold a HeadLock for their scope, so a change and its trace record form one step for others
// that take the lock. Fault methods change the state first and then call record_fault. Readers
// copy values out under the lock and return the copies.
struct Control::Impl {
    Session *session = nullptr;
    ~Impl() { session_close(session); }
};

namespace {
// Only the exact text "virtual" selects the virtual clock; an unset variable or any other text
// means the real one.
bool env_virtual_clock()
{
    const char *c = std::getenv("MCPT_SIM_CLOCK");
    return c != nullptr && std::strcmp(c, "virtual") == 0;
}

// Adds a trace record for an injected fault if tracing is on. The caller must hold the head's
// lock. Axis -1 stands for the whole head and is stored as 255. The `addr` field carries the fault
// code, and `value` keeps the bits of the signed number, so a slip of -200 is stored as
// 4294967096.
void record_fault(State *s, int axis, FaultCode what, int32_t value)
{
    if (!s->tracing)
        return;
    TraceRecord r = axis >= 0 ? trace_axis_record(s, axis, TR_FAULT, getpid()) : TraceRecord{};
    // Set for both cases, because the record for the whole head starts out empty.
    r.kind = TR_FAULT;
    r.pid = getpid();
    r.time_us = s->now_ns / 1000;
    r.axis = axis >= 0 ? static_cast<uint8_t>(axis) : 255;
    r.addr = what;
    r.value = static_cast<uint32_t>(value);
    trace_add(s, r);
}
}  // namespace

Control::Control(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, after Impl is complete, because unique_ptr needs the full type to delete it.
Control::~Control() = default;

std::unique_ptr<Control> Control::open(const std::string &path, const char *config_path, std::string *error)
{
    Session *s = session_open_file(path.c_str(), config_path, env_virtual_clock(), error);
    if (s == nullptr)
        return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->session = s;
    return std::unique_ptr<Control>(new Control(std::move(impl)));
}

std::unique_ptr<Control> Control::open_existing(const std::string &path, std::string *error)
{
    // The file has to be looked for first, since opening a path with no file makes a new head
    // there, which power_on_new relies on. run_head_command reads errno after a null result, so
    // nothing that may change it should be added on this path.
    if (access(path.c_str(), F_OK) != 0) {
        *error = path + ": " + std::strerror(errno);
        return nullptr;
    }
    return open(path, nullptr, error);
}

std::unique_ptr<Control> Control::power_on_new(const std::string &path, const char *config_path, bool virtual_clock,
                                               std::string *error)
{
    if (access(path.c_str(), F_OK) == 0) {
        std::string ignored;
        // The old head is opened only to learn the prefix of its records, which must happen while
        // its file still exists. If it cannot be opened, that error is dropped and the file is
        // removed all the same. `old` is closed at the end of this statement, before the unlink.
        if (auto old = open_existing(path, &ignored))
            unlink_records(old->ipc_prefix());
        if (::unlink(path.c_str()) != 0) {
            *error = "cannot remove " + path + ": " + std::strerror(errno);
            return nullptr;
        }
    }
    Session *s = session_open_file(path.c_str(), config_path, virtual_clock, error);
    if (s == nullptr)
        return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->session = s;
    return std::unique_ptr<Control>(new Control(std::move(impl)));
}

std::unique_ptr<Control> Control::open_private(const char *config_path, bool virtual_clock, std::string *error)
{
    Session *s = session_open_private(config_path, virtual_clock, error);
    if (s == nullptr)
        return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->session = s;
    return std::unique_ptr<Control>(new Control(std::move(impl)));
}

void Control::slip(Axis axis, int32_t usteps)
{
    HeadLock s(impl_->session);
    const int a = static_cast<int>(axis);
    // The slip is applied at the head's current time, and the record is added after it.
    slip_physical(s.get(), a, usteps, s->now_ns);
    record_fault(s.get(), a, FAULT_SLIP, usteps);
}

void Control::set_stalled(Axis axis, bool on)
{
    HeadLock s(impl_->session);
    s->axis[static_cast<int>(axis)].stalled = on ? 1 : 0;
    record_fault(s.get(), static_cast<int>(axis), FAULT_STALL, on);
}

void Control::set_sensor_dead(Axis axis, bool on)
{
    HeadLock s(impl_->session);
    s->axis[static_cast<int>(axis)].sensor_dead = on ? 1 : 0;
    // Must follow the new flag, so that the sensor is looked at in its changed condition.
    sensor_changed(s.get(), static_cast<int>(axis), s->now_ns);
    record_fault(s.get(), static_cast<int>(axis), FAULT_DEAD_SENSOR, on);
}

void Control::set_transfer_faults(const TransferFaults &faults)
{
    HeadLock s(impl_->session);
    s->faults.fail_every = faults.fail_every;
    // Counting starts afresh with each new setting, so transfers made before it do not bring the
    // next fault closer.
    s->faults.counter = 0;
    s->faults.fail_addr = faults.fail_addr;
    s->faults.acted = faults.acted ? 1 : 0;
    record_fault(s.get(), -1, FAULT_TRANSFERS, static_cast<int32_t>(faults.fail_every));
}

void Control::raise_status(uint32_t gstat_bits)
{
    HeadLock s(impl_->session);
    // The bits are added to those already set; bits outside the mask are dropped here, while the
    // trace keeps the number as given.
    s->gstat |= gstat_bits & GSTAT_MASK;
    record_fault(s.get(), -1, FAULT_STATUS, static_cast<int32_t>(gstat_bits));
}

void Control::reset_controller()
{
    HeadLock s(impl_->session);
    // The qualified name is needed: inside this method the plain name would find the method
    // itself, which takes no argument.
    mcpt_sim::reset_controller(s.get());
    record_fault(s.get(), -1, FAULT_RESET, 0);
}

// Ends the lasting faults: stalls, dead sensors and transfer faults. A slip is not undone, and
// raised status bits stay set.
void Control::clear_faults()
{
    HeadLock s(impl_->session);
    for (int a = 0; a < kAxes; ++a) {
        s->axis[a].stalled = 0;
        // Only a sensor that was dead is reported as changed; one that worked has nothing new to
        // show.
        if (s->axis[a].sensor_dead) {
            s->axis[a].sensor_dead = 0;
            sensor_changed(s.get(), a, s->now_ns);
        }
    }
    // The -1 is the value the fault command also passes when no address was given.
    s->faults = TransferFaultState{0, 0, -1, 0};
    record_fault(s.get(), -1, FAULT_CLEAR, 0);
}

PhysicalState Control::physical(Axis axis)
{
    // One lock covers the whole copy, so the fields belong to the same moment and can be compared
    // with each other.
    HeadLock s(impl_->session);
    const int a = static_cast<int>(axis);
    const AxisDynamics &d = s->axis[a];
    const AxisConfig &c = s->config.axis[a];
    PhysicalState p;
    p.time_us = s->now_ns / 1000;
    p.xactual = d.xactual;
    p.xtarget = static_cast<int32_t>(reg(s.get(), a, MCPT_SLOT_XTARGET));
    p.xlatch = d.xlatch;
    p.rampmode = static_cast<int32_t>(reg(s.get(), a, MCPT_SLOT_RAMPMODE));
    p.vmax = static_cast<int32_t>(reg(s.get(), a, MCPT_SLOT_VMAX));
    p.sw_mode = reg(s.get(), a, MCPT_SLOT_SW_MODE);
    p.ramp_stat = ramp_stat(s.get(), a);
    p.physical = d.physical;
    p.speed = d.v;
    p.standstill = standstill(s.get(), a);
    p.on_sensor = on_sensor(s.get(), a);
    // An axis with joined ends has no end stop to touch. Otherwise the limits themselves count:
    // with end_min at -1000, position -1000 is at the stop and -999 is not.
    p.at_end_stop = !c.ends_joined && (d.physical <= c.end_min || d.physical >= c.end_max);
    p.stalled = d.stalled != 0;
    p.sensor_dead = d.sensor_dead != 0;
    p.sensor_centre = nearest_sensor_centre(s.get(), a);
    p.sensor_width = c.sensor_width;
    p.rotation_steps = c.rotation_steps;
    p.ends_joined = c.ends_joined != 0;
    p.latches = d.latches;
    p.powered = motor_follows(s.get(), a);
    return p;
}

uint64_t Control::transfers()
{
    HeadLock s(impl_->session);
    return s->transfers;
}

uint64_t Control::failed_transfers()
{
    HeadLock s(impl_->session);
    return s->failed_transfers;
}

std::string Control::ipc_prefix()
{
    HeadLock s(impl_->session);
    return mcpt_sim::ipc_prefix(s.get());
}

bool Control::virtual_clock()
{
    HeadLock s(impl_->session);
    return s->virtual_clock != 0;
}

std::string Control::describe()
{
    std::ostringstream out;
    uint64_t n = 0, failed = 0;
    double fclk = 0;
    bool virt = false;
    {
        // The lock is held for this block only, because ipc_prefix() and physical() below take it
        // themselves. The totals and the two axis lines may therefore describe slightly different
        // moments.
        HeadLock s(impl_->session);
        n = s->transfers;
        failed = s->failed_transfers;
        fclk = s->config.fclk_hz;
        virt = s->virtual_clock != 0;
    }
    out << "clock " << (virt ? "virtual" : "real") << ", fCLK " << fclk / 1e6 << " MHz, " << n << " transfers ("
        << failed << " failed), library records under " << ipc_prefix() << "\n";
    for (int a = 0; a < kAxes; ++a) {
        const PhysicalState p = physical(static_cast<Axis>(a));
        out << (a == 0 ? "pan " : "tilt") << ": xactual " << p.xactual << " xtarget " << p.xtarget << " physical "
            << p.physical << " speed " << std::lround(p.speed) << " usteps/s" << (p.standstill ? " standstill" : "")
            << (p.on_sensor ? " on-sensor" : "") << (p.at_end_stop ? " end-stop" : "") << (p.stalled ? " STALLED" : "")
            << (p.sensor_dead ? " SENSOR-DEAD" : "") << (p.powered ? "" : " NO-CURRENT") << "\n      rampmode "
            << p.rampmode << " vmax " << p.vmax << " sw_mode 0x" << std::hex << p.sw_mode << " ramp_stat 0x"
            << p.ramp_stat << std::dec << " xlatch " << p.xlatch << " sensor centre " << p.sensor_centre << "\n";
    }
    return out.str();
}

void Control::set_tracing(bool on)
{
    HeadLock s(impl_->session);
    // Records already taken are kept when tracing is switched off, so they can still be saved.
    s->tracing = on ? 1 : 0;
}

bool Control::write_trace(const std::string &csv_path, std::string *error)
{
    // Held while the file is written, so the records do not change under the writer; others that
    // need the lock wait meanwhile.
    HeadLock s(impl_->session);
    return trace_write_csv(s.get(), csv_path.c_str(), error);
}

void Control::clear_trace()
{
    HeadLock s(impl_->session);
    // Only the count is reset; whether tracing is on stays as it was.
    s->trace_count = 0;
}

}  // namespace mcpt_sim
