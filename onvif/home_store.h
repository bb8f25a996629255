// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// ONVIF's home position (SetHomePosition / GotoHomePosition), a pose in head microsteps kept in a
// key file of the state directory, written atomically (a new file renamed over the old one), so
// that a crash leaves the old pose or the new one. The presets are the head service's.
#pragma once

#include <optional>
#include <string>

#include "head.h"

namespace onvif {

class HomeStore {
public:
    explicit HomeStore(std::string file) : file_(std::move(file)) {}
    // Reads the file when there is one; false with *error when it exists but cannot be read.
    bool load(std::string *error);
    std::optional<Pose> home() const { return home_; }
    // False (and the pose unchanged) when it cannot be written.
    bool set_home(Pose pose);

private:
    std::string file_;
    std::optional<Pose> home_;
};

}  // namespace onvif
