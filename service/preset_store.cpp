// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "preset_store.h"

#include <glib.h>
#include <syslog.h>

#include "state_file.h"

namespace {
// One group; each key a preset's name, its value the pan and the tilt position.
const char GROUP[] = "Presets";
const char KIND[] = "presets";
}  // namespace

// Collects into a local map and moves it into presets_ only when everything has passed. A failure
// sets ok and why and falls through to the one rejection near the end, so the key file and the
// names are freed either way.
bool PresetStore::load(const Check &inside)
{
    presets_.clear();
    if (path_.empty())
        return true;
    const StateFile f = mcpt_read_state_file(path_, KIND);
    if (f.kind == StateFile::missing)
        return true;
    std::string why = f.why;
    std::map<std::string, PresetPositions> read;
    bool ok = f.kind != StateFile::damaged;
    // A file of the older format has no checksum: it must at least begin and end as one did.
    if (ok && f.kind == StateFile::unversioned)
        ok = mcpt_older_format(f.body, {"# Presets of the head service", "[Presets]"}, &why);
    GKeyFile *file = g_key_file_new();
    GError *error = nullptr;
    if (ok && !g_key_file_load_from_data(file, f.body.data(), f.body.size(), G_KEY_FILE_NONE, &error)) {
        ok = false;
        why = error->message;
    }
    g_clear_error(&error);
    if (ok && f.kind == StateFile::unversioned && !g_key_file_has_group(file, GROUP)) {
        ok = false;
        why = "a file of the format before versions without its [Presets] group (cut short?)";
    }
    // A versioned file without the group gives null here and counts as an empty set: write()
    // creates the group only with a first preset, so removing the last one leaves such a file.
    gchar **names = ok ? g_key_file_get_keys(file, GROUP, nullptr, nullptr) : nullptr;
    for (gchar **n = names; ok && n != nullptr && *n != nullptr; ++n) {
        gsize count = 0;
        gint *values = g_key_file_get_integer_list(file, GROUP, *n, &count, nullptr);
        if (values == nullptr || count != MCPT_NUM_AXES)
            why = std::string("preset '") + *n + "' is not two whole numbers";
        else if (!name_valid(*n, &why))
            why = std::string("preset name '") + *n + "': " + why;
        else if (read.size() >= MAX_PRESETS)
            why = "more than " + std::to_string(MAX_PRESETS) + " presets";
        else if (!inside({values[0], values[1]}, &why))
            why = std::string("preset '") + *n + "': " + why;
        else
            read[*n] = {values[0], values[1]};
        // Only the last branch puts the name into the map, so its presence tells whether this
        // preset passed; one failure ends the loop.
        ok = read.count(*n) != 0;
        g_free(values);
    }
    g_strfreev(names);
    g_key_file_free(file);
    if (!ok) {
        mcpt_reject_state_file(path_, "presets", why);
        return false;
    }
    presets_ = std::move(read);
    // A failed rewrite does not fail the load: write() has logged it, and the presets just read
    // stay in use.
    if (f.kind == StateFile::unversioned) {
        std::string error_text;
        if (write(presets_, &error_text))
            syslog(LOG_NOTICE, "The presets in %s (%zu) were written again in format %d", path_.c_str(),
                   presets_.size(), STATE_FILE_VERSION);
    }
    return true;
}

// The pointer goes into presets_ and is good only until the next successful put() or remove(),
// which replaces the map.
const PresetPositions *PresetStore::find(const std::string &name) const
{
    auto it = presets_.find(name);
    return it != presets_.end() ? &it->second : nullptr;
}

bool PresetStore::put(const std::string &name, const PresetPositions &positions, std::string *why)
{
    // The limit holds back new names only; an existing preset can still be overwritten in a full
    // store.
    if (find(name) == nullptr && presets_.size() >= MAX_PRESETS) {
        *why = "at most " + std::to_string(MAX_PRESETS) + " presets are kept";
        return false;
    }
    // The change is made on a copy that becomes the set only after the write, so memory does not
    // run ahead of the file.
    auto next = presets_;
    next[name] = positions;
    if (!write(next, why))
        return false;
    presets_ = std::move(next);
    return true;
}

// An unknown name is no error here: the same set is written again and the result is that of the
// write.
bool PresetStore::remove(const std::string &name, std::string *why)
{
    auto next = presets_;
    next.erase(name);
    if (!write(next, why))
        return false;
    presets_ = std::move(next);
    return true;
}

// Takes the set as an argument because put() and remove() write the new one before it becomes
// presets_.
bool PresetStore::write(const std::map<std::string, PresetPositions> &presets, std::string *why) const
{
    if (path_.empty())
        return true;
    GKeyFile *file = g_key_file_new();
    // GLib adds the '#', which gives the '# Presets of the head service' that load() asks for at
    // the start of an unversioned file.
    g_key_file_set_comment(file, nullptr, nullptr, " Presets of the head service: name=pan;tilt (microsteps)", nullptr);
    for (const auto &p : presets) {
        gint values[MCPT_NUM_AXES] = {p.second[0], p.second[1]};
        g_key_file_set_integer_list(file, GROUP, p.first.c_str(), values, MCPT_NUM_AXES);
    }
    gsize length = 0;
    gchar *text = g_key_file_to_data(file, &length, nullptr);
    g_key_file_free(file);
    std::string error;
    const bool ok = mcpt_write_state_file(path_, KIND, std::string(text, length), &error);
    if (!ok) {
        syslog(LOG_WARNING, "Cannot keep the presets in %s: %s", path_.c_str(), error.c_str());
        *why = "cannot keep the presets: " + error;
    }
    g_free(text);
    return ok;
}
