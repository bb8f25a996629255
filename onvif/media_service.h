// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The media service (version 1): one profile that holds the camera's video source, an H264 encoder
// configuration and the PTZ configuration; the stream address is the configured camera's.
#pragma once

#include "call.h"
#include "config.h"

namespace onvif {

class MediaService {
public:
    explicit MediaService(const Config &config) : config_(config) {}
    bool handle(const CallPtr &call);

private:
    const Config &config_;
};

}  // namespace onvif
