// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "sim_service.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "bus_names.h"

namespace {
constexpr auto START_TIMEOUT = std::chrono::seconds(15);
constexpr auto STOP_TIMEOUT = std::chrono::seconds(30);

// A service holds the lock of that bus (see service/private_bus.h): it serves there or is about to.
bool bus_held(const std::string &bus)
{
    int fd = open((bus + ".lock").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = flock(fd, LOCK_SH | LOCK_NB) != 0;
    close(fd);
    return held;
}

// The process has ended: it is gone, or a zombie that its new parent has not reaped yet (a
// service outlives the invocation that started it).
bool ended(pid_t pid)
{
    if (kill(pid, 0) != 0)
        return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t paren = line.rfind(')');
    return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z';
}

// The bus answers and the service owns its name there.
GDBusConnection *serving(const std::string &bus)
{
    if (access(bus.c_str(), F_OK) != 0)
        return nullptr;
    GDBusConnection *c = mcpt_bus_connect("unix:path=" + bus);
    if (c != nullptr && mcpt_bus_service_pid(c) > 0)
        return c;
    if (c != nullptr)
        g_object_unref(c);
    return nullptr;
}

pid_t spawn_detached(std::vector<std::string> args, const std::string &log)
{
    pid_t child = fork();
    if (child != 0)
        return child;
    setsid();
    int in = open("/dev/null", O_RDONLY), out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (in < 0 || out < 0)
        _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}
}  // namespace

std::string mcpt_sim_service_bus(const std::string &state)
{
    return state + ".bus";
}

GDBusConnection *mcpt_bus_connect(const std::string &address)
{
    return g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
}

GDBusConnection *mcpt_sim_service_start(const std::string &state, const std::string &mcptd, const std::string &key_file,
                                        int idle_seconds, std::string *error)
{
    const std::string bus = mcpt_sim_service_bus(state), log = bus + ".log";
    std::vector<std::string> args = {
        mcptd, "--sim", "--private-bus", bus, "--exit-when-idle", std::to_string(idle_seconds)};
    if (!key_file.empty())
        args.insert(args.end(), {"--config", key_file});
    pid_t child = spawn_detached(args, log);
    if (child < 0) {
        *error = std::string("cannot start the head service: ") + std::strerror(errno);
        return nullptr;
    }
    const auto deadline = std::chrono::steady_clock::now() + START_TIMEOUT;
    while (std::chrono::steady_clock::now() < deadline) {
        if (GDBusConnection *c = serving(bus))
            return c;
        // A service that ended at once could not start, unless another one holds the bus (two
        // invocations at the same moment): then that one is waited for.
        int status = 0;
        if (child > 0 && waitpid(child, &status, WNOHANG) == child)
            child = 0;
        if (child == 0 && !bus_held(bus)) {
            *error = "the head service " + mcptd + " ended at start; its messages are in " + log;
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    *error = "the head service did not answer within 15 s; its messages are in " + log;
    return nullptr;
}

pid_t mcpt_bus_service_pid(GDBusConnection *connection)
{
    GVariant *r =
        g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "GetConnectionUnixProcessID", g_variant_new("(s)", MCPT_BUS_NAME),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (r == nullptr)
        return 0;
    guint32 pid = 0;
    g_variant_get(r, "(u)", &pid);
    g_variant_unref(r);
    return static_cast<pid_t>(pid);
}

bool mcpt_sim_service_head_gone(pid_t pid, const std::string &state)
{
    // Each line of maps: address perms offset dev inode path, the path marked " (deleted)" when
    // the file is gone. Only the owner (or root) may read it.
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    if (!maps)
        return false;
    struct stat now {};
    const bool exists = stat(state.c_str(), &now) == 0;
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::string range, perms, offset, dev;
        unsigned long long inode = 0;
        fields >> range >> perms >> offset >> dev >> inode;
        std::string path;
        std::getline(fields >> std::ws, path);
        const std::string deleted = state + " (deleted)";
        if (path == deleted)
            return true;
        if (path == state)
            return !exists || inode != static_cast<unsigned long long>(now.st_ino);
    }
    return false;
}

bool mcpt_sim_service_stop(pid_t pid, const std::string &bus, std::string *error)
{
    if (pid <= 0 || kill(pid, SIGTERM) != 0) {
        *error = "cannot end the head service (process " + std::to_string(pid) + "): " + std::strerror(errno);
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + STOP_TIMEOUT;
    while (std::chrono::steady_clock::now() < deadline) {
        if (ended(pid) && !bus_held(bus))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    *error = "the head service (process " + std::to_string(pid) + ") did not end within 30 s";
    return false;
}
