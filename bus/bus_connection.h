// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Opening the message bus that a client of the head service names: the system bus, the session
// bus or a given address, always as a connection of the client's own (not GLib's shared one), so
// that it can be closed and opened again when the bus goes away.
#pragma once

#include <gio/gio.h>

#include <string>

enum class McptBusKind { system, session, address };

// A new connection that does not end the process when it closes; null and *error when the bus
// cannot be reached.
GDBusConnection *mcpt_bus_open(McptBusKind kind, const std::string &address, std::string *error);
