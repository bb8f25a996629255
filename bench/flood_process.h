// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The flood of Poll calls in a process of its own. In one process all D-Bus connections share
// GLib's one bus thread, so a Stop sent beside thousands of the flood's calls would queue behind
// them in the benchmark itself; a child process keeps the flood's traffic out of the way of the
// timed calls. The child is forked at the start, while the program has no threads yet, and
// runs a PollFlood on the commands it reads from a pipe.
#pragma once

#include <sys/types.h>

#include <string>

class FloodProcess {
public:
    // Forks the child; call before any thread (GLib's bus thread included) exists. An outsider's
    // child runs as `nobody` (when this program runs as root; as this program's user otherwise).
    bool start(bool outsider = false);
    // Whether the child runs as another user than this program.
    bool outsider() const { return outsider_; }
    ~FloodProcess();

    // `connections` connections to the bus at `address` (replacing those before).
    bool connect(const std::string &address, int connections);
    // Every connection keeps `calls` Poll calls outstanding until drain().
    bool keep(int calls);
    // The first connection sends `calls` Poll calls at once.
    bool burst(int calls);
    // Ends keep() and waits until no call is outstanding; false after timeout_s seconds. *failed:
    // the polls that failed so far.
    bool drain(int timeout_s, long *failed);

private:
    bool command(const std::string &line, std::string *reply);
    pid_t pid_ = -1;
    bool outsider_ = false;
    int to_child_ = -1, from_child_ = -1;
};
