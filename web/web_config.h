// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The front-end's key file: where it listens, where the page's files are, and the login.
#pragma once

#include <string>

namespace web {

struct Config {
    std::string listen = "0.0.0.0:8080";  // [Server] Listen
    std::string page_dir;                 // [Server] PageDir (default: next to the program, page_location.h)
    std::string users_file;               // [Security] UsersFile, required
    std::string realm = "Pan/tilt head";  // [Security] Realm, the login's name in the browser
    std::string camera_socket;            // [Camera] LocalSocket: mcpt-camera's socket file (the picture)
    int connections = 256;                // [Limits] Connections: open at once
    int request_seconds = 10;             // [Limits] RequestSeconds: for a request to arrive whole
};

// Loads the key file; false with a message in *error for an unreadable file or a missing key.
bool load_config(const std::string &path, Config *config, std::string *error);

}  // namespace web
