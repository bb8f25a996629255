// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "head_lock.h"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "mcpt_driver.h"

namespace {
// Tells which process has the head, using a non-blocking flock on the device node and a key file
// that names the owner's pid and bus address. The lock decides who may drive; the file only says
// whom to talk to. Since the file can outlive its writer, the search for an owner accepts an entry
// only while its pid is alive, and polls because the address may be published later than the pid.
constexpr const char *GROUP = "Owner";

bool alive(pid_t pid)
{
    // Signal 0 delivers nothing and only tests for the process; EPERM means that it exists but
    // belongs to another user. Zero and negative numbers are excluded because kill() takes them as
    // process groups.
    return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

// The node's name without its folder: "pantilt".
std::string head_name()
{
    const char *slash = std::strrchr(MCPT_DEVICE_PATH, '/');
    return slash != nullptr ? slash + 1 : MCPT_DEVICE_PATH;
}
}  // namespace

std::string mcpt_owner_file(const std::string &sim_state)
{
    if (!sim_state.empty())
        return sim_state + ".owner";
    const char *dir = std::getenv("MCPT_RUNTIME_DIR");
    return std::string(dir != nullptr && *dir != '\0' ? dir : "/run/mcptd") + "/" + head_name() + ".owner";
}

bool mcpt_read_owner(const std::string &path, mcpt_owner *out)
{
    GKeyFile *file = g_key_file_new();
    bool ok = g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, nullptr) != FALSE;
    GError *error = nullptr;
    const gint64 pid = ok ? g_key_file_get_int64(file, GROUP, "Pid", &error) : 0;
    gchar *address = ok ? g_key_file_get_string(file, GROUP, "Address", nullptr) : nullptr;
    // A missing or non-numeric Pid sets error. The upper bound keeps the cast below from wrapping:
    // 4294967297 would turn into pid 1.
    ok = ok && error == nullptr && pid > 0 && pid <= INT32_MAX;
    if (ok) {
        out->pid = static_cast<pid_t>(pid);
        // A missing Address is no failure; it reads as empty, which mcpt_find_owner takes as not
        // published yet.
        out->address = address != nullptr ? address : "";
    }
    g_clear_error(&error);
    g_free(address);
    g_key_file_free(file);
    return ok;
}

bool mcpt_write_owner(const std::string &path, const mcpt_owner &owner, std::string *error)
{
    GKeyFile *file = g_key_file_new();
    g_key_file_set_comment(file, nullptr, nullptr,
                           " The head service that owns this head (it holds the flock on the head's node)", nullptr);
    g_key_file_set_int64(file, GROUP, "Pid", owner.pid);
    g_key_file_set_string(file, GROUP, "Address", owner.address.c_str());
    gsize length = 0;
    gchar *text = g_key_file_to_data(file, &length, nullptr);
    g_key_file_free(file);
    // g_file_set_contents writes a temporary file and renames it over the old one; its mode
    // follows the umask, so the file is opened up to everyone's reading afterwards.
    GError *e = nullptr;
    const bool ok = g_file_set_contents(path.c_str(), text, static_cast<gssize>(length), &e) != FALSE &&
                    g_chmod(path.c_str(), 0644) == 0;
    g_free(text);
    // e is null when the contents were written and only g_chmod failed; errno then has the cause.
    if (!ok)
        *error = e != nullptr ? e->message : std::string(std::strerror(errno));
    g_clear_error(&e);
    return ok;
}

mcpt_lock_state mcpt_head_lock::take(bool exclusive)
{
    // A flock belongs to the open file, not to the process, so a lock still held here would
    // conflict with the new descriptor and be reported as another holder's.
    release();
    fd_ = open(MCPT_DEVICE_PATH, O_RDWR | O_CLOEXEC);
    if (fd_ < 0) {
        error_ = std::string(MCPT_DEVICE_PATH) + ": " + std::strerror(errno);
        return mcpt_lock_state::unknown;
    }
    if (flock(fd_, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0)
        return mcpt_lock_state::taken;
    // Shared holders only, when a shared lock of another open still goes through.
    const bool shared = exclusive && flock(fd_, LOCK_SH | LOCK_NB) == 0;
    // The probe above may have obtained a shared lock; closing the descriptor gives it back, so a
    // failed take() leaves nothing held.
    release();
    return shared ? mcpt_lock_state::held_shared : mcpt_lock_state::held;
}

void mcpt_head_lock::release()
{
    if (fd_ >= 0)
        close(fd_);
    // Makes a repeated release harmless, such as the destructor's after an explicit one.
    fd_ = -1;
}

bool mcpt_find_owner(const std::string &owner_file, int wait_ms, mcpt_owner *out)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
        mcpt_owner o;
        const bool found = mcpt_read_owner(owner_file, &o) && alive(o.pid);
        // Copied even without an address, so that the caller has the pid if time runs out.
        if (found)
            *out = o;
        // The deadline is tested after the read, so a wait_ms of 0 still looks at the file once.
        if ((found && !o.address.empty()) || std::chrono::steady_clock::now() >= deadline)
            return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
