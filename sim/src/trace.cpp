// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The trace: a ring of records inside the head's state, written out as CSV on request.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "internal.h"

namespace mcpt_sim {

// trace_count is the number of records ever added, not the number held. Its remainder by
// kTraceCapacity picks the slot, so once the ring is full each new record replaces the oldest one.
// No lock is taken here.
void trace_add(State *s, const TraceRecord &r)
{
    s->trace[s->trace_count % kTraceCapacity] = r;
    ++s->trace_count;
}

// Fills in the part that depends on the axis; fields not set here stay zero from the empty braces.
// The axis indexes the state unchecked, so it must be a valid one.
TraceRecord trace_axis_record(const State *s, int axis, uint8_t kind, int32_t pid)
{
    const AxisDynamics &d = s->axis[axis];
    TraceRecord r{};
    // Whole microseconds, rounded down: 1999 ns becomes 1.
    r.time_us = s->now_ns / 1000;
    r.kind = kind;
    r.pid = pid;
    r.axis = static_cast<uint8_t>(axis);
    r.xactual = d.xactual;
    r.physical = d.physical;
    r.speed = static_cast<float>(d.v);
    // The level is active low: 0 while the axis is on its sensor, 1 elsewhere.
    r.sensor = on_sensor(s, axis) ? 0 : 1;
    return r;
}

// The sample carries the caller's time instead of the state's current one, and pid 0 because no
// process asked for it.
void trace_sample(State *s, int axis, int64_t t_ns)
{
    TraceRecord r = trace_axis_record(s, axis, TR_SAMPLE, 0);
    r.time_us = t_ns / 1000;
    trace_add(s, r);
}

const char *fault_name(uint8_t code)
{
    switch (code) {
    case FAULT_SLIP:
        return "slip";
    case FAULT_STALL:
        return "stall";
    case FAULT_DEAD_SENSOR:
        return "dead_sensor";
    case FAULT_TRANSFERS:
        return "failing_transfers";
    case FAULT_STATUS:
        return "status_flags";
    case FAULT_RESET:
        return "reset";
    case FAULT_CLEAR:
        return "clear";
    default:
        return "";
    }
}

namespace {
const char *event_name(uint8_t kind)
{
    switch (kind) {
    case TR_READ:
        return "read";
    case TR_WRITE:
        return "write";
    case TR_SAMPLE:
        return "sample";
    case TR_LATCH:
        return "latch";
    case TR_FAULT:
        return "fault";
    case TR_LOCK_TAKEN:
        return "lock_taken";
    case TR_LOCK_BUSY:
        return "lock_busy";
    case TR_LOCK_RELEASE:
        return "lock_release";
    case TR_AXIS_INFO:
        return "axis_info";
    default:
        return "?";
    }
}

const char *axis_name(uint8_t axis)
{
    return axis == 0 ? "pan" : (axis == 1 ? "tilt" : "");
}
}  // namespace

bool trace_write_csv(const State *s, const char *path, std::string *error)
{
    // At most kTraceCapacity records: the count fits a size_t on every target.
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(s->trace_count, kTraceCapacity));
    // Copied oldest first, which the stable sort relies on for equal times. With a count of 10 and
    // a capacity of 4, records 6 to 9 come from slots 2, 3, 0 and 1.
    std::vector<TraceRecord> rows;
    rows.reserve(n);
    for (uint64_t i = s->trace_count - n; i < s->trace_count; ++i)
        rows.push_back(s->trace[i % kTraceCapacity]);
    // Samples and latches are recorded when the model catches up, after the transfer that made it
    // catch up; ordering by time puts them where they happened (transfers keep their order).
    std::stable_sort(rows.begin(), rows.end(),
                     [](const TraceRecord &a, const TraceRecord &b) { return a.time_us < b.time_us; });

    FILE *f = std::fopen(path, "w");
    if (f == nullptr) {
        *error = std::string(path) + ": " + std::strerror(errno);
        return false;
    }
    std::fprintf(f, "time_us,pid,event,axis,register,addr,value,status,ok,xactual,physical,speed,sensor,latch,cmd\n");
    for (const TraceRecord &r : rows) {
        const bool transfer = r.kind == TR_READ || r.kind == TR_WRITE;
        const bool lock = r.kind == TR_LOCK_TAKEN || r.kind == TR_LOCK_BUSY || r.kind == TR_LOCK_RELEASE;
        // A fault record keeps its fault code in addr, so the register column shows the fault's
        // name instead.
        const char *reg_name = transfer ? register_name(r.addr) : (r.kind == TR_FAULT ? fault_name(r.addr) : "");
        std::fprintf(f, "%lld,%d,%s,%s,%s,", static_cast<long long>(r.time_us), r.pid, event_name(r.kind),
                     axis_name(r.axis), reg_name ? reg_name : "");
        // Every branch must print the same four columns (addr, value, status, ok), empty or not,
        // or the later ones shift. Values print as signed: 0xFFFFFFFF appears as -1.
        if (transfer)
            std::fprintf(f, "0x%02X,%d,%u,%u,", r.addr, static_cast<int32_t>(r.value), r.status, r.ok);
        else if (r.kind == TR_FAULT || r.kind == TR_LATCH)
            std::fprintf(f, ",%d,,,", static_cast<int32_t>(r.value));
        else
            std::fprintf(f, ",,,,");
        // Lock records leave the motion columns empty even when they name an axis.
        if (r.axis <= 1 && !lock)
            std::fprintf(f, "%d,%lld,%.1f,%u,", r.xactual, static_cast<long long>(r.physical),
                         static_cast<double>(r.speed), r.sensor);
        else
            std::fprintf(f, ",,,,");
        // In a latch record addr holds the side, 'l' for left.
        std::fprintf(f, "%s,", r.kind == TR_LATCH ? (r.addr == 'l' ? "left" : "right") : "");
        if (transfer)
            std::fprintf(f, "0x%02X\n", r.cmd);
        else
            std::fprintf(f, "\n");
    }
    // Closing writes out what is still buffered, so a full disk may show up only here.
    const bool ok = std::fclose(f) == 0;
    if (!ok)
        *error = std::string(path) + ": " + std::strerror(errno);
    return ok;
}

}  // namespace mcpt_sim
