// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "service_process.h"

#include "bus_names.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {
// Runs a throwaway message bus and the service under test as child processes, and takes both down
// again. start() makes a scratch folder, writes the bus configuration there, spawns the daemon,
// waits for its socket, then spawns the service and polls the bus until the service's name has an
// owner. The paths and the IPC prefix that start() sets are what spawn(), service_log() and stop()
// work from. A failed start() leaves what it had made in place until stop() runs, from the caller
// or the destructor.
const char BENCH_CALLERS_GROUP[] = "root";

// Tests the condition before the clock, so it is tried at least once and returns without sleeping
// when already met. The timeout bounds the polling only: a done() that blocks can run past it.
bool wait_until(bool (*done)(const void *), const void *arg, int timeout_ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done(arg)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A call that fails, or gets no reply within 5 s, counts as no owner, so the poll in start() tries
// again.
bool owned(GDBusConnection *c)
{
    GVariant *r = g_dbus_connection_call_sync(
        c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", MCPT_BUS_NAME), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    gboolean has = FALSE;
    if (r != nullptr) {
        g_variant_get(r, "(b)", &has);
        g_variant_unref(r);
    }
    return has != FALSE;
}

// The session bus's limits (50,000 replies outstanding per connection), on a bus that lets any
// user of the machine connect: the benchmark's outsider flood runs as another user.
std::string bus_config(const std::string &address)
{
    std::string limits;
    for (const char *l :
         {"max_incoming_bytes\">1000000000", "max_outgoing_bytes\">1000000000", "max_message_size\">1000000000",
          "max_completed_connections\">100000", "max_connections_per_user\">100000",
          "max_match_rules_per_connection\">50000", "max_replies_per_connection\">50000"})
        limits += std::string("  <limit name=\"") + l + "</limit>\n";
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>" +
           address +
           "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow user=\"*\"/>\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n" +
           limits + "</busconfig>\n";
}

void end(pid_t &pid)
{
    // -1 stands for no child: never started, already ended, or a failed fork. Passing it to kill()
    // would signal every process this user may signal, and 0 the whole process group.
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 3000 && waitpid(pid, nullptr, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
}
}  // namespace

pid_t ServiceProcess::spawn(const char *program, const char *const *argv, const char *log, bool service)
{
    const std::string log_path = dir_ + "/" + log;
    const pid_t pid = fork();
    // The parent returns here with the child's pid, or -1 when fork() fails. Everything below runs
    // in the child, so the environment changes never reach the benchmark itself.
    if (pid != 0)
        return pid;
    const int fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
    }
    // The bench's own head settings are not the service's.
    unsetenv("LD_PRELOAD");
    unsetenv("MCPT_SIM_CONFIG");
    if (service) {
        // Who counts as an outsider: any user not in root's group (root itself is a member).
        setenv("MCPT_CALLERS_GROUP", BENCH_CALLERS_GROUP, 1);
        setenv("LD_PRELOAD", MCPT_BENCH_SIM_SHIM, 1);
        setenv("MCPT_SIM_STATE", state_.c_str(), 1);
        setenv("MCPT_SIM_CLOCK", "real", 1);
        setenv("MCPT_SIM_IPC_PREFIX", ipc_prefix_.c_str(), 1);
    }
    execv(program, const_cast<char *const *>(argv));
    std::perror(program);
    // _exit() and not exit(): the child holds copies of the parent's stdio buffers and exit
    // handlers, which must not run a second time here.
    _exit(127);
}

bool ServiceProcess::start(std::string *error)
{
    char tmpl[] = "/tmp/mcpt_service_bench_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        *error = "no scratch folder";
        return false;
    }
    dir_ = tmpl;
    state_ = dir_ + "/head.state";
    ipc_prefix_ = "mcpt_service_bench_" + std::to_string(getpid()) + "_";
    const std::string socket = dir_ + "/bus";
    address_ = "unix:path=" + socket;
    const std::string config = dir_ + "/bus.conf";
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before the daemon reads it.
    std::ofstream(config) << bus_config(address_);
    // The outsider (another user) must reach the socket inside the scratch folder.
    chmod(dir_.c_str(), 0711);
    const std::string config_arg = "--config-file=" + config;
    // --nofork keeps the daemon in the process that spawn() started, so bus_ is the pid that
    // stop() has to signal and reap.
    const char *bus_argv[] = {MCPT_BENCH_DBUS_DAEMON, config_arg.c_str(), "--nofork", "--nopidfile", nullptr};
    bus_ = spawn(MCPT_BENCH_DBUS_DAEMON, bus_argv, "bus.log", false);
    if (!wait_until([](const void *p) { return access(static_cast<const char *>(p), F_OK) == 0; }, socket.c_str(),
                    20000)) {
        *error = "the message bus did not start";
        return false;
    }
    const char *service_argv[] = {MCPT_BENCH_SERVICE,  "--sim", "--address", address_.c_str(), "--config",
                                  MCPT_BENCH_KEY_FILE, nullptr};
    service_ = spawn(MCPT_BENCH_SERVICE, service_argv, "service.log", true);
    GDBusConnection *c = connect(error);
    if (c == nullptr)
        return false;
    const bool serving = wait_until(
        [](const void *p) { return owned(static_cast<GDBusConnection *>(const_cast<void *>(p))); }, c, 30000);
    g_object_unref(c);
    if (!serving)
        *error = "the service did not take its name: " + service_log();
    return serving;
}

GDBusConnection *connect_bus(const std::string &address, std::string *error)
{
    GError *e = nullptr;
    // The message-bus flag makes GLib send the Hello call that the daemon requires before it
    // routes anything else.
    GDBusConnection *c = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &e);
    if (c == nullptr) {
        *error = e->message;
        g_clear_error(&e);
    }
    return c;
}

std::string ServiceProcess::service_log() const
{
    std::ifstream in(dir_ + "/service.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void ServiceProcess::stop()
{
    // The service goes first, so its bus is still there while it shuts down.
    end(service_);
    end(bus_);
    // Empty when start() made no folder or stop() has already run, so the destructor can follow an
    // explicit stop().
    if (dir_.empty())
        return;
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    for (const char *n : {"wrenfall_pan_shmem", "wrenfall_tilt_shmem"})
        std::remove(("/dev/shm/" + ipc_prefix_ + n).c_str());
    // glibc on Linux keeps a named semaphore as a file with "sem." before its name: with pid 4321
    // the first is /dev/shm/sem.mcpt_service_bench_4321_wrenfall_pan_lock.
    for (const char *n : {"wrenfall_pan_lock", "wrenfall_tilt_lock"})
        std::remove(("/dev/shm/sem." + ipc_prefix_ + n).c_str());
    dir_.clear();
}
