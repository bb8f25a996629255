// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The head service as the benchmark meets it: a private message bus of the session type (its
// limits: 50,000 replies outstanding per connection) that lets any user connect, and mcptd on it,
// driving a simulated head of its own in real time, each a child process with its log in a
// scratch folder. The service's callers' group is root's: `nobody` is an outsider to it.
#pragma once

#include <gio/gio.h>
#include <sys/types.h>

#include <string>

// A new connection to the message bus at `address` (owned by the caller), or null with *error.
GDBusConnection *connect_bus(const std::string &address, std::string *error);

class ServiceProcess {
public:
    ServiceProcess() = default;
    ~ServiceProcess() { stop(); }
    ServiceProcess(const ServiceProcess &) = delete;
    ServiceProcess &operator=(const ServiceProcess &) = delete;

    // Starts the bus and the service and waits until the service owns its name; false with *error.
    bool start(std::string *error);
    // SIGTERM to both, then removes the folder and the head's IPC objects.
    void stop();

    // A new connection to the bus (owned by the caller), or null.
    GDBusConnection *connect(std::string *error) const { return connect_bus(address_, error); }
    const std::string &address() const { return address_; }
    // The simulated head that the service drives.
    const std::string &head_state() const { return state_; }
    std::string service_log() const;

private:
    pid_t spawn(const char *program, const char *const *argv, const char *log, bool service);
    std::string dir_, address_, state_, ipc_prefix_;
    pid_t bus_ = -1, service_ = -1;
};
