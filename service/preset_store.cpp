/*
 * Keeps the presets in a map backed by one key file. Loading fills a fresh map and takes it over
 * only if every entry passes. A change is made on a copy, written out, and taken over only after
 * the write succeeded, so a failed write leaves memory as it was. With an empty path, reading and
 * writing are skipped and count as successes.
 */
#include "preset_store.h"

#include <glib.h>
#include <syslog.h>

namespace {
// One group; each key a preset's name, its value the pan and the tilt position.
const char GROUP[] = "Presets";
}  // namespace

bool PresetStore::load()
{
    // Cleared first, so that every failure below leaves an empty set.
    presets_.clear();
    if (path_.empty())
        return true;
    GKeyFile *file = g_key_file_new();
    GError *error = nullptr;
    if (!g_key_file_load_from_file(file, path_.c_str(), G_KEY_FILE_NONE, &error)) {
        const bool missing = g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT);
        if (!missing)
            syslog(LOG_WARNING, "Cannot read the presets in %s: %s", path_.c_str(), error->message);
        g_clear_error(&error);
        g_key_file_free(file);
        return missing;
    }
    std::map<std::string, PresetPositions> read;
    // Null when the file has no such group, as after the last preset was removed; the loop then
    // does nothing and the set is empty.
    gchar **names = g_key_file_get_keys(file, GROUP, nullptr, nullptr);
    bool ok = true;
    for (gchar **n = names; ok && n != nullptr && *n != nullptr; ++n) {
        gsize count = 0;
        gint *values = g_key_file_get_integer_list(file, GROUP, *n, &count, nullptr);
        std::string why;
        // One bad entry rejects the whole file: "door=100" has a count of 1, so no tilt, and
        // fails. The size is tested before the insert, so exactly MAX_PRESETS entries still pass.
        ok = values != nullptr && count == MCPT_NUM_AXES && name_valid(*n, &why) && read.size() < MAX_PRESETS;
        if (ok)
            read[*n] = {values[0], values[1]};
        g_free(values);
    }
    g_strfreev(names);
    g_key_file_free(file);
    if (!ok) {
        syslog(LOG_WARNING, "The presets in %s are damaged; none are offered", path_.c_str());
        return false;
    }
    presets_ = std::move(read);
    return true;
}

// The pointer leads into the map and holds only until the next load, put or remove.
const PresetPositions *PresetStore::find(const std::string &name) const
{
    auto it = presets_.find(name);
    return it != presets_.end() ? &it->second : nullptr;
}

bool PresetStore::put(const std::string &name, const PresetPositions &positions, std::string *why)
{
    // The limit is for new names only; an existing preset can be overwritten in a full set.
    if (find(name) == nullptr && presets_.size() >= MAX_PRESETS) {
        *why = "at most " + std::to_string(MAX_PRESETS) + " presets are kept";
        return false;
    }
    auto next = presets_;
    next[name] = positions;
    if (!write(next, why))
        return false;
    presets_ = std::move(next);
    return true;
}

bool PresetStore::remove(const std::string &name, std::string *why)
{
    auto next = presets_;
    // An unknown name erases nothing, and the unchanged set is written again.
    next.erase(name);
    if (!write(next, why))
        return false;
    presets_ = std::move(next);
    return true;
}

bool PresetStore::write(const std::map<std::string, PresetPositions> &presets, std::string *why) const
{
    if (path_.empty())
        return true;
    // Built from nothing each time, so comments or groups added to the file by hand do not survive
    // a change.
    GKeyFile *file = g_key_file_new();
    g_key_file_set_comment(file, nullptr, nullptr, " Presets of the head service: name=pan;tilt (microsteps)", nullptr);
    for (const auto &p : presets) {
        gint values[MCPT_NUM_AXES] = {p.second[0], p.second[1]};
        g_key_file_set_integer_list(file, GROUP, p.first.c_str(), values, MCPT_NUM_AXES);
    }
    gsize length = 0;
    gchar *text = g_key_file_to_data(file, &length, nullptr);
    g_key_file_free(file);
    // g_file_set_contents writes a temporary file beside it, syncs it and renames it over the old one.
    GError *error = nullptr;
    // The directory has to exist already, as this call does not create it.
    const bool ok = g_file_set_contents(path_.c_str(), text, static_cast<gssize>(length), &error) != FALSE;
    if (!ok) {
        syslog(LOG_WARNING, "Cannot keep the presets in %s: %s", path_.c_str(), error->message);
        *why = std::string("cannot keep the presets: ") + error->message;
    }
    g_clear_error(&error);
    g_free(text);
    return ok;
}
