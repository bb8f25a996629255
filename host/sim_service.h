// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The head service of a simulated head, on a message bus of its own beside the head's state file
// (STATE.bus, its messages in STATE.bus.log): started by the tool when none serves that head, and
// ended when the head it drives is no longer the one that the state file holds.
#pragma once

#include <gio/gio.h>
#include <sys/types.h>

#include <string>

// The socket path of the service's bus for that state file.
std::string mcpt_sim_service_bus(const std::string &state);

// A client connection to the message bus at a D-Bus address; null when none answers there.
GDBusConnection *mcpt_bus_connect(const std::string &address);

// Starts `mcptd --sim --private-bus STATE.bus` detached from this process (a session of its own: it
// outlives the invocation and its terminal), with the key file when one is named and an idle exit,
// and waits until its bus answers. The connection, or null with *error. Two invocations that start
// one at the same moment end up on the same service.
GDBusConnection *mcpt_sim_service_start(const std::string &state, const std::string &mcptd, const std::string &key_file,
                                        int idle_seconds, std::string *error);

// The process that owns the head service's bus name on that connection; 0 when none does.
pid_t mcpt_bus_service_pid(GDBusConnection *connection);

// True when that process maps a head state file under the name `state` that is not the file now
// there (deleted or replaced): it drives a head that no longer exists. False when it maps the file
// that is there, or when that cannot be told (another user's process).
bool mcpt_sim_service_head_gone(pid_t pid, const std::string &state);

// Ends the service (SIGTERM, which it answers by finishing the request that runs) and waits until
// its bus is gone. False with *error when it does not end.
bool mcpt_sim_service_stop(pid_t pid, const std::string &bus, std::string *error);
