// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The rig (mcpt_rig.py) from a C++ test: a private bus and mcptd --sim on a head of its own, in a
// folder of the test's; its addresses read from what it prints, the service stopped and started
// again by command. The programs are the build's (compile definitions of mcpt_rig_process).
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

namespace mcpt_rig {

class RigProcess {
public:
    RigProcess() = default;
    ~RigProcess() { close(); }
    RigProcess(const RigProcess &) = delete;
    RigProcess &operator=(const RigProcess &) = delete;

    // Starts the rig in `folder` (which must exist), the head's IPC names under `ipc_prefix`; true
    // once the service is on the bus, else false and *error.
    bool start(const std::string &folder, const std::string &ipc_prefix, std::string *error);
    // Ends the service with SIGTERM (or SIGKILL); its exit status as the rig reports it.
    int stop_service(bool kill = false);
    // The service again on the same bus and head; true once it is on the bus.
    bool start_service();
    // Ends the service and the bus.
    void close();

    const std::string &address() const { return address_; }  // unix:path=FOLDER/bus
    const std::string &state() const { return state_; }      // FOLDER/head.state

private:
    // The rig's lines up to one that begins with `last`; false when it ended first.
    bool read_until(const std::string &last, std::string *line = nullptr);
    bool command(const char *word, const std::string &last, std::string *line = nullptr);

    pid_t pid_ = 0;
    FILE *in_ = nullptr, *out_ = nullptr;
    std::string address_, state_;
};

}  // namespace mcpt_rig
