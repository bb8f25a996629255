/*
 * Loads the front-end's settings from a key file over the defaults already in Config. Reader
 * checks each value as it is read and keeps the first error instead of stopping, so load_config
 * can list the keys in a row and test once at the end. Checks on the finished values, the listen
 * address and the users file, run only when the reading went well.
 */
#include "config.h"

#include <glib.h>

#include <cmath>
#include <cstdlib>

#include "key_file.h"

namespace onvif {

namespace {
// Borrows the key file, which load_config frees. In each getter an absent key leaves *out as it
// was, and that is how the defaults survive.
struct Reader {
    GKeyFile *keys;
    std::string error;

    bool has(const char *group, const char *key) const { return g_key_file_has_key(keys, group, key, nullptr) != FALSE; }
    void string(const char *group, const char *key, std::string *out) const
    {
        if (!has(group, key))
            return;
        gchar *v = g_key_file_get_string(keys, group, key, nullptr);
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
        // NaN compares false with both bounds, so the range test alone would let it through.
        if (e != nullptr || !std::isfinite(v) || v < lo || v > hi)
            fail(group, key, ("is not a number in " + std::to_string(lo) + ".." + std::to_string(hi)).c_str(), &e);
        else
            *out = v;
    }
    template <typename T>
    void integer(const char *group, const char *key, T lo, T hi, T *out)
    {
        // Starting from the current value means that an absent or refused key passes the
        // whole-number test and is written back unchanged. A value such as 8.5 can be in range and
        // is caught only by that test.
        double v = static_cast<double>(*out);
        number(group, key, static_cast<double>(lo), static_cast<double>(hi), &v);
        if (v != std::floor(v))
            fail(group, key, "is not a whole number", nullptr);
        *out = static_cast<T>(v);
    }
    void fail(const char *group, const char *key, const char *what, GError **e)
    {
        // The first error is the one reported; later ones are dropped, but their GError is still
        // freed.
        if (error.empty())
            error = std::string("[") + group + "] " + key + " " + what;
        g_clear_error(e);
    }
};

// For "1920x1080" the first number ends at the "x" and the second starts just after it. "1920x" is
// refused because no digits follow, and the outputs are written only on success.
bool parse_resolution(const std::string &text, int *w, int *h)
{
    char *end = nullptr;
    long a = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || (*end != 'x' && *end != 'X'))
        return false;
    const char *second = end + 1;
    long b = std::strtol(second, &end, 10);
    if (end == second || *end != '\0' || a < 1 || b < 1 || a > 16384 || b > 16384)
        return false;
    *w = static_cast<int>(a);
    *h = static_cast<int>(b);
    return true;
}
}  // namespace

bool split_listen(const std::string &listen, std::string *host, int *port)
{
    // The last colon separates the port, so "[::1]:8000" splits into "[::1]" and 8000, and the
    // brackets are then removed.
    size_t colon = listen.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    std::string h = listen.substr(0, colon), p = listen.substr(colon + 1);
    if (h.size() > 2 && h.front() == '[' && h.back() == ']')
        h = h.substr(1, h.size() - 2);
    char *end = nullptr;
    long n = std::strtol(p.c_str(), &end, 10);
    // An empty port needs its own test, since strtol would read it as 0 with nothing left over,
    // and 0 is in range.
    if (p.empty() || *end != '\0' || n < 0 || n > 65535)
        return false;
    *host = h;
    *port = static_cast<int>(n);
    return true;
}

// Values are written into *c as they are read, so after a failure it may hold part of the file and
// should not be used.
bool load_config(const std::string &path, Config *c, std::string *error)
{
    GKeyFile *keys = read_key_file(path, error);
    if (keys == nullptr)
        return false;
    Reader r{keys, ""};
    r.string("Server", "Listen", &c->listen);
    r.string("Device", "Name", &c->name);
    r.string("Device", "Manufacturer", &c->manufacturer);
    r.string("Device", "Model", &c->model);
    r.string("Device", "SerialNumber", &c->serial_number);
    r.string("Device", "HardwareId", &c->hardware_id);
    r.string("Device", "FirmwareVersion", &c->firmware_version);
    r.number("Camera", "HorizontalFov", 0.1, 360.0, &c->horizontal_fov);
    r.number("Camera", "VerticalFov", 0.1, 180.0, &c->vertical_fov);
    r.string("Camera", "StreamUri", &c->stream_uri);
    std::string resolution;
    r.string("Camera", "Resolution", &resolution);
    if (!resolution.empty() && !parse_resolution(resolution, &c->width, &c->height))
        r.fail("Camera", "Resolution", "is not WIDTHxHEIGHT", nullptr);
    r.string("Security", "UsersFile", &c->users_file);
    r.boolean("Security", "AllowPasswordText", &c->security.allow_password_text);
    r.integer("Security", "ClockSkew", 1, 86400, &c->security.clock_skew_s);
    r.boolean("Discovery", "Enabled", &c->discovery);
    r.integer("Discovery", "Port", 0, 65535, &c->discovery_port);
    r.boolean("Discovery", "Multicast", &c->multicast);
    r.boolean("Discovery", "Hello", &c->hello);
    // The type is named because the limits are int literals and the target is a size_t, which
    // would leave T ambiguous.
    r.integer<size_t>("Limits", "RequestBodyBytes", 1024, 16 * 1024 * 1024, &c->max_body_bytes);
    r.integer("Limits", "Connections", 1, 10000, &c->max_connections);
    g_key_file_free(keys);
    std::string host;
    int port = 0;
    if (r.error.empty() && !split_listen(c->listen, &host, &port))
        r.error = "[Server] Listen is not ADDRESS:PORT";
    if (r.error.empty() && c->users_file.empty())
        r.error = "[Security] UsersFile is not set";
    if (!r.error.empty()) {
        *error = path + ": " + r.error;
        return false;
    }
    return true;
}

}  // namespace onvif
