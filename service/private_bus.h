// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// A message bus of the service's own: a dbus-daemon with the session configuration, listening on a
// socket path given by the caller, running as a child of the service and ending with it. For the
// simulated head on a machine without a bus (the tool starts the service this way).
#pragma once

#include <gio/gio.h>

#include <string>

class PrivateBus {
public:
    PrivateBus() = default;
    ~PrivateBus();
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    // Starts the daemon on unix:path=socket_path and connects to it. Null and *error on failure,
    // also when another service holds socket_path.lock (it serves there, or is about to).
    GDBusConnection *start(const std::string &socket_path, std::string *error);

private:
    GPid pid_ = 0;
    int lock_fd_ = -1;
    std::string socket_path_;
};
