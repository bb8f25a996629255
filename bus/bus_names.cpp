// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "bus_names.h"

#include <cstring>

#include "mcpt.h"
#include "mcpt_ext.h"

namespace {
// Translates between the numbers used inside the program and the words, object paths and error
// names used on the bus. The tables hold the pairs and the functions search or index them, giving
// a fixed fallback for a value they do not know. This first table also feeds GLib's registration
// of the error domain, so a code and its remote name are kept together in one place.
const GDBusErrorEntry error_entries[] = {
    {MCPT_BUS_ERROR_DEVICE, MCPT_BUS_NAME ".Error.Device"},
    {MCPT_BUS_ERROR_HOMING, MCPT_BUS_NAME ".Error.Homing"},
    {MCPT_BUS_ERROR_REGISTER, MCPT_BUS_NAME ".Error.Register"},
    {MCPT_BUS_ERROR_INVALID, MCPT_BUS_NAME ".Error.Invalid"},
    {MCPT_BUS_ERROR_BUSY, MCPT_BUS_NAME ".Error.Busy"},
    {MCPT_BUS_ERROR_STOPPING, MCPT_BUS_NAME ".Error.Stopping"},
    {MCPT_BUS_ERROR_NOT_SET_UP, MCPT_BUS_NAME ".Error.NotSetUp"},
    {MCPT_BUS_ERROR_NOT_HOMED, MCPT_BUS_NAME ".Error.NotHomed"},
    {MCPT_BUS_ERROR_CANCELLED, MCPT_BUS_NAME ".Error.Cancelled"},
    {MCPT_BUS_ERROR_STOPPED, MCPT_BUS_NAME ".Error.Stopped"},
    {MCPT_BUS_ERROR_HEAD_UNREACHABLE, MCPT_BUS_NAME ".Error.HeadUnreachable"},
    {MCPT_BUS_ERROR_LIMITED, MCPT_BUS_NAME ".Error.Limited"},
};

// Indexed by mcpt_bus_move_result, so the order must follow that enum.
const char *const move_results[] = {"reached", "stopped", "superseded", "failed"};

struct ResultError {
    int result;
    int code;
};
// Searched in both directions, with the first match winning. MCPT_ERR_IO appears twice: forwards
// it gives MCPT_BUS_ERROR_DEVICE, while backwards both that code and
// MCPT_BUS_ERROR_HEAD_UNREACHABLE give MCPT_ERR_IO. Swapping those rows would change the forward
// answer.
const ResultError result_errors[] = {
    {MCPT_ERR_IO, MCPT_BUS_ERROR_DEVICE},
    {MCPT_ERR_HOMING, MCPT_BUS_ERROR_HOMING},
    {MCPT_ERR_REGISTER, MCPT_BUS_ERROR_REGISTER},
    {MCPT_ERR_INVALID, MCPT_BUS_ERROR_INVALID},
    // An unanswered read stands for the library's I/O failure (the line above names its error).
    {MCPT_ERR_IO, MCPT_BUS_ERROR_HEAD_UNREACHABLE},
};
}  // namespace

const char *mcpt_bus_axis_path(int axis)
{
    return axis == 0 ? MCPT_BUS_MANAGER_PATH "/Pan" : MCPT_BUS_MANAGER_PATH "/Tilt";
}

const char *mcpt_bus_axis_word(int axis)
{
    return axis == 0 ? "pan" : "tilt";
}

GQuark mcpt_bus_error_quark(void)
{
    static gsize quark = 0;
    // GLib registers the entries only while quark is still 0, so repeated calls are cheap and
    // return the same value.
    g_dbus_error_register_error_domain("mcpt-bus-error-quark", &quark, error_entries, G_N_ELEMENTS(error_entries));
    return static_cast<GQuark>(quark);
}

const char *mcpt_bus_error_name(int code)
{
    for (const GDBusErrorEntry &e : error_entries)
        if (e.error_code == code)
            return e.dbus_error_name;
    return MCPT_BUS_NAME ".Error.Device";
}

int mcpt_bus_error_for_result(int result)
{
    for (const ResultError &e : result_errors)
        if (e.result == result)
            return e.code;
    return MCPT_BUS_ERROR_DEVICE;
}

int mcpt_bus_result_for_error(const GError *error)
{
    // Codes are only unique within a domain, so a GLib error with the same number must not match.
    // MCPT_BUS_ERROR is itself a call that registers the domain on first use.
    if (error == nullptr || error->domain != MCPT_BUS_ERROR)
        return 0;
    return mcpt_bus_result_for_code(error->code);
}

int mcpt_bus_result_for_code(int code)
{
    for (const ResultError &e : result_errors)
        if (e.code == code)
            return e.result;
    return 0;
}

const char *mcpt_bus_status_word(bool failed, bool unreachable)
{
    // A failure outranks an unreachable head when both are true.
    return failed ? "failed" : unreachable ? "unreachable" : "ok";
}

const char *mcpt_bus_move_result_word(int result)
{
    return result >= 0 && result < static_cast<int>(G_N_ELEMENTS(move_results)) ? move_results[result] : "failed";
}

namespace {
// In the order of mcpt_homing_phase.
const char *const homing_phases[] = {"idle",     "starting",  "searching-up", "searching", "backing-off", "approaching",
                                     "crossing", "measuring", "returning",    "done",      "failed"};
// The last phase's value plus one is the number of words needed; a phase added before it without a
// word stops the build.
static_assert(G_N_ELEMENTS(homing_phases) == MCPT_HOMING_FAILED + 1, "a word for every homing phase");
}  // namespace

const char *mcpt_bus_homing_phase_word(int phase)
{
    return phase >= 0 && phase < static_cast<int>(G_N_ELEMENTS(homing_phases)) ? homing_phases[phase]
                                                                               : homing_phases[0];
}

int mcpt_bus_homing_phase_of(const char *word)
{
    // A null word never enters the loop and gives 0, like an unknown one.
    for (int phase = 0; word != nullptr && phase < static_cast<int>(G_N_ELEMENTS(homing_phases)); ++phase)
        if (std::strcmp(word, homing_phases[phase]) == 0)
            return phase;
    return 0;
}
