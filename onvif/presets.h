// Presets and the home position, kept in head microsteps in a key file of the state directory,
// written atomically (a new file renamed over the old one), so that a crash leaves either the old
// or the new set and never half of one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace onvif {

struct Pose {
    int32_t pan = 0, tilt = 0;
};

struct Preset {
    std::string token, name;
    Pose pose;
};

class PresetStore {
public:
    enum class Result { ok, unknown_token, name_taken, bad_name, full, not_saved };

    PresetStore(std::string file, size_t max_presets);
    // Reads the file when there is one; false with *error when it exists but cannot be read.
    bool load(std::string *error);

    const std::vector<Preset> &presets() const { return presets_; }
    const Preset *find(const std::string &token) const;
    // Adds a preset (empty token) or replaces the pose of one (its token); an empty name gets one
    // made up. *token receives the preset's token. Saved before it returns ok.
    Result set(const std::string &name, const std::string &token_in, Pose pose, std::string *token);
    Result remove(const std::string &token);
    std::optional<Pose> home() const { return home_; }
    Result set_home(Pose pose);

private:
    bool save();
    std::string file_;
    size_t max_;
    std::vector<Preset> presets_;
    std::optional<Pose> home_;
    unsigned next_token_ = 1;
};

}  // namespace onvif
