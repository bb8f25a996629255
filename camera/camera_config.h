// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// mcpt-camera's key file: where it listens, the picture it makes, where the picture comes from, the
// simulated camera's scene and target, and the login. Every key has a default except UsersFile.
#pragma once

#include <string>
#include <vector>

namespace camera {

enum class SourceKind { simulated, v4l2, pipeline };

// One point of the target's path: azimuth (the pan angle) and elevation, in degrees.
struct PathPoint {
    double azimuth = 0, elevation = 0;
};

struct Config {
    // [Server]
    std::string rtsp_listen = "0.0.0.0:8554";  // RtspListen: rtsp://ADDR:PORT/stream
    std::string http_listen = "0.0.0.0:8081";  // HttpListen: /snapshot.jpg and /mjpeg
    std::string local_socket;                  // LocalSocket: the same HTTP on a socket file, no login
    std::string local_socket_group;            // LocalSocketGroup: the group that may connect to it
    // [Video]
    SourceKind source = SourceKind::simulated;  // Source: simulated, v4l2 or pipeline
    std::string device = "/dev/video0";         // Device (v4l2)
    std::string pipeline;                       // Pipeline: a GStreamer source description
    int width = 1280, height = 720, framerate = 15;
    int bitrate_kbps = 2048;           // Bitrate, of the H.264 stream
    std::string profile = "baseline";  // Profile: baseline, main or high
    int jpeg_quality = 80;             // JpegQuality, of the snapshot and the MJPEG stream
    // [Lens]
    double horizontal_fov = 60.0, vertical_fov = 34.0;  // degrees
    // [Simulation]
    double horizon_tilt = 90.0;                           // Horizon: the tilt angle at which the camera looks level
    bool target = false;                                  // Target
    std::vector<PathPoint> target_path{{0, 0}, {90, 0}};  // TargetPath: "az,el;az,el;..."
    double target_speed = 5.0;                            // TargetSpeed, degrees per second along the path
    double target_radius = 2.0;                           // TargetRadius, degrees
    double target_delay = 0.0;                            // TargetDelay: seconds the target waits at the path's start
    // [Security]
    std::string users_file;
    std::string realm = "Pan/tilt head";
};

// Loads the key file; false with a message in *error for an unreadable file or a bad value.
bool load_config(const std::string &path, Config *config, std::string *error);

}  // namespace camera
