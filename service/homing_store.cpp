/*
 * Writes the homing results of both axes to a key file and reads them back, with the head's
 * identity stored beside them. save() records that identity and kept() compares it with the
 * present one, while load() reads only the axis groups, so a caller that cares which head the
 * results belong to asks kept() as well. No state changes between calls; each one opens the file
 * afresh.
 */
#include "homing_store.h"

#include <glib.h>
#include <sys/stat.h>
#include <syslog.h>

#include <cstring>

namespace {
const char *const GROUPS[MCPT_NUM_AXES] = {"Pan", "Tilt"};
}  // namespace

std::string HomingStore::head_id() const
{
    // Device 2049 and inode 77 give "2049:77"; without a head file, or when stat fails, the
    // identity is empty.
    struct stat st {};
    if (head_file_.empty() || stat(head_file_.c_str(), &st) != 0)
        return "";
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

bool HomingStore::kept() const
{
    if (path_.empty())
        return true;
    GKeyFile *file = g_key_file_new();
    bool kept = g_key_file_load_from_file(file, path_.c_str(), G_KEY_FILE_NONE, nullptr) != FALSE;
    gchar *head = kept ? g_key_file_get_string(file, "Head", "Id", nullptr) : nullptr;
    // A file without an Id counts as having an empty one, so it matches a head that has no
    // identity.
    kept = kept && (head != nullptr ? head : "") == head_id();
    g_free(head);
    g_key_file_free(file);
    return kept;
}

bool HomingStore::load(mcpt_homing_result out[MCPT_NUM_AXES]) const
{
    // Cleared first, so that every false return leaves both axes not homed.
    for (int axis = 0; axis < MCPT_NUM_AXES; ++axis)
        std::memset(&out[axis], 0, sizeof out[axis]);
    if (path_.empty())
        return false;
    GKeyFile *file = g_key_file_new();
    bool ok = g_key_file_load_from_file(file, path_.c_str(), G_KEY_FILE_NONE, nullptr) != FALSE;
    mcpt_homing_result read[MCPT_NUM_AXES] = {};
    for (int axis = 0; ok && axis < MCPT_NUM_AXES; ++axis) {
        GError *error = nullptr;
        const gboolean homed = g_key_file_get_boolean(file, GROUPS[axis], "Homed", &error);
        // GLib wants an empty error on entry: once one is set, later reads pass nullptr and the
        // first failure stands.
        const guint64 width = g_key_file_get_uint64(file, GROUPS[axis], "SensorWidth", error ? nullptr : &error);
        const guint64 comp = g_key_file_get_uint64(file, GROUPS[axis], "SpeedCompensation", error ? nullptr : &error);
        // Checked before the casts below, which would turn 4294967296 into 0.
        ok = error == nullptr && width <= UINT32_MAX && comp <= UINT32_MAX;
        g_clear_error(&error);
        read[axis].homed = homed ? 1 : 0;
        read[axis].sensor_width = static_cast<uint32_t>(width);
        read[axis].speed_comp = static_cast<uint32_t>(comp);
    }
    g_key_file_free(file);
    if (!ok)
        return false;
    // Copied only once both axes have been read, so a bad Tilt group also discards Pan.
    for (int axis = 0; axis < MCPT_NUM_AXES; ++axis)
        out[axis] = read[axis];
    return true;
}

bool HomingStore::save(const mcpt_homing_result in[MCPT_NUM_AXES]) const
{
    if (path_.empty())
        return true;
    GKeyFile *file = g_key_file_new();
    g_key_file_set_string(file, "Head", "Id", head_id().c_str());
    for (int axis = 0; axis < MCPT_NUM_AXES; ++axis) {
        g_key_file_set_boolean(file, GROUPS[axis], "Homed", in[axis].homed != 0);
        g_key_file_set_uint64(file, GROUPS[axis], "SensorWidth", in[axis].sensor_width);
        g_key_file_set_uint64(file, GROUPS[axis], "SpeedCompensation", in[axis].speed_comp);
    }
    gsize length = 0;
    gchar *text = g_key_file_to_data(file, &length, nullptr);
    g_key_file_free(file);
    // g_file_set_contents writes a temporary file beside it and renames it over the old one.
    GError *error = nullptr;
    const bool ok = g_file_set_contents(path_.c_str(), text, static_cast<gssize>(length), &error) != FALSE;
    if (!ok)
        syslog(LOG_WARNING, "Cannot keep the homing results in %s: %s", path_.c_str(), error->message);
    g_clear_error(&error);
    g_free(text);
    return ok;
}
