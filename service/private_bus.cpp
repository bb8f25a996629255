// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "private_bus.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {
constexpr auto START_TIMEOUT = std::chrono::seconds(10);

GDBusConnection *connect(const std::string &address, GError **error = nullptr)
{
    return g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error);
}

// The daemon ends when the service does, however the service ends.
void child_setup(gpointer)
{
    prctl(PR_SET_PDEATHSIG, SIGTERM);
}
}  // namespace

GDBusConnection *PrivateBus::start(const std::string &socket_path, std::string *error)
{
    const std::string address = "unix:path=" + socket_path;
    // One service per socket path: the lock beside it is held for the service's life, so two
    // services started at the same moment (by two invocations of the tool) never share or take
    // over a bus, and a socket found without the lock was left behind by one that was killed.
    lock_fd_ = open((socket_path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd_ < 0 || flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
        *error = "another service serves on " + socket_path;
        return nullptr;
    }
    socket_path_ = socket_path;
    unlink(socket_path.c_str());
    gchar *argv[] = {const_cast<gchar *>("dbus-daemon"),
                     const_cast<gchar *>("--session"),
                     const_cast<gchar *>("--nofork"),
                     const_cast<gchar *>("--nopidfile"),
                     const_cast<gchar *>("--nosyslog"),
                     g_strdup_printf("--address=%s", address.c_str()),
                     nullptr};
    GError *e = nullptr;
    gboolean spawned = g_spawn_async(nullptr, argv, nullptr,
                                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                                              G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                                     child_setup, nullptr, &pid_, &e);
    g_free(argv[5]);
    if (!spawned) {
        *error = std::string("cannot start dbus-daemon: ") + e->message;
        g_clear_error(&e);
        return nullptr;
    }
    const auto deadline = std::chrono::steady_clock::now() + START_TIMEOUT;
    for (;;) {
        GDBusConnection *c = connect(address, &e);
        if (c != nullptr)
            return c;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = 0;
            *error = "dbus-daemon ended at start: " + std::string(e->message);
            g_clear_error(&e);
            return nullptr;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            *error = "dbus-daemon does not answer: " + std::string(e->message);
            g_clear_error(&e);
            return nullptr;
        }
        g_clear_error(&e);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

PrivateBus::~PrivateBus()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        g_spawn_close_pid(pid_);
    }
    if (!socket_path_.empty())
        unlink(socket_path_.c_str());
    if (lock_fd_ >= 0)
        close(lock_fd_);  // the lock goes with it; the file stays, so that no two ever differ
}
