// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The front-end's own presets of earlier releases (presets.conf in its state directory: tokens,
// names, poses, and the home position), brought over once to the head service, which is now the
// only store of presets: each pose exactly as it was kept (SavePresetAt, the head is not read), the
// file renamed afterwards so that it is never imported again. A preset of the same name that the
// service has already is kept, and the clash logged.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "head.h"

namespace onvif {

struct OldPreset {
    std::string token, name;
    Pose pose;
};

// Reads presets.conf: its presets in the file's order and its home position when it holds one.
// False with *error when the file cannot be read.
bool read_old_presets(const std::string &file, std::vector<OldPreset> *presets, std::optional<Pose> *home,
                      std::string *error);

// The service's name for an old preset: its own name when the service takes it; otherwise each
// character the service refuses becomes '_', spaces at either end go and it is cut to the longest
// name; "Preset <token>" when nothing is left.
std::string service_name_for(const OldPreset &preset);

class PresetMigration {
public:
    PresetMigration(Head &head, std::string file, std::vector<OldPreset> presets);
    // Brings the presets over when the service is there and no attempt is under way. Once every
    // preset is settled (brought over, kept out by a clash, or refused by the service for good) the
    // file is renamed (presets.conf.migrated); a preset that could not be saved now (the service
    // went away, it could not write) leaves the file in place for the next attempt.
    void attempt();
    bool done() const { return done_; }

private:
    struct Round;
    void finish(Round &round);

    Head &head_;
    std::string file_;
    std::vector<OldPreset> presets_;
    bool running_ = false, done_ = false;
};

}  // namespace onvif
