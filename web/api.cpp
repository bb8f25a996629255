// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "api.h"

#include <algorithm>

#include <cmath>
#include <cstring>

#include "json_body.h"

namespace web {

// Turns an HTTP method, path and body into an ApiCall, or refuses them with an ApiError. parse_api
// tries the stop paths first, before it looks at the body; then come the body's size and JSON, the
// fixed paths, and last the /api/axes/ paths, whose final word goes to parse_axis_call. The
// helpers share the same ApiError and return false on a refusal, so a caller just passes the false
// on. status_for_error serves the way back, from the D-Bus error name of a failed call to an HTTP
// status.
const char INVALID_ARGS[] = "org.freedesktop.DBus.Error.InvalidArgs";

namespace {
// The result is false in every case, so that a refusal is a single return statement.
bool fail(ApiError *e, int status, const std::string &name, const std::string &message)
{
    e->status = status;
    e->name = name;
    e->message = message;
    return false;
}

// The lower bound of 1 refuses a speed of 0; *out is written only on success.
bool speed(const JsonBody &b, const AxisGeometry &g, uint32_t *out, ApiError *e)
{
    int64_t v = 0;
    if (!b.integer("speed", 1, g.max_speed, &v, e))
        return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

// Both axes move at one speed: it must suit the slower one.
AxisGeometry slower_of(const AxisGeometry geometry[2])
{
    // Only max_speed is made common: with 8000 and 5000 the result holds 5000. All other fields
    // stay pan's, so the result suits the speed check and not a position check.
    AxisGeometry both = geometry[PAN];
    both.max_speed = std::min(geometry[PAN].max_speed, geometry[TILT].max_speed);
    return both;
}

std::string degrees_text(double degrees)
{
    char text[32];
    // g_ascii_formatd writes a decimal point whatever the locale. Six significant digits turn
    // 12.3456789 into 12.3457.
    g_ascii_formatd(text, sizeof text, "%.6g", degrees);
    return text;
}

// The position of the member `name` given in degrees, refused in degrees when it lies outside a
// bounded axis's travel.
bool degrees_member(const JsonBody &b, const char *name, const AxisGeometry &g, int32_t *position, ApiError *e)
{
    double degrees = 0;
    if (!b.number(name, &degrees, e))
        return false;
    int32_t p = 0;
    if (!degrees_to_position(g, degrees, &p))
        return invalid(e, std::string("'") + name + "' " + degrees_text(degrees) + " is out of range");
    // The limits themselves are allowed: with a travel of -1000..1000, 1000 passes and 1001 is
    // refused. An axis with joined ends has no travel to leave, so its limits are not looked at.
    if (!g.ends_joined && (p < g.min_position || p > g.max_position))
        return invalid(e, std::string("'") + name + "' " + degrees_text(degrees) + "\u00b0 is outside the travel " +
                              degrees_text(position_to_degrees(g, g.min_position)) + "\u00b0.." +
                              degrees_text(position_to_degrees(g, g.max_position)) + "\u00b0");
    *position = p;
    return true;
}

// The caller has already set c->axis. A stop does not get here, as parse_api answers it earlier.
// The method is checked before the call's name, so a GET of an unknown call gets 405, not 404.
bool parse_axis_call(const std::string &method, const std::string &what, const JsonBody &b, const AxisGeometry &g,
                     ApiCall *c, ApiError *e)
{
    if (method != "POST")
        return fail(e, 405, "MethodNotAllowed", "use POST");
    // Without a geometry there are no limits to check against, so this comes before every
    // argument, those of power included.
    if (g.rotation_steps <= 0)
        return fail(e, 503, "org.freedesktop.DBus.Error.ServiceUnknown", "the head service is not running");
    int64_t v = 0;
    if (what == "move") {
        // Counts the ways the target is given: an empty object gives 0, position together with
        // degrees gives 2, and both are refused.
        const int given = (b.has("position") ? 1 : 0) + (b.has("degrees") ? 1 : 0) + (b.has("distance") ? 1 : 0);
        if (given != 1)
            return invalid(e, "give one of 'position', 'degrees' and 'distance'");
        if (!speed(b, g, &c->speed, e))
            return false;
        if (b.has("distance")) {
            const int64_t limit = mcpt_client::longest_distance(g);
            if (!b.integer("distance", -limit, limit, &v, e))
                return false;
            c->kind = ApiKind::move_by;
            c->number = static_cast<int32_t>(v);
            return true;
        }
        c->kind = ApiKind::move_to;
        if (b.has("degrees"))
            return degrees_member(b, "degrees", g, &c->number, e);
        // With joined ends the position after the last is 0 again: 51200 steps allow 0..51199. A
        // bounded axis includes both its limits.
        const int64_t lo = g.ends_joined ? 0 : g.min_position,
                      hi = g.ends_joined ? g.rotation_steps - 1 : g.max_position;
        if (!b.integer("position", lo, hi, &v, e))
            return false;
        c->number = static_cast<int32_t>(v);
        return true;
    }
    if (what == "run") {
        // The sign is the direction. max_speed is widened before it is negated, so that the lower
        // bound is computed in signed 64-bit arithmetic.
        if (!b.integer("speed", -static_cast<int64_t>(g.max_speed), g.max_speed, &v, e))
            return false;
        if (v == 0)
            return invalid(e, "'speed' 0: use stop");
        c->kind = ApiKind::run;
        c->number = static_cast<int32_t>(v);
        return true;
    }
    if (what == "power") {
        if (!b.integer("modes", 1, 15, &v, e))
            return false;
        // The range above is only a coarse filter; this decides which combinations of bits pass.
        if (!mcpt_client::power_modes_valid(v))
            return invalid(e, "'modes' is a combination of 1 (default), 4 (limited) and 8 (max)");
        c->kind = ApiKind::power;
        c->modes = static_cast<uint32_t>(v);
        return true;
    }
    return fail(e, 404, "NotFound", "no such call: " + what);
}
}  // namespace

// *c is reset first and can be partly filled when the result is false: a preset_go with a bad name
// still has its kind set. Use it only after true.
bool parse_api(const std::string &method, const std::string &path, const std::string &body,
               const AxisGeometry geometry[2], ApiCall *c, ApiError *e)
{
    *c = ApiCall{};
    const bool get = method == "GET", post = method == "POST";
    // Sets the kind only when the method fits, and returns a bool so that a route can chain its
    // argument checks with &&.
    auto only = [&](bool ok, ApiKind kind) {
        if (!ok)
            return fail(e, 405, "MethodNotAllowed", "not with " + method);
        c->kind = kind;
        return true;
    };
    // A stop is taken in any form: whatever its body holds (none, JSON or not), it stops.
    if (path == "/api/stop")
        return only(post, ApiKind::stop_all);
    // Matched here and not in parse_axis_call, which would refuse the stop with 503 while the
    // geometry is unknown.
    if (path == "/api/axes/pan/stop" || path == "/api/axes/tilt/stop") {
        c->axis = path == "/api/axes/pan/stop" ? PAN : TILT;
        return only(post, ApiKind::stop);
    }
    // A body of exactly 16384 bytes still passes; a larger one is never parsed.
    if (body.size() > MAX_BODY_BYTES)
        return fail(e, 413, "RequestTooLarge", "the body is larger than " + std::to_string(MAX_BODY_BYTES) + " bytes");
    JsonBody b;
    // The body is parsed before the route is known, so a malformed one is refused as such even on
    // an unknown path.
    if (!b.parse(body, true, e))
        return false;
    if (path == "/api/head")
        return only(get, ApiKind::head);
    if (path == "/api/goto") {
        // Both axes or neither: each position is checked before either axis moves.
        if (!only(post, ApiKind::go_to))
            return false;
        for (int axis : {PAN, TILT})
            if (geometry[axis].rotation_steps <= 0)
                return fail(e, 503, "org.freedesktop.DBus.Error.ServiceUnknown", "the head service is not running");
        // The first refusal ends the chain, so the error names pan when both positions are wrong.
        return degrees_member(b, "pan", geometry[PAN], &c->positions[PAN], e) &&
               degrees_member(b, "tilt", geometry[TILT], &c->positions[TILT], e) &&
               speed(b, slower_of(geometry), &c->speed, e);
    }
    if (path == "/api/home")
        return only(post, ApiKind::home);
    if (path == "/api/heartbeat")
        return only(post, ApiKind::heartbeat);
    if (path == "/api/presets")
        return get ? only(true, ApiKind::presets)
                   : only(post, ApiKind::preset_save) && b.text("name", PRESET_NAME_MAX, &c->name, e);
    if (path == "/api/presets/remove")
        return only(post, ApiKind::preset_remove) && b.text("name", PRESET_NAME_MAX, &c->name, e);
    if (path == "/api/presets/go") {
        if (!only(post, ApiKind::preset_go) || !b.text("name", PRESET_NAME_MAX, &c->name, e))
            return false;
        // The preset's positions are not known here; only its name and the speed are checked.
        return speed(b, slower_of(geometry), &c->speed, e);
    }
    const std::string axes = "/api/axes/";
    if (path.compare(0, axes.size(), axes) == 0) {
        const std::string rest = path.substr(axes.size());
        const size_t slash = rest.find('/');
        const std::string word = rest.substr(0, slash);
        const int axis = word == "pan" ? PAN : word == "tilt" ? TILT : -1;
        // The slash test must come before substr(slash + 1): for "/api/axes/pan" slash is npos,
        // and npos + 1 wraps to 0, which would pass "pan" on as the call.
        if (axis < 0 || slash == std::string::npos)
            return fail(e, 404, "NotFound", "no such axis: the axes are pan and tilt");
        c->axis = axis;
        return parse_axis_call(method, rest.substr(slash + 1), b, geometry[axis], c, e);
    }
    return fail(e, 404, "NotFound", "no such call: " + path);
}

int status_for_error(const std::string &name)
{
    auto ends = [&](const char *suffix) {
        const size_t n = std::strlen(suffix);
        // The length is tested first because name.size() - n is unsigned and would wrap for a name
        // shorter than the suffix.
        return name.size() >= n && name.compare(name.size() - n, n, suffix) == 0;
    };
    if (name == INVALID_ARGS)
        return 400;
    if (ends(".Error.Busy") || ends(".Error.NotHomed") || ends(".Error.NotSetUp") || ends(".Error.Stopping"))
        return 409;
    if (name == "org.freedesktop.DBus.Error.AccessDenied")
        return 403;
    if (name == "org.freedesktop.DBus.Error.ServiceUnknown" || name == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
        name == "org.freedesktop.DBus.Error.NoReply" || name == "org.freedesktop.DBus.Error.Disconnected")
        return 503;
    // Any other name, known or not, counts as a failure behind this server.
    return 502;
}

}  // namespace web
