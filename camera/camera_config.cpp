// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "camera_config.h"

#include <glib.h>

#include <cmath>
#include <cstdlib>

#include "mcpt_client/key_reader.h"

namespace camera {

namespace {

// "az,el;az,el;...": at least two points, each angle a number.
bool parse_path(const std::string &text, std::vector<PathPoint> *path)
{
    // Points are gathered in a local vector, so a bad text leaves *path as it was.
    std::vector<PathPoint> points;
    gchar **parts = g_strsplit(text.c_str(), ";", -1);
    bool ok = true;
    for (gchar **p = parts; *p != nullptr && ok; ++p) {
        gchar *point = g_strstrip(*p);
        // Empty pieces are skipped, so a trailing ';' is harmless: "10,0;20,5;" holds two points.
        if (*point == '\0')
            continue;
        char *end = nullptr;
        PathPoint pp;
        // The g_ascii variant expects a '.' as decimal point in every locale, which matters
        // because the comma separates the two angles.
        pp.azimuth = g_ascii_strtod(point, &end);
        // Requires that a number was read and that the comma follows it directly, so "10 ,5" is
        // refused.
        ok = end != point && *end == ',';
        if (ok) {
            const char *second = end + 1;
            pp.elevation = g_ascii_strtod(second, &end);
            while (*end == ' ')
                ++end;
            // Nothing may follow the second number, so "1,2,3" fails. The elevation is limited to
            // 90 degrees either way, while the azimuth need only be finite and may exceed a full
            // turn.
            ok = end != second && *end == '\0' && std::isfinite(pp.azimuth) && std::isfinite(pp.elevation) &&
                 std::fabs(pp.elevation) <= 90.0;
        }
        points.push_back(pp);
    }
    g_strfreev(parts);
    // Counts the points kept, not the pieces, so "10,0;;" is refused.
    if (!ok || points.size() < 2)
        return false;
    *path = points;
    return true;
}
}  // namespace

// Reads the keys through one KeyReader and records bad values on it, so the result is decided once
// at the end. *c is reset as soon as the file opens, before its values are checked, so a caller
// should use it only when true is returned.
bool load_config(const std::string &path, Config *c, std::string *error)
{
    mcpt_client::KeyReader r;
    if (!r.open(path)) {
        *error = r.error();
        return false;
    }
    *c = Config{};
    r.string("Server", "RtspListen", &c->rtsp_listen);
    r.string("Server", "HttpListen", &c->http_listen);
    r.string("Server", "LocalSocket", &c->local_socket);
    r.string("Server", "LocalSocketGroup", &c->local_socket_group);
    // Read as text first, then mapped to the enum; the comparison is exact, including case.
    std::string source = "simulated";
    r.string("Video", "Source", &source);
    if (source == "simulated")
        c->source = SourceKind::simulated;
    else if (source == "v4l2")
        c->source = SourceKind::v4l2;
    else if (source == "pipeline")
        c->source = SourceKind::pipeline;
    else
        r.fail("Video", "Source", "is not simulated, v4l2 or pipeline");
    r.string("Video", "Device", &c->device);
    r.string("Video", "Pipeline", &c->pipeline);
    r.integer("Video", "Width", 16, 7680, &c->width);
    r.integer("Video", "Height", 16, 4320, &c->height);
    r.integer("Video", "Framerate", 1, 120, &c->framerate);
    r.integer("Video", "Bitrate", 64, 100000, &c->bitrate_kbps);
    r.string("Video", "Profile", &c->profile);
    // Runs on whatever value the field holds by now, whether or not the file set it.
    if (c->profile != "baseline" && c->profile != "main" && c->profile != "high")
        r.fail("Video", "Profile", "is not baseline, main or high");
    r.integer("Video", "JpegQuality", 1, 100, &c->jpeg_quality);
    r.number("Lens", "HorizontalFov", 1.0, 180.0, &c->horizontal_fov);
    r.number("Lens", "VerticalFov", 1.0, 180.0, &c->vertical_fov);
    r.number("Simulation", "Horizon", -360.0, 360.0, &c->horizon_tilt);
    r.boolean("Simulation", "Target", &c->target);
    std::string target_path;
    r.string("Simulation", "TargetPath", &target_path);
    // An empty path is no error and leaves c->target_path as Config{} set it.
    if (!target_path.empty() && !parse_path(target_path, &c->target_path))
        r.fail("Simulation", "TargetPath", "is not two or more points \"azimuth,elevation\" apart by ';'");
    r.number("Simulation", "TargetSpeed", 0.0, 3600.0, &c->target_speed);
    r.number("Simulation", "TargetRadius", 0.1, 45.0, &c->target_radius);
    r.number("Simulation", "TargetDelay", 0.0, 86400.0, &c->target_delay);
    r.string("Security", "UsersFile", &c->users_file);
    r.string("Security", "Realm", &c->realm);
    // Even sizes: the picture's colour planes are half the size each way.
    if (c->width % 2 != 0 || c->height % 2 != 0)
        r.fail("Video", "Width", "and Height are even numbers");
    // Depends on two keys, so it has to come after both have been read.
    if (c->source == SourceKind::pipeline && c->pipeline.empty())
        r.fail("Video", "Pipeline", "is not set (Source=pipeline)");
    if (c->users_file.empty())
        r.fail("Security", "UsersFile", "is not set");
    *error = r.error();
    return r.ok();
}

}  // namespace camera
