// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Named presets (both axes' positions), kept in the service's state directory across runs: one small
// key file, replaced atomically on every change (a new file beside it, renamed over the old one), so
// that a crash leaves the old set or the new one.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "mcpt.h"
#include "preset_names.h"

using PresetPositions = std::array<int32_t, MCPT_NUM_AXES>;

class PresetStore {
public:
    static constexpr size_t NAME_MAX_CHARS = MCPT_PRESET_NAME_MAX_CHARS;
    static constexpr size_t MAX_PRESETS = MCPT_MAX_PRESETS;

    // path: the file; empty: presets live only as long as the service.
    explicit PresetStore(std::string path = "") : path_(std::move(path)) {}
    const std::string &path() const { return path_; }

    // mcpt_preset_name_valid: 1..NAME_MAX_CHARS of letters, digits, space, '-', '_' and '.',
    // without a space at either end.
    static bool name_valid(const std::string &name, std::string *why) { return mcpt_preset_name_valid(name, why); }

    // Whether a preset's positions lie inside the axes' travel; false and *why otherwise.
    using Check = std::function<bool(const PresetPositions &positions, std::string *why)>;
    // Reads the file; a missing file is an empty set. A file whose version, checksum, names or
    // positions (by `inside`) fail is refused whole: kept aside (PATH.rejected), logged, and the
    // set empty (false then). A file of the format before versions is taken once when it passes
    // the same checks, and written again in the current format.
    bool load(const Check &inside);
    const std::map<std::string, PresetPositions> &all() const { return presets_; }
    const PresetPositions *find(const std::string &name) const;
    // Changes the set and writes the file; false (and the set unchanged) when it cannot be written.
    bool put(const std::string &name, const PresetPositions &positions, std::string *why);
    bool remove(const std::string &name, std::string *why);

private:
    bool write(const std::map<std::string, PresetPositions> &presets, std::string *why) const;
    std::string path_;
    std::map<std::string, PresetPositions> presets_;
};
