// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "preset_migration.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <syslog.h>

#include <memory>
#include <set>

#include "mcpt_client/key_reader.h"
#include "preset_names.h"

namespace onvif {

namespace {
// Reads the presets of an old key file, gives each a name the head service can take, and saves
// them there. An attempt sends its saves without waiting between them, and their replies meet in a
// shared Round that counts what is still out. The last one settled closes the round: the file is
// then set aside, or left in place when a save has to be tried again. running_ keeps rounds from
// overlapping and done_ ends the matter for the life of the object.
const char PRESET_PREFIX[] = "Preset ";
const char MIGRATED_SUFFIX[] = ".migrated";

// file.migrated, or file.migrated.N when an earlier migration left one: nothing is overwritten.
std::string free_migrated_name(const std::string &file)
{
    // With x.migrated and x.migrated.1 both there, the loop stops at x.migrated.2.
    std::string name = file + MIGRATED_SUFFIX;
    for (int n = 1; g_file_test(name.c_str(), G_FILE_TEST_EXISTS); ++n)
        name = file + MIGRATED_SUFFIX + "." + std::to_string(n);
    return name;
}
}  // namespace

bool read_old_presets(const std::string &file, std::vector<OldPreset> *presets, std::optional<Pose> *home,
                      std::string *error)
{
    mcpt_client::KeyReader r;
    if (!r.open(file)) {
        *error = r.error();
        return false;
    }
    GKeyFile *keys = r.keys();
    gsize n = 0;
    gchar **groups = g_key_file_get_groups(keys, &n);
    for (gsize i = 0; i < n; ++i) {
        const std::string group = groups[i];
        // Read with no error asked for: a Pan or Tilt that is missing or not a number comes out as
        // 0.
        const Pose pose{g_key_file_get_integer(keys, groups[i], "Pan", nullptr),
                        g_key_file_get_integer(keys, groups[i], "Tilt", nullptr)};
        if (group == "Home") {
            *home = pose;
        } else if (group.rfind(PRESET_PREFIX, 0) == 0) {
            gchar *name = g_key_file_get_string(keys, groups[i], "Name", nullptr);
            // sizeof counts the closing NUL, hence the - 1: seven characters go, and "Preset 12"
            // leaves the token "12". A preset without a Name gets an empty one, which
            // service_name_for deals with.
            presets->push_back(OldPreset{group.substr(sizeof PRESET_PREFIX - 1), name != nullptr ? name : "", pose});
            g_free(name);
        }
    }
    g_strfreev(groups);
    return true;
}

std::string service_name_for(const OldPreset &preset)
{
    std::string why;
    if (mcpt_preset_name_valid(preset.name, &why))
        return preset.name;
    std::string out;
    const char *p = preset.name.c_str(), *end = p + preset.name.size();
    // Walks characters, not bytes: a two-byte letter gives one '_', while a byte that is not valid
    // UTF-8 gives one '_' by itself and the walk moves on by one. What goes into out is one byte
    // each, so its size is also its length in characters.
    while (p < end && out.size() < MCPT_PRESET_NAME_MAX_CHARS) {
        const gunichar c = g_utf8_get_char_validated(p, end - p);
        const bool whole = c != static_cast<gunichar>(-1) && c != static_cast<gunichar>(-2);
        out += whole && c < 0x80 && mcpt_preset_name_char(static_cast<char>(c)) ? static_cast<char>(c) : '_';
        p = whole ? g_utf8_next_char(p) : p + 1;
    }
    // Trimmed after the cut, so spaces at the front count towards the limit and the result may be
    // shorter than it.
    const size_t first = out.find_first_not_of(' ');
    // The token is cut so that prefix and token together stay within the longest name.
    if (first == std::string::npos)
        return PRESET_PREFIX + preset.token.substr(0, MCPT_PRESET_NAME_MAX_CHARS - (sizeof PRESET_PREFIX - 1));
    return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

// Shared by the callbacks of one attempt, which may outlive attempt() itself.
struct PresetMigration::Round {
    size_t left = 1;  // the attempt itself holds one until every call is out
    size_t brought = 0;
    bool again = false;
};

PresetMigration::PresetMigration(Head &head, std::string file, std::vector<OldPreset> presets)
    : head_(head), file_(std::move(file)), presets_(std::move(presets))
{
}

void PresetMigration::attempt()
{
    if (done_ || running_ || !head_.available())
        return;
    running_ = true;
    auto round = std::make_shared<Round>();
    // A copy from before the loop: saves made below do not show in it, so claimed has to catch two
    // old presets that end up with one name.
    const std::map<std::string, Pose> kept = head_.presets();
    std::set<std::string> claimed;
    for (const OldPreset &p : presets_) {
        const std::string name = service_name_for(p);
        auto there = kept.find(name);
        if (there != kept.end() && there->second == p.pose)
            continue;  // brought over by an attempt that could not finish
        if (there != kept.end()) {
            syslog(LOG_WARNING,
                   "The head service has a preset '%s' already: it is kept, and the ONVIF preset of that name "
                   "(token %s, pan %d, tilt %d) is not brought over",
                   name.c_str(), p.token.c_str(), p.pose.pan, p.pose.tilt);
            continue;
        }
        if (!claimed.insert(name).second) {
            syslog(LOG_WARNING,
                   "Two ONVIF presets would be named '%s': the first is kept, token %s is not brought over",
                   name.c_str(), p.token.c_str());
            continue;
        }
        if (name != p.name)
            syslog(LOG_INFO, "The ONVIF preset '%s' (token %s) is brought over as '%s'", p.name.c_str(),
                   p.token.c_str(), name.c_str());
        // Counted before the call, so that a reply given at once finds its own place. Two saves
        // raise left to 3; two replies and the attempt's own finish bring it to 0.
        ++round->left;
        // The callback holds this, so the object must live until the last reply; round, name and p
        // are copies of its own.
        head_.save_preset_at(name, p.pose, [this, round, name, p](const HeadResult &r) {
            if (r.ok()) {
                ++round->brought;
            } else if (r.error == HeadError::invalid) {
                syslog(LOG_WARNING,
                       "The head service refuses the ONVIF preset '%s' (pan %d, tilt %d): %s; it is not "
                       "brought over",
                       name.c_str(), p.pose.pan, p.pose.tilt, r.message.c_str());
            } else {
                // Only this kind of failure keeps the file for another attempt; a preset refused
                // as invalid would be refused again.
                round->again = true;
                syslog(LOG_WARNING,
                       "The ONVIF preset '%s' could not be brought over now (%s); trying again when the "
                       "head service is back",
                       name.c_str(), r.message.c_str());
            }
            finish(*round);
        });
    }
    // Gives back the attempt's own place. With nothing to save this closes the round at once and
    // the file is set aside.
    finish(*round);
}

void PresetMigration::finish(Round &round)
{
    if (--round.left > 0)
        return;
    running_ = false;
    if (round.again)
        return;
    // Set before the rename, so that a failed rename does not start another attempt in this run.
    // If the file is read again after a restart, presets already saved with the same pose are
    // skipped.
    done_ = true;
    const std::string aside = free_migrated_name(file_);
    if (g_rename(file_.c_str(), aside.c_str()) != 0) {
        syslog(LOG_ERR, "Cannot rename %s to %s: the presets in it may be offered to the head service again",
               file_.c_str(), aside.c_str());
        return;
    }
    syslog(LOG_INFO, "The ONVIF presets are the head service's now (%zu brought over); %s is kept as %s", round.brought,
           file_.c_str(), aside.c_str());
}

}  // namespace onvif
