// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The one answer every call to the head service gets: success with its reply, or why not, as one
// code. The codes are those of the service's registered error domain (MCPT_BUS_ERROR_*) and three
// of the client's own: the service is not on the bus, an argument out of range
// (org.freedesktop.DBus.Error.InvalidArgs), and any other failure of the bus.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <memory>
#include <string>

#include "bus_names.h"

namespace mcpt_client {

enum CallCode {
    CALL_OK = -1,
    // 0..MCPT_BUS_ERROR_CANCELLED: the service's own errors (enum mcpt_bus_error).
    CALL_ABSENT = 100,        // the service is not on the bus, or the bus went away during the call
    CALL_INVALID_ARGS = 101,  // the service found an argument out of range
    CALL_FAILED = 102,        // any other error (a timeout, an access the bus refused)
};

// The error name an absent service is reported under.
#define MCPT_CLIENT_ABSENT_ERROR "org.freedesktop.DBus.Error.ServiceUnknown"

struct CallResult {
    int code = CALL_OK;
    std::string error;                // the D-Bus error name ("" on success)
    std::string message;              // its message, without GDBus's "GDBus.Error:NAME: " prefix
    std::shared_ptr<GVariant> reply;  // the reply's arguments on success (may be null)

    bool ok() const { return code == CALL_OK; }
    bool is(int c) const { return code == c; }
    // The first move id in the reply (MoveTo, MoveBy, Run; GotoPreset's pan), 0 when none.
    uint64_t move_id(int index = 0) const;

    static CallResult absent();
    // The result of a finished call: reply, or error (which it takes).
    static CallResult of(GVariant *reply, GError *error);
};

}  // namespace mcpt_client
