// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "poll_flood.h"

#include "bus_names.h"

#include <chrono>
#include <string>

// Keeps D-Bus Poll calls in flight from a private thread. The constructor opens the connections
// and starts that thread's main loop; keep() and burst() hand it jobs through run_on_thread(),
// issue() sends a call, and on_reply() replaces an answered one while the client is below keep_.
// Client::outstanding is changed only there and needs no lock, whereas drain() reads atomic totals
// from the caller's thread.
struct PollFlood::Client {
    PollFlood *flood;
    GDBusConnection *connection;
    int outstanding;  // touched by the flood's thread only
};

PollFlood::PollFlood(const std::string &address, int connections) : context_(g_main_context_new())
{
    loop_ = g_main_loop_new(context_, FALSE);
    for (int i = 0; i < connections; ++i) {
        std::string error;
        GDBusConnection *c = connect_bus(address, &error);
        if (c == nullptr) {
            // One failed connection empties the list, which makes ok() false, and the thread is
            // not started.
            clients_.clear();
            return;
        }
        clients_.push_back(std::make_unique<Client>(Client{this, c, 0}));
    }
    thread_ = std::thread([this] {
        g_main_context_push_thread_default(context_);
        g_main_loop_run(loop_);
        g_main_context_pop_thread_default(context_);
    });
}

PollFlood::~PollFlood()
{
    // Calls in flight hold a pointer to their Client, so they are waited for before the loop ends.
    drain(120);
    if (thread_.joinable()) {
        g_main_loop_quit(loop_);
        g_main_context_wakeup(context_);
        thread_.join();
    }
    for (auto &c : clients_)
        g_object_unref(c->connection);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

void PollFlood::issue(Client &c)
{
    ++c.outstanding;
    ++outstanding_;
    // G_MAXINT means no timeout in GDBus, so a call queued for minutes does not count as failed.
    g_dbus_connection_call(c.connection, MCPT_BUS_NAME, mcpt_bus_axis_path(0), MCPT_BUS_NAME ".Axis", "Poll", nullptr,
                           nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, G_MAXINT, nullptr, on_reply, &c);
}

void PollFlood::on_reply(GObject *source, GAsyncResult *result, gpointer data)
{
    auto &c = *static_cast<Client *>(data);
    GError *error = nullptr;
    GVariant *r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (r != nullptr)
        g_variant_unref(r);
    else
        ++c.flood->failed_;
    g_clear_error(&error);
    --c.outstanding;
    --c.flood->outstanding_;
    // With keep_ at 128, a reply leaves 127 outstanding and one new call follows; at 0 nothing
    // does.
    if (c.outstanding < c.flood->keep_.load())
        c.flood->issue(c);
}

// Calls are made on the flood's thread, so that their replies come to its main context.
void PollFlood::run_on_thread(void (*fn)(PollFlood *, int), int arg)
{
    struct Job {
        void (*fn)(PollFlood *, int);
        PollFlood *flood;
        int arg;
    };
    // Raised before the job is queued and lowered after it ran, when its calls are already in
    // outstanding_, so drain() does not miss a waiting job.
    ++jobs_;
    g_main_context_invoke_full(
        context_, G_PRIORITY_DEFAULT,
        [](gpointer p) {
            auto *job = static_cast<Job *>(p);
            job->fn(job->flood, job->arg);
            --job->flood->jobs_;
            return G_SOURCE_REMOVE;
        },
        new Job{fn, this, arg}, [](gpointer p) { delete static_cast<Job *>(p); });
}

void PollFlood::keep(int calls)
{
    keep_ = calls;
    run_on_thread(
        [](PollFlood *f, int n) {
            for (auto &c : f->clients_)
                while (c->outstanding < n)
                    f->issue(*c);
        },
        calls);
}

void PollFlood::burst(int calls)
{
    run_on_thread(
        [](PollFlood *f, int n) {
            // Needs ok(), as front() requires a client.
            for (int i = 0; i < n; ++i)
                f->issue(*f->clients_.front());
        },
        calls);
}

bool PollFlood::drain(int timeout_s)
{
    keep_ = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    while (jobs_.load() > 0 || outstanding_.load() > 0) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}
