#include "camera_config.h"

#include <glib.h>

#include <cmath>
#include <cstdlib>

namespace camera {

namespace {
struct Reader {
    GKeyFile *keys;
    std::string error;

    bool has(const char *group, const char *key) const { return g_key_file_has_key(keys, group, key, nullptr) != FALSE; }
    void string(const char *group, const char *key, std::string *out) const
    {
        gchar *v = has(group, key) ? g_key_file_get_string(keys, group, key, nullptr) : nullptr;
        if (v != nullptr)
            *out = v;
        g_free(v);
    }
    void boolean(const char *group, const char *key, bool *out)
    {
        if (!has(group, key))
            return;
        GError *e = nullptr;
        gboolean v = g_key_file_get_boolean(keys, group, key, &e);
        if (e != nullptr)
            fail(group, key, "is not true or false", &e);
        else
            *out = v != FALSE;
    }
    void number(const char *group, const char *key, double lo, double hi, double *out)
    {
        if (!has(group, key))
            return;
        GError *e = nullptr;
        double v = g_key_file_get_double(keys, group, key, &e);
        if (e != nullptr || !std::isfinite(v) || v < lo || v > hi)
            fail(group, key, ("is not a number in " + text(lo) + ".." + text(hi)).c_str(), &e);
        else
            *out = v;
    }
    void integer(const char *group, const char *key, int lo, int hi, int *out)
    {
        double v = *out;
        number(group, key, lo, hi, &v);
        if (v != std::floor(v))
            fail(group, key, "is not a whole number", nullptr);
        else
            *out = static_cast<int>(v);
    }
    void fail(const char *group, const char *key, const char *what, GError **e)
    {
        if (error.empty())
            error = std::string("[") + group + "] " + key + " " + what;
        g_clear_error(e);
    }
    static std::string text(double v)
    {
        char b[32];
        g_ascii_formatd(b, sizeof b, "%g", v);
        return b;
    }
};

// "az,el;az,el;...": at least two points, each angle a number.
bool parse_path(const std::string &text, std::vector<PathPoint> *path)
{
    std::vector<PathPoint> points;
    gchar **parts = g_strsplit(text.c_str(), ";", -1);
    bool ok = true;
    for (gchar **p = parts; *p != nullptr && ok; ++p) {
        gchar *point = g_strstrip(*p);
        if (*point == '\0')
            continue;
        char *end = nullptr;
        PathPoint pp;
        pp.azimuth = g_ascii_strtod(point, &end);
        ok = end != point && *end == ',';
        if (ok) {
            const char *second = end + 1;
            pp.elevation = g_ascii_strtod(second, &end);
            while (*end == ' ')
                ++end;
            ok = end != second && *end == '\0' && std::isfinite(pp.azimuth) && std::isfinite(pp.elevation) &&
                 std::fabs(pp.elevation) <= 90.0;
        }
        points.push_back(pp);
    }
    g_strfreev(parts);
    if (!ok || points.size() < 2)
        return false;
    *path = points;
    return true;
}
}  // namespace

bool load_config(const std::string &path, Config *c, std::string *error)
{
    GKeyFile *keys = g_key_file_new();
    GError *e = nullptr;
    if (!g_key_file_load_from_file(keys, path.c_str(), G_KEY_FILE_NONE, &e)) {
        *error = path + ": " + e->message;
        g_error_free(e);
        g_key_file_free(keys);
        return false;
    }
    *c = Config{};
    Reader r{keys, ""};
    r.string("Server", "RtspListen", &c->rtsp_listen);
    r.string("Server", "HttpListen", &c->http_listen);
    r.string("Server", "LocalSocket", &c->local_socket);
    r.string("Server", "LocalSocketGroup", &c->local_socket_group);
    std::string source = "simulated";
    r.string("Video", "Source", &source);
    if (source == "simulated")
        c->source = SourceKind::simulated;
    else if (source == "v4l2")
        c->source = SourceKind::v4l2;
    else if (source == "pipeline")
        c->source = SourceKind::pipeline;
    else
        r.fail("Video", "Source", "is not simulated, v4l2 or pipeline", nullptr);
    r.string("Video", "Device", &c->device);
    r.string("Video", "Pipeline", &c->pipeline);
    r.integer("Video", "Width", 16, 7680, &c->width);
    r.integer("Video", "Height", 16, 4320, &c->height);
    r.integer("Video", "Framerate", 1, 120, &c->framerate);
    r.integer("Video", "Bitrate", 64, 100000, &c->bitrate_kbps);
    r.string("Video", "Profile", &c->profile);
    if (c->profile != "baseline" && c->profile != "main" && c->profile != "high")
        r.fail("Video", "Profile", "is not baseline, main or high", nullptr);
    r.integer("Video", "JpegQuality", 1, 100, &c->jpeg_quality);
    r.number("Lens", "HorizontalFov", 1.0, 180.0, &c->horizontal_fov);
    r.number("Lens", "VerticalFov", 1.0, 180.0, &c->vertical_fov);
    r.number("Simulation", "Horizon", -360.0, 360.0, &c->horizon_tilt);
    r.boolean("Simulation", "Target", &c->target);
    std::string target_path;
    r.string("Simulation", "TargetPath", &target_path);
    if (!target_path.empty() && !parse_path(target_path, &c->target_path))
        r.fail("Simulation", "TargetPath", "is not two or more points \"azimuth,elevation\" apart by ';'", nullptr);
    r.number("Simulation", "TargetSpeed", 0.0, 3600.0, &c->target_speed);
    r.number("Simulation", "TargetRadius", 0.1, 45.0, &c->target_radius);
    r.number("Simulation", "TargetDelay", 0.0, 86400.0, &c->target_delay);
    r.string("Security", "UsersFile", &c->users_file);
    r.string("Security", "Realm", &c->realm);
    g_key_file_free(keys);
    // Even sizes: the picture's colour planes are half the size each way.
    if (r.error.empty() && (c->width % 2 != 0 || c->height % 2 != 0))
        r.error = "[Video] Width and Height are even numbers";
    if (r.error.empty() && c->source == SourceKind::pipeline && c->pipeline.empty())
        r.error = "[Video] Pipeline is not set (Source=pipeline)";
    if (r.error.empty() && c->users_file.empty())
        r.error = "[Security] UsersFile is not set";
    if (!r.error.empty()) {
        *error = path + ": " + r.error;
        return false;
    }
    return true;
}

}  // namespace camera
