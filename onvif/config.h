// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The front-end's key file: what the device says about itself, the camera on the head, security,
// discovery and limits. Every key has a default except UsersFile.
#pragma once

#include <string>

#include "wsse.h"

namespace onvif {

struct Config {
    std::string listen = "0.0.0.0:8000";
    // [Device]
    std::string name = "Pan/tilt head", manufacturer = "Wrenfall", model = "PanTilt1", serial_number = "0",
                hardware_id = "PanTilt1", firmware_version = "1.0";
    // [Camera]: the camera's key file (KeyFile, mcpt-camera's) gives the picture, the fields of view
    // and the addresses; without it the keys below say what they are. StreamUri and SnapshotUri
    // name a camera that another program serves, and win over the key file's addresses.
    std::string camera_key_file;                        // empty: none
    double horizontal_fov = 60.0, vertical_fov = 34.0;  // degrees
    std::string stream_uri, snapshot_uri;               // empty: none
    int width = 1920, height = 1080;
    int framerate = 25, bitrate_kbps = 4096;
    std::string h264_profile = "Main";
    // The camera's servers (from its key file): host and port, port 0 for none.
    std::string rtsp_host, http_host;
    int rtsp_port = 0, http_port = 0;
    // [Security]
    std::string users_file;
    SecuritySettings security;
    // [Discovery]
    bool discovery = true, multicast = true, hello = true;
    int discovery_port = 3702;
    // [Limits] (the most presets is the head service's MaxPresets: an old key file's Presets is
    // not read)
    size_t max_body_bytes = 64 * 1024;
    int max_connections = 256;  // open at once (descriptors)
    int max_per_address = 64;   // open at once from one client address
    int max_requests = 64;      // being answered at once
    int request_seconds = 10;   // for a request to arrive whole
};

// Loads the key file; false with a message in *error for an unreadable file or a bad value.
bool load_config(const std::string &path, Config *config, std::string *error);

}  // namespace onvif
