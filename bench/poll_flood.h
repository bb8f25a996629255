// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Clients that keep the head service busy with Poll calls, the load under which the benchmark
// times a Stop: connections that each keep a number of calls outstanding (a new call for every
// reply while the flood is on), or one connection that sends a burst of calls at once. The
// clients run in a thread of their own with its own main context, in a process of their own (see
// flood_process.h).
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "service_process.h"

class PollFlood {
public:
    PollFlood(const std::string &address, int connections);
    ~PollFlood();
    PollFlood(const PollFlood &) = delete;
    PollFlood &operator=(const PollFlood &) = delete;

    bool ok() const { return !clients_.empty(); }
    // Every connection keeps `calls` Poll calls outstanding until drain().
    void keep(int calls);
    // The first connection sends `calls` Poll calls at once.
    void burst(int calls);
    // Ends keep() and waits until no call is outstanding; false after timeout_s seconds.
    bool drain(int timeout_s);
    long outstanding() const { return outstanding_.load(); }
    long failed() const { return failed_.load(); }

    struct Client;

private:
    void issue(Client &c);
    static void on_reply(GObject *source, GAsyncResult *result, gpointer data);
    void run_on_thread(void (*fn)(PollFlood *, int), int arg);

    GMainContext *context_ = nullptr;
    GMainLoop *loop_ = nullptr;
    std::thread thread_;
    std::vector<std::unique_ptr<Client>> clients_;
    std::atomic<int> keep_{0}, jobs_{0};  // calls to keep per connection; jobs not yet run
    std::atomic<long> outstanding_{0}, failed_{0};
};
