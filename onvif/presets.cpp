/*
 * Holds a bounded list of presets and an optional home position in memory, mirrored in a GLib key
 * file. Every change is made in memory first, then save() rewrites the whole file from it; when
 * that fails the change is undone, so a caller that gets not_saved still sees the earlier state.
 * Tokens are decimal numbers handed out from next_token_, which load() moves past those it finds
 * in the file, so load() belongs before the first change.
 */
#include "presets.h"

#include <glib.h>

#include <algorithm>

namespace onvif {

namespace {
const char HOME_GROUP[] = "Home";
const char PRESET_PREFIX[] = "Preset ";
constexpr size_t MAX_NAME = 64;

// An empty name passes, because set() takes it as "none given". The limit counts bytes, not
// characters. The cast to unsigned keeps UTF-8 bytes from 0x80 up from comparing as negative and
// being refused as control characters.
bool valid_name(const std::string &name)
{
    if (name.size() > MAX_NAME || !g_utf8_validate(name.c_str(), static_cast<gssize>(name.size()), nullptr))
        return false;
    return std::none_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}
}  // namespace

PresetStore::PresetStore(std::string file, size_t max_presets) : file_(std::move(file)), max_(max_presets) {}

bool PresetStore::load(std::string *error)
{
    // No file means a store that has nothing yet: true, with *error left alone.
    if (!g_file_test(file_.c_str(), G_FILE_TEST_EXISTS))
        return true;
    GKeyFile *keys = g_key_file_new();
    GError *e = nullptr;
    if (!g_key_file_load_from_file(keys, file_.c_str(), G_KEY_FILE_NONE, &e)) {
        *error = file_ + ": " + e->message;
        g_error_free(e);
        g_key_file_free(keys);
        return false;
    }
    gsize n = 0;
    gchar **groups = g_key_file_get_groups(keys, &n);
    for (gsize i = 0; i < n; ++i) {
        std::string group = groups[i];
        // The lookups pass no error pointer, so a missing or malformed number reads as 0.
        Pose pose{g_key_file_get_integer(keys, groups[i], "Pan", nullptr),
                  g_key_file_get_integer(keys, groups[i], "Tilt", nullptr)};
        if (group == HOME_GROUP) {
            home_ = pose;
        } else if (group.rfind(PRESET_PREFIX, 0) == 0 && presets_.size() < max_) {
            gchar *name = g_key_file_get_string(keys, groups[i], "Name", nullptr);
            // sizeof counts the closing NUL, hence the - 1: the prefix is 7 characters and "Preset
            // 12" gives the token "12".
            Preset p{group.substr(sizeof PRESET_PREFIX - 1), name != nullptr ? name : "", pose};
            g_free(name);
            unsigned number = static_cast<unsigned>(g_ascii_strtoull(p.token.c_str(), nullptr, 10));
            // With the tokens 3 and 7 in the file, next_token_ ends at 8, whatever order the
            // groups come in.
            next_token_ = std::max(next_token_, number + 1);
            presets_.push_back(p);
        }
    }
    g_strfreev(groups);
    g_key_file_free(keys);
    return true;
}

const Preset *PresetStore::find(const std::string &token) const
{
    for (const Preset &p : presets_)
        if (p.token == token)
            return &p;
    return nullptr;
}

PresetStore::Result PresetStore::set(const std::string &name_in, const std::string &token_in, Pose pose, std::string *token)
{
    if (!valid_name(name_in))
        return Result::bad_name;
    // Kept for the way back when save() fails; the token counter goes back with the list.
    std::vector<Preset> before = presets_;
    unsigned next_before = next_token_;
    Preset *target = nullptr;
    if (!token_in.empty()) {
        for (Preset &p : presets_)
            if (p.token == token_in)
                target = &p;
        if (target == nullptr)
            return Result::unknown_token;
    }
    // Leaving out the target lets a preset be saved again under the name it has.
    for (const Preset &p : presets_)
        if (!name_in.empty() && p.name == name_in && &p != target)
            return Result::name_taken;
    if (target == nullptr) {
        if (presets_.size() >= max_)
            return Result::full;
        // target is taken after push_back, which may move the elements and would leave an earlier
        // pointer dangling.
        presets_.push_back(Preset{std::to_string(next_token_++), name_in, pose});
        target = &presets_.back();
        if (target->name.empty())
            target->name = "Preset " + target->token;
    } else {
        target->pose = pose;
        if (!name_in.empty())
            target->name = name_in;
    }
    *token = target->token;
    if (!save()) {
        presets_ = before;
        next_token_ = next_before;
        return Result::not_saved;
    }
    return Result::ok;
}

PresetStore::Result PresetStore::remove(const std::string &token)
{
    auto it = std::find_if(presets_.begin(), presets_.end(), [&](const Preset &p) { return p.token == token; });
    if (it == presets_.end())
        return Result::unknown_token;
    // erase() invalidates the iterator, so the preset and its index are kept to put it back in the
    // same place.
    Preset gone = *it;
    size_t at = static_cast<size_t>(it - presets_.begin());
    presets_.erase(it);
    if (!save()) {
        presets_.insert(presets_.begin() + static_cast<std::ptrdiff_t>(at), gone);
        return Result::not_saved;
    }
    return Result::ok;
}

PresetStore::Result PresetStore::set_home(Pose pose)
{
    std::optional<Pose> before = home_;
    home_ = pose;
    if (!save()) {
        home_ = before;
        return Result::not_saved;
    }
    return Result::ok;
}

bool PresetStore::save()
{
    GKeyFile *keys = g_key_file_new();
    // Without a home position the group is left out, so that load() finds none rather than a home
    // at 0, 0.
    if (home_) {
        g_key_file_set_integer(keys, HOME_GROUP, "Pan", home_->pan);
        g_key_file_set_integer(keys, HOME_GROUP, "Tilt", home_->tilt);
    }
    for (const Preset &p : presets_) {
        std::string group = PRESET_PREFIX + p.token;
        g_key_file_set_string(keys, group.c_str(), "Name", p.name.c_str());
        g_key_file_set_integer(keys, group.c_str(), "Pan", p.pose.pan);
        g_key_file_set_integer(keys, group.c_str(), "Tilt", p.pose.tilt);
    }
    gsize length = 0;
    gchar *text = g_key_file_to_data(keys, &length, nullptr);
    g_key_file_free(keys);
    // CONSISTENT: written to a temporary file, synced and renamed over the old one.
    bool ok = g_file_set_contents_full(file_.c_str(), text, static_cast<gssize>(length),
                                       static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT |
                                                                          G_FILE_SET_CONTENTS_DURABLE),
                                       0600, nullptr) != FALSE;
    g_free(text);
    return ok;
}

}  // namespace onvif
