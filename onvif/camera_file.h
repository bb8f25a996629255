// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The camera on the head as mcpt-camera serves it: the front-end reads the camera's own key file
// ([Camera] KeyFile) for its addresses and its real picture, so that GetStreamUri and
// GetSnapshotUri name what the camera serves and the media configuration says what it sends.
// The defaults are mcpt-camera's (docs/camera.md).
#pragma once

#include <string>

namespace onvif {

struct CameraFile {
    std::string rtsp_host = "0.0.0.0", http_host = "0.0.0.0";
    int rtsp_port = 8554, http_port = 8081;
    int width = 1280, height = 720, framerate = 15, bitrate_kbps = 2048;
    std::string profile = "Baseline";  // as ONVIF names it: Baseline, Main, High
    double horizontal_fov = 60.0, vertical_fov = 34.0;
};

// Reads the camera's key file; false with "PATH: why" in *error.
bool load_camera_file(const std::string &path, CameraFile *camera, std::string *error);

// The address of a camera's server for a client that reached this front-end at `base_url`
// ("http://HOST:PORT"): the server's own host, or the client's HOST when the server listens on
// every address.
std::string camera_url(const char *scheme, const std::string &server_host, int port, const std::string &base_url,
                       const char *path);

}  // namespace onvif
