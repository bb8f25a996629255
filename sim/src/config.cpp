// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The head key file. Groups "Controller", "Pan" and "Tilt"; every key is optional and defaults to
// the built-in head.
#include <glib.h>

#include "mcpt_sim/config.h"

namespace mcpt_sim {

// Builds a head's configuration by laying the keys of a file over built-in defaults. load_config
// starts from default_config and passes pointers to the fields down to typed readers, which leave
// a field alone when its key is absent. Index 0 of the axis array is pan and index 1 is tilt, for
// the defaults and the file groups alike. Range checks follow the reads, so they judge the merged
// result of file and defaults. The first error stops the reading, and its text is handed back
// through `error`.
HeadConfig default_config()
{
    HeadConfig c;
    c.axis[0].ends_joined = 1;    // pan
    c.axis[1].ends_joined = 0;    // tilt
    c.axis[1].free_drift = -200;  // a tilt without holding current sinks toward its lower end stop
    return c;
}

namespace {
// Reads an optional key with a GLib getter; a present key with an unusable value is an error.
template <typename T, typename Getter>
bool read_key(GKeyFile *kf, const char *group, const char *key, T *out, Getter get, std::string *error)
{
    // A missing group counts as a missing key, so a file may leave out a whole axis and keep its
    // defaults.
    if (!g_key_file_has_key(kf, group, key, nullptr))
        return true;
    GError *err = nullptr;
    const auto v = get(kf, group, key, &err);
    // The GError decides, not the value: the getters return 0 or FALSE on failure, which may also
    // be a legitimate setting.
    if (err != nullptr) {
        *error = std::string(group) + "." + key + ": " + err->message;
        g_error_free(err);
        return false;
    }
    *out = static_cast<T>(v);
    return true;
}

bool read_int64(GKeyFile *kf, const char *group, const char *key, int64_t *out, std::string *error)
{
    return read_key(kf, group, key, out, g_key_file_get_int64, error);
}

bool read_double(GKeyFile *kf, const char *group, const char *key, double *out, std::string *error)
{
    return read_key(kf, group, key, out, g_key_file_get_double, error);
}

bool read_bool(GKeyFile *kf, const char *group, const char *key, int32_t *out, std::string *error)
{
    // The local starts from the current field, so an absent key writes the same setting back. The
    // result is stored as exactly 0 or 1.
    gboolean b = *out != 0;
    if (!read_key(kf, group, key, &b, g_key_file_get_boolean, error))
        return false;
    *out = b ? 1 : 0;
    return true;
}

bool read_int32(GKeyFile *kf, const char *group, const char *key, int32_t *out, std::string *error)
{
    // Reading through 64 bits lets a value that is too large be reported instead of cut down:
    // 3000000000 fits int64_t but is above INT32_MAX, 2147483647.
    int64_t v = *out;
    if (!read_int64(kf, group, key, &v, error))
        return false;
    if (v < INT32_MIN || v > INT32_MAX) {
        *error = std::string(group) + "." + key + ": out of range";
        return false;
    }
    *out = static_cast<int32_t>(v);
    return true;
}

bool read_axis(GKeyFile *kf, const char *group, AxisConfig *a, std::string *error)
{
    // The chain stops at the first key that fails, so `error` names that key and is not
    // overwritten by a later one.
    if (!read_bool(kf, group, "EndsJoined", &a->ends_joined, error) ||
        !read_int32(kf, group, "RotationSteps", &a->rotation_steps, error) ||
        !read_int64(kf, group, "SensorCentre", &a->sensor_centre, error) ||
        !read_int32(kf, group, "SensorWidth", &a->sensor_width, error) ||
        !read_int64(kf, group, "EndStopMin", &a->end_min, error) ||
        !read_int64(kf, group, "EndStopMax", &a->end_max, error) || !read_int64(kf, group, "Start", &a->start, error) ||
        !read_int32(kf, group, "SensorHysteresis", &a->sensor_hysteresis, error) ||
        !read_int32(kf, group, "SensorBounce", &a->sensor_bounce, error) ||
        !read_double(kf, group, "SensorDelayUs", &a->sensor_delay_us, error) ||
        !read_double(kf, group, "FreeDrift", &a->free_drift, error))
        return false;
    // The end stops can only be compared once both are known. If the file sets just one, it is
    // checked against the default of the other; equal end stops are accepted.
    if (a->rotation_steps <= 0 || a->sensor_width < 0 || a->end_min > a->end_max) {
        *error = std::string(group) + ": RotationSteps must be positive, SensorWidth not negative, "
                                      "EndStopMin not above EndStopMax";
        return false;
    }
    // The floating-point ranges are written as "not inside" because comparisons with NaN are
    // false: a NaN fails the inner test and is refused, whereas "below or above" would let it
    // through.
    if (a->sensor_hysteresis < 0 || a->sensor_hysteresis > 4096 || a->sensor_bounce < 0 || a->sensor_bounce > 64 ||
        !(a->sensor_delay_us >= 0 && a->sensor_delay_us <= 10000) || !(a->free_drift >= -1e6 && a->free_drift <= 1e6)) {
        *error = std::string(group) + ": SensorHysteresis 0..4096, SensorBounce 0..64, SensorDelayUs "
                                      "0..10000, FreeDrift -1e6..1e6";
        return false;
    }
    return true;
}
}  // namespace

// On failure `*config` may hold a mix of defaults and keys already read, so callers must use it
// only when the result is true.
bool load_config(const char *path, HeadConfig *config, std::string *error)
{
    *config = default_config();
    GKeyFile *kf = g_key_file_new();
    GError *err = nullptr;
    bool ok = g_key_file_load_from_file(kf, path, G_KEY_FILE_NONE, &err);
    if (!ok) {
        *error = std::string(path) + ": " + err->message;
        g_error_free(err);
    }
    // From here on `ok` guards each step by short-circuit, so after a failed load nothing more is
    // read and the first message survives.
    ok = ok && read_double(kf, "Controller", "ClockHz", &config->fclk_hz, error);
    if (ok && !(config->fclk_hz >= 1e6 && config->fclk_hz <= 1e8)) {
        *error = "Controller.ClockHz: out of range 1e6..1e8";
        ok = false;
    }
    ok = ok && read_int32(kf, "Controller", "TransferTimeUs", &config->transfer_us, error) &&
         read_int32(kf, "Controller", "SampleUs", &config->sample_us, error) &&
         read_int32(kf, "Controller", "MinCurrent", &config->min_current, error) &&
         read_bool(kf, "Controller", "ResetStopsDead", &config->reset_stops_dead, error) &&
         read_double(kf, "Controller", "ResetCoastDecel", &config->reset_coast_decel, error) &&
         read_axis(kf, "Pan", &config->axis[0], error) && read_axis(kf, "Tilt", &config->axis[1], error);
    // A transfer time of 0 is allowed, a sample time of 0 is not. The negated test refuses a NaN
    // deceleration as well.
    if (ok && (config->transfer_us < 0 || config->sample_us <= 0 || config->min_current < 0 ||
               config->min_current > 32 || !(config->reset_coast_decel > 0))) {
        *error = "Controller: TransferTimeUs must not be negative, SampleUs and ResetCoastDecel must be "
                 "positive, MinCurrent 0..32";
        ok = false;
    }
    // Success and failure both come through here, so the key file is freed once on either path.
    g_key_file_free(kf);
    return ok;
}

}  // namespace mcpt_sim
