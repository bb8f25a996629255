// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "homing_store.h"

#include <glib.h>
#include <sys/stat.h>
#include <syslog.h>

#include <cstring>

#include "state_file.h"

namespace {
// Turns the homing results of the axes into key file text and back, with a group for the head's
// identity and one for each axis, found here by axis index. Loading and the check for a known head
// both go through read(), which accepts a file whole or rejects it whole. Both forms of save() end
// in one writer, which read() also uses to bring an unversioned file up to the current format. The
// object holds only the two paths, so each call works from the file as it is then.
const char *const GROUPS[MCPT_NUM_AXES] = {"Pan", "Tilt"};
const char KIND[] = "homing";
}  // namespace

// Device 2049 and inode 131 give "2049:131". With no head file, or one that stat cannot reach, the
// identity is empty.
std::string HomingStore::head_id() const
{
    struct stat st {};
    if (head_file_.empty() || stat(head_file_.c_str(), &st) != 0)
        return "";
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

bool HomingStore::read(Stored *out) const
{
    const StateFile f = mcpt_read_state_file(path_, KIND);
    if (f.kind == StateFile::missing)
        return false;
    // Holds the reason for a refusal; each later check runs only while ok is true, so the first
    // reason is the one logged.
    std::string why = f.why;
    bool ok = f.kind != StateFile::damaged;
    // A file of the older format has no checksum: it must at least begin and end as one did.
    if (ok && f.kind == StateFile::unversioned)
        ok = mcpt_older_format(f.body, {"[Head]"}, &why);
    GKeyFile *file = g_key_file_new();
    GError *error = nullptr;
    if (ok && !g_key_file_load_from_data(file, f.body.data(), f.body.size(), G_KEY_FILE_NONE, &error)) {
        ok = false;
        why = error->message;
    }
    g_clear_error(&error);
    Stored read;
    if (ok) {
        // A missing Id is no error: it reads as empty, the same identity head_id() gives without a
        // head file.
        gchar *head = g_key_file_get_string(file, "Head", "Id", nullptr);
        read.head = head != nullptr ? head : "";
        g_free(head);
    }
    for (int axis = 0; ok && axis < MCPT_NUM_AXES; ++axis) {
        const gboolean homed = g_key_file_get_boolean(file, GROUPS[axis], "Homed", &error);
        // GLib must not be handed an error that is already set, so after a first failure the later
        // reads pass null and that first error is kept.
        const guint64 width = g_key_file_get_uint64(file, GROUPS[axis], "SensorWidth", error ? nullptr : &error);
        const guint64 comp = g_key_file_get_uint64(file, GROUPS[axis], "SpeedCompensation", error ? nullptr : &error);
        // Files of the format before versions did not keep failures.
        const bool failed = g_key_file_get_boolean(file, GROUPS[axis], "Failed", nullptr) != FALSE;
        // The range is checked before the casts below, which would otherwise turn 4294967296 into
        // 0.
        ok = error == nullptr && width <= UINT32_MAX && comp <= UINT32_MAX;
        if (!ok)
            why = std::string(GROUPS[axis]) + ": " + (error != nullptr ? error->message : "a value beyond 32 bits");
        g_clear_error(&error);
        read.results[axis].homed = homed ? 1 : 0;
        read.results[axis].sensor_width = static_cast<uint32_t>(width);
        read.results[axis].speed_comp = static_cast<uint32_t>(comp);
        read.failed[axis] = failed;
    }
    g_key_file_free(file);
    if (!ok) {
        mcpt_reject_state_file(path_, "homing results", why);
        return false;
    }
    if (f.kind == StateFile::unversioned) {
        // Passes on the identity read from the file, not head_id(): rewriting another head's file
        // must not make it look like this head's. If the write fails, the results just read are
        // still returned.
        if (save(read.results, read.failed, read.head))
            syslog(LOG_NOTICE, "The homing results in %s were written again in format %d", path_.c_str(),
                   STATE_FILE_VERSION);
    }
    *out = read;
    return true;
}

bool HomingStore::kept() const
{
    // Without a path there is no record to judge by, so the head is not reported as new.
    if (path_.empty())
        return true;
    Stored stored;
    return read(&stored) && stored.head == head_id();
}

bool HomingStore::load(mcpt_homing_result out[MCPT_NUM_AXES], bool failed[MCPT_NUM_AXES]) const
{
    Stored stored;
    // The stored identity is not compared here; only kept() does that.
    const bool ok = !path_.empty() && read(&stored);
    for (int axis = 0; axis < MCPT_NUM_AXES; ++axis) {
        out[axis] = ok ? stored.results[axis] : mcpt_homing_result{};
        if (failed != nullptr)
            failed[axis] = ok && stored.failed[axis];
    }
    return ok;
}

// Stamps the file with the identity the head has now, so kept() then holds until the head file is
// replaced.
bool HomingStore::save(const mcpt_homing_result in[MCPT_NUM_AXES], const bool failed[MCPT_NUM_AXES]) const
{
    return save(in, failed, head_id());
}

bool HomingStore::save(const mcpt_homing_result in[MCPT_NUM_AXES], const bool failed[MCPT_NUM_AXES],
                       const std::string &head) const
{
    // Keeping nothing was asked for, so this counts as success.
    if (path_.empty())
        return true;
    GKeyFile *file = g_key_file_new();
    g_key_file_set_string(file, "Head", "Id", head.c_str());
    for (int axis = 0; axis < MCPT_NUM_AXES; ++axis) {
        g_key_file_set_boolean(file, GROUPS[axis], "Homed", in[axis].homed != 0);
        g_key_file_set_uint64(file, GROUPS[axis], "SensorWidth", in[axis].sensor_width);
        g_key_file_set_uint64(file, GROUPS[axis], "SpeedCompensation", in[axis].speed_comp);
        g_key_file_set_boolean(file, GROUPS[axis], "Failed", failed[axis]);
    }
    gsize length = 0;
    gchar *text = g_key_file_to_data(file, &length, nullptr);
    g_key_file_free(file);
    std::string error;
    const bool ok = mcpt_write_state_file(path_, KIND, std::string(text, length), &error);
    if (!ok)
        syslog(LOG_WARNING, "Cannot keep the homing results in %s: %s", path_.c_str(), error.c_str());
    g_free(text);
    return ok;
}
