// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "rig_process.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace mcpt_rig {

// Spawns the rig with pipes on its stdin and stdout, then blocks until it prints a line beginning
// with "ready". Call it only while no rig runs here, since pid_, in_ and out_ are overwritten.
bool RigProcess::start(const std::string &folder, const std::string &ipc_prefix, std::string *error)
{
    const std::vector<std::string> args = {MCPT_RIG_PYTHON, MCPT_RIG,         "--dir",         folder,
                                           "--service",     MCPT_RIG_SERVICE, "--dbus-daemon", MCPT_RIG_DBUS_DAEMON,
                                           "--gdbus",       MCPT_RIG_GDBUS,   "--config",      MCPT_RIG_HEAD_CONF,
                                           "--ipc-prefix",  ipc_prefix};
    // These pointers borrow the strings in args, which must stay unchanged until the spawn; the
    // final null ends the list.
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    gint in = -1, out = -1;
    GPid pid = 0;
    g_autoptr(GError) e = nullptr;
    // Without G_SPAWN_DO_NOT_REAP_CHILD GLib would reap the child itself, and the waitpid in
    // close() could not wait for it.
    if (!g_spawn_async_with_pipes(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, &in,
                                  &out, nullptr, &e)) {
        *error = e->message;
        return false;
    }
    pid_ = pid;
    // Not inherited by the test's other children: the rig must see the end of its stdin.
    fcntl(in, F_SETFD, FD_CLOEXEC);
    fcntl(out, F_SETFD, FD_CLOEXEC);
    in_ = fdopen(in, "w");
    out_ = fdopen(out, "r");
    if (!read_until("ready")) {
        *error = "the rig ended before its service was on the bus (see " + folder + "/mcptd.log)";
        close();
        return false;
    }
    return true;
}

bool RigProcess::read_until(const std::string &last, std::string *line)
{
    char buf[4096];
    while (out_ != nullptr && std::fgets(buf, sizeof buf, out_) != nullptr) {
        std::string l(buf);
        if (!l.empty() && l.back() == '\n')
            l.pop_back();
        if (l.rfind("bus=", 0) == 0)
            address_ = l.substr(4);
        else if (l.rfind("state=", 0) == 0)
            state_ = l.substr(6);
        // A prefix match, so "stopped" also accepts "stopped 0". It comes after the bus= and
        // state= checks, so those values are kept whichever line is awaited.
        if (l.rfind(last, 0) == 0) {
            if (line != nullptr)
                *line = l;
            return true;
        }
    }
    return false;
}

bool RigProcess::command(const char *word, const std::string &last, std::string *line)
{
    if (in_ == nullptr)
        return false;
    std::fprintf(in_, "%s\n", word);
    // The pipe is buffered: unflushed, the word would stay here while read_until waits for its
    // answer.
    std::fflush(in_);
    return read_until(last, line);
}

int RigProcess::stop_service(bool kill)
{
    std::string line;
    if (!command(kill ? "kill" : "stop", "stopped", &line))
        return -1;
    // Skips the eight characters of "stopped ", so "stopped 3" gives 3.
    return std::atoi(line.c_str() + std::string("stopped ").size());
}

bool RigProcess::start_service()
{
    return command("start", "ready");
}

// Closing stdin tells the rig to end, so it must precede the blocking waitpid. Its stdout stays
// open until it has exited, so that it can still print. Cleared fields make a second call
// harmless, as when the destructor follows an explicit close.
void RigProcess::close()
{
    if (in_ != nullptr)
        std::fclose(in_);
    in_ = nullptr;
    if (pid_ != 0) {
        int status = 0;
        waitpid(pid_, &status, 0);
        g_spawn_close_pid(pid_);
    }
    pid_ = 0;
    if (out_ != nullptr)
        std::fclose(out_);
    out_ = nullptr;
}

}  // namespace mcpt_rig
