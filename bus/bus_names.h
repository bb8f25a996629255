// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Names of the head service on D-Bus and its errors, shared by the service and its clients.
#pragma once

#include <gio/gio.h>

#define MCPT_BUS_NAME                "io.wrenfall.PanTilt1"
#define MCPT_BUS_MANAGER_PATH        "/io/wrenfall/PanTilt1"
#define MCPT_BUS_MANAGER_INTERFACE   MCPT_BUS_NAME ".Manager"
#define MCPT_BUS_AXIS_INTERFACE      MCPT_BUS_NAME ".Axis"
#define MCPT_BUS_REGISTERS_INTERFACE MCPT_BUS_NAME ".Registers"
#define MCPT_BUS_PRESETS_INTERFACE   MCPT_BUS_NAME ".Presets"

// Object path of axis 0 (pan) or 1 (tilt).
const char *mcpt_bus_axis_path(int axis);
// "pan" or "tilt".
const char *mcpt_bus_axis_word(int axis);

// How the message of a library failure begins: the service names the result and its meaning
// ("library result -4: a register step of the command failed"), then, after "; ", the controller
// events the call met in the service's own words (the interface XML lists them), then what the
// library logged during the call after "the library logged: ", for people to read.
#define MCPT_BUS_RESULT_PREFIX "library result "

// The service's own errors, io.wrenfall.PanTilt1.Error.<Name>. The first four carry a library
// result; every message is the service's own (see MCPT_BUS_RESULT_PREFIX).
enum mcpt_bus_error {
    MCPT_BUS_ERROR_DEVICE,            // library result -1
    MCPT_BUS_ERROR_HOMING,            // -2
    MCPT_BUS_ERROR_REGISTER,          // -4
    MCPT_BUS_ERROR_INVALID,           // -5
    MCPT_BUS_ERROR_BUSY,              // homing runs: the head is not free
    MCPT_BUS_ERROR_STOPPING,          // the service is shutting down
    MCPT_BUS_ERROR_NOT_SET_UP,        // the axis is not set up
    MCPT_BUS_ERROR_NOT_HOMED,         // a bounded axis without a valid reference
    MCPT_BUS_ERROR_CANCELLED,         // homing was cancelled by a stop (HomingFinished's error)
    MCPT_BUS_ERROR_STOPPED,           // a stop came after the call was taken: it never reached the head
    MCPT_BUS_ERROR_HEAD_UNREACHABLE,  // a position or status read of the head failed
    MCPT_BUS_ERROR_LIMITED,           // a move asked in the limited power mode
};
// The error domain; registering it makes remote errors arrive with these codes.
GQuark mcpt_bus_error_quark(void);
#define MCPT_BUS_ERROR (mcpt_bus_error_quark())

// The D-Bus name of an error code ("io.wrenfall.PanTilt1.Error.Homing").
const char *mcpt_bus_error_name(int code);
// The error code of a negative library result (MCPT_BUS_ERROR_DEVICE for an unknown one).
int mcpt_bus_error_for_result(int result);
// The library result an error stands for: -1, -2, -4, -5; 0 when it is not a library result.
int mcpt_bus_result_for_error(const GError *error);
// The same for an error code of the domain (another code: 0).
int mcpt_bus_result_for_code(int code);

// The status word of the Status property and of Poll: "failed", "unreachable" (the head does not
// answer its reads) or "ok".
const char *mcpt_bus_status_word(bool failed, bool unreachable = false);

// How a move ended, in MoveFinished.
enum mcpt_bus_move_result {
    MCPT_BUS_MOVE_REACHED,     // it ran to its end
    MCPT_BUS_MOVE_STOPPED,     // a stop, a set-up, homing, its caller left, the service ended
    MCPT_BUS_MOVE_SUPERSEDED,  // another move or a register write took the axis over
    MCPT_BUS_MOVE_FAILED,      // the axis failed
};
// "reached", "stopped", "superseded", "failed".
const char *mcpt_bus_move_result_word(int result);

// The HomingPhase word of an mcpt_homing_phase ("idle", "searching-up", ...), and back (IDLE for
// a word that names none).
const char *mcpt_bus_homing_phase_word(int phase);
int mcpt_bus_homing_phase_of(const char *word);
