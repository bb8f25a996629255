// Names of the head service on D-Bus and its errors, shared by the service and its clients.
#pragma once

#include <gio/gio.h>

#define MCPT_BUS_NAME "io.wrenfall.PanTilt1"
#define MCPT_BUS_MANAGER_PATH "/io/wrenfall/PanTilt1"

// Object path of axis 0 (pan) or 1 (tilt).
const char *mcpt_bus_axis_path(int axis);
// "pan" or "tilt".
const char *mcpt_bus_axis_word(int axis);

// How the message of a library failure begins when the library logged nothing for it: the service
// names the result and its meaning instead ("library result -1: ...").
#define MCPT_BUS_RESULT_PREFIX "library result "

// The service's own errors, io.wrenfall.PanTilt1.Error.<Name>. The first four carry a library
// result; the message is the library's own log text.
enum mcpt_bus_error {
    MCPT_BUS_ERROR_DEVICE,    // library result -1
    MCPT_BUS_ERROR_HOMING,    // -2
    MCPT_BUS_ERROR_REGISTER,  // -4
    MCPT_BUS_ERROR_INVALID,   // -5
    MCPT_BUS_ERROR_BUSY,      // homing runs: the head is not free
    MCPT_BUS_ERROR_STOPPING,  // the service is shutting down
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

// The status word of the Status property and the signals.
const char *mcpt_bus_status_word(bool failed);
