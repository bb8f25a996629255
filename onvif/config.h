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
    // [Camera]
    double horizontal_fov = 60.0, vertical_fov = 34.0;  // degrees
    std::string stream_uri;                             // empty: none
    int width = 1920, height = 1080;
    // [Security]
    std::string users_file;
    SecuritySettings security;
    // [Discovery]
    bool discovery = true, multicast = true, hello = true;
    int discovery_port = 3702;
    // [Limits] (the most presets is the head service's MaxPresets: an old key file's Presets is
    // not read)
    size_t max_body_bytes = 64 * 1024;
    int max_connections = 64;
};

// Loads the key file; false with a message in *error for an unreadable file or a bad value.
bool load_config(const std::string &path, Config *config, std::string *error);

}  // namespace onvif
