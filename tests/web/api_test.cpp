// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The API's argument checks: every request is turned into one call or refused with the status and
// the error name the page shows, before anything reaches the bus.
#include <gtest/gtest.h>

#include <string>

#include "api.h"

using namespace web;

namespace {
// The example head: pan a whole turn of 51200 microsteps, tilt 0..25600 of the same turn.
const AxisGeometry HEAD[2] = {{51200, 0, 51199, true, 100000}, {51200, 0, 25600, false, 50000}};

// One row of the request table: what is sent to parse_api and how it must answer. The error name
// is compared only for refused rows, so accepted ones leave it empty; what an accepted call
// contains is checked by the tests after the table.
struct Case {
    const char *name, *method, *path, *body;
    int status;  // 0: accepted
    const char *error;
};

// Many rows sit on or just past a limit of HEAD. Tilt ends at 25600, so 25601 is refused, and so
// are 181 degrees, about 25742 steps. A distance may span 16 turns, 16 * 51200 = 819200, so 819201
// is one too many. Speeds are held to the axis's own maximum, and calls that move both axes to the
// lower of the two, 50000. A move names one target: none, or position together with degrees, is
// refused. Stops are accepted with any body, even broken JSON, so a malformed body cannot keep the
// head moving.
const Case CASES[] = {
    {"head", "GET", "/api/head", "", 0, ""},
    {"head is read only", "POST", "/api/head", "", 405, "MethodNotAllowed"},
    {"unknown route", "GET", "/api/nothing", "", 404, "NotFound"},
    {"unknown axis", "POST", "/api/axes/roll/stop", "", 404, "NotFound"},
    {"unknown axis call", "POST", "/api/axes/pan/jump", "", 404, "NotFound"},
    {"axis calls are posted", "GET", "/api/axes/pan/stop", "", 405, "MethodNotAllowed"},
    {"move to a position", "POST", "/api/axes/pan/move", R"({"position": 12800, "speed": 20000})", 0, ""},
    {"move by a distance", "POST", "/api/axes/tilt/move", R"({"distance": -3200, "speed": 1})", 0, ""},
    {"move to degrees", "POST", "/api/axes/tilt/move", R"({"degrees": 45.5, "speed": 50000})", 0, ""},
    {"move needs a speed", "POST", "/api/axes/pan/move", R"({"position": 1})", 400, INVALID_ARGS},
    {"speed 0", "POST", "/api/axes/pan/move", R"({"position": 1, "speed": 0})", 400, INVALID_ARGS},
    {"speed over the axis's", "POST", "/api/axes/tilt/move", R"({"position": 1, "speed": 50001})", 400, INVALID_ARGS},
    {"speed as text", "POST", "/api/axes/pan/move", R"({"position": 1, "speed": "fast"})", 400, INVALID_ARGS},
    {"a fraction of a step", "POST", "/api/axes/pan/move", R"({"position": 1.5, "speed": 1})", 400, INVALID_ARGS},
    {"position and degrees", "POST", "/api/axes/pan/move", R"({"position": 1, "degrees": 1, "speed": 1})", 400,
     INVALID_ARGS},
    {"no target", "POST", "/api/axes/pan/move", R"({"speed": 1})", 400, INVALID_ARGS},
    {"pan beyond a turn", "POST", "/api/axes/pan/move", R"({"position": 51200, "speed": 1})", 400, INVALID_ARGS},
    {"tilt beyond its travel", "POST", "/api/axes/tilt/move", R"({"position": 25601, "speed": 1})", 400, INVALID_ARGS},
    {"tilt degrees beyond its travel", "POST", "/api/axes/tilt/move", R"({"degrees": 181, "speed": 1})", 400,
     INVALID_ARGS},
    {"tilt below its travel", "POST", "/api/axes/tilt/move", R"({"degrees": -1, "speed": 1})", 400, INVALID_ARGS},
    {"distance over 16 turns", "POST", "/api/axes/pan/move", R"({"distance": 819201, "speed": 1})", 400, INVALID_ARGS},
    {"run", "POST", "/api/axes/pan/run", R"({"speed": -100000})", 0, ""},
    {"run at 0", "POST", "/api/axes/pan/run", R"({"speed": 0})", 400, INVALID_ARGS},
    {"run too fast", "POST", "/api/axes/tilt/run", R"({"speed": -50001})", 400, INVALID_ARGS},
    {"power modes", "POST", "/api/axes/tilt/power", R"({"modes": 5})", 0, ""},
    {"power mode 2", "POST", "/api/axes/tilt/power", R"({"modes": 2})", 400, INVALID_ARGS},
    {"no power mode", "POST", "/api/axes/tilt/power", R"({"modes": 0})", 400, INVALID_ARGS},
    {"stop all", "POST", "/api/stop", "", 0, ""},
    {"a stop with any body", "POST", "/api/stop", "stop=now", 0, ""},
    {"an axis's stop with any body", "POST", "/api/axes/tilt/stop", "{\"x\": ", 0, ""},
    {"a stop is posted", "GET", "/api/stop", "", 405, "MethodNotAllowed"},
    {"a number beyond 64 bits", "POST", "/api/axes/pan/move", R"({"position": 99999999999999999999, "speed": 1})", 400,
     INVALID_ARGS},
    {"a speed of true", "POST", "/api/axes/pan/move", R"({"position": 1, "speed": true})", 400, INVALID_ARGS},
    {"a speed beyond 64 bits as a fraction", "POST", "/api/axes/pan/run", R"({"speed": 1e19})", 400, INVALID_ARGS},
    {"a duplicate member", "POST", "/api/axes/pan/move", R"({"position": 1, "speed": 1, "position": 2})", 400,
     INVALID_ARGS},
    {"two objects", "POST", "/api/axes/pan/move", R"({"position": 1, "speed": 1}{"position": 2, "speed": 1})", 400,
     INVALID_ARGS},
    {"degrees as text", "POST", "/api/axes/pan/move", R"({"degrees": "90", "speed": 1})", 400, INVALID_ARGS},
    {"go to both", "POST", "/api/goto", R"({"pan": 300, "tilt": 90, "speed": 50000})", 0, ""},
    {"go to with tilt beyond its travel", "POST", "/api/goto", R"({"pan": 300, "tilt": 250, "speed": 1})", 400,
     INVALID_ARGS},
    {"go to without tilt", "POST", "/api/goto", R"({"pan": 300, "speed": 1})", 400, INVALID_ARGS},
    {"go to faster than the slower axis", "POST", "/api/goto", R"({"pan": 3, "tilt": 3, "speed": 50001})", 400,
     INVALID_ARGS},
    {"home", "POST", "/api/home", "{}", 0, ""},
    {"not JSON", "POST", "/api/axes/pan/move", "position=1", 400, INVALID_ARGS},
    {"not an object", "POST", "/api/axes/pan/move", "[1, 2]", 400, INVALID_ARGS},
    {"save a preset", "POST", "/api/presets", R"({"name": "door"})", 0, ""},
    {"a preset's name as a number", "POST", "/api/presets", R"({"name": 7})", 400, INVALID_ARGS},
    {"a preset's name too long", "POST", "/api/presets",
     R"({"name": "12345678901234567890123456789012345678901234567890123456789012345"})", 400, INVALID_ARGS},
    {"go to a preset", "POST", "/api/presets/go", R"({"name": "door", "speed": 50000})", 0, ""},
    {"a preset at the faster axis's speed", "POST", "/api/presets/go", R"({"name": "door", "speed": 50001})", 400,
     INVALID_ARGS},
    {"remove a preset", "POST", "/api/presets/remove", R"({"name": "door"})", 0, ""},
    {"list the presets", "GET", "/api/presets", "", 0, ""},
};
}  // namespace

TEST(Api, EachRequestIsAcceptedOrRefusedWithItsError)
{
    for (const Case &c : CASES) {
        ApiCall call;
        ApiError error;
        const bool ok = parse_api(c.method, c.path, c.body, HEAD, &call, &error);
        // An accepted request counts as status 0, matching the table; the message is printed to
        // show why a row was refused unexpectedly.
        EXPECT_EQ(ok ? 0 : error.status, c.status) << c.name << ": " << error.message;
        if (!ok) {
            EXPECT_EQ(error.name, c.error) << c.name;
        }
    }
}

// Checks the fields of accepted calls, which the table leaves open. The number field holds a
// target position, a signed distance or a signed speed, depending on the kind.
TEST(Api, TheCallCarriesWhatWasAsked)
{
    ApiCall c;
    ApiError e;
    ASSERT_TRUE(parse_api("POST", "/api/axes/tilt/move", R"({"degrees": 45, "speed": 300})", HEAD, &c, &e));
    EXPECT_EQ(c.kind, ApiKind::move_to);
    EXPECT_EQ(c.axis, TILT);
    // 45 / 360 * 51200 = 6400 steps: degrees are converted here, so the call carries a position
    // just as if steps had been sent.
    EXPECT_EQ(c.number, 6400);
    EXPECT_EQ(c.speed, 300u);
    // Pan degrees are taken into one turn: -90 is 270.
    ASSERT_TRUE(parse_api("POST", "/api/axes/pan/move", R"({"degrees": -90, "speed": 1})", HEAD, &c, &e));
    // 270 / 360 * 51200 = 38400. Without the wrap the result would be -12800, below pan's travel.
    EXPECT_EQ(c.number, 38400);
    ASSERT_TRUE(parse_api("POST", "/api/axes/pan/move", R"({"distance": -819200, "speed": 1})", HEAD, &c, &e));
    EXPECT_EQ(c.kind, ApiKind::move_by);
    // Exactly 16 turns backwards, the largest distance accepted; unlike a target, it is not taken
    // into one turn.
    EXPECT_EQ(c.number, -819200);
    ASSERT_TRUE(parse_api("POST", "/api/axes/pan/run", R"({"speed": -7})", HEAD, &c, &e));
    EXPECT_EQ(c.kind, ApiKind::run);
    // For a run the sign gives the direction, so it must survive in the number.
    EXPECT_EQ(c.number, -7);
    ASSERT_TRUE(parse_api("POST", "/api/presets/go", R"({"name": "Desk 2", "speed": 9})", HEAD, &c, &e));
    EXPECT_EQ(c.kind, ApiKind::preset_go);
    // The name arrives unchanged, with its capital and its space.
    EXPECT_EQ(c.name, "Desk 2");
}

TEST(Api, GoToChecksBothAxesAndRefusesInDegrees)
{
    ApiCall c;
    ApiError e;
    ASSERT_TRUE(parse_api("POST", "/api/goto", R"({"pan": 300, "tilt": 90, "speed": 7})", HEAD, &c, &e));
    EXPECT_EQ(c.kind, ApiKind::go_to);
    // 300 / 360 * 51200 = 42666.67, so the conversion rounds to the nearest step; truncating would
    // give 42666.
    EXPECT_EQ(c.positions[PAN], 42667);
    EXPECT_EQ(c.positions[TILT], 12800);
    EXPECT_EQ(c.speed, 7u);
    // Pan's 300 is valid here, so the refusal comes from tilt alone: one bad axis refuses the
    // whole call.
    EXPECT_FALSE(parse_api("POST", "/api/goto", R"({"pan": 300, "tilt": 250, "speed": 1})", HEAD, &c, &e));
    // The travel is converted back for the message: 25600 of 51200 steps is 180 degrees. The
    // message names the member that was at fault, here 'tilt' and below 'degrees'.
    EXPECT_EQ(e.message, "'tilt' 250\u00b0 is outside the travel 0\u00b0..180\u00b0");
    EXPECT_FALSE(parse_api("POST", "/api/axes/tilt/move", R"({"degrees": 180.5, "speed": 1})", HEAD, &c, &e));
    EXPECT_EQ(e.message, "'degrees' 180.5\u00b0 is outside the travel 0\u00b0..180\u00b0");
    // The body is not parsed for a stop; the kind and axis come from the path.
    ASSERT_TRUE(parse_api("POST", "/api/axes/pan/stop", "not json", HEAD, &c, &e));
    EXPECT_EQ(c.kind, ApiKind::stop);
    EXPECT_EQ(c.axis, PAN);
}

TEST(Api, BodiesOverTheLimitAreRefused)
{
    ApiCall c;
    ApiError e;
    // The JSON around the name takes 11 characters, 9 before it and 2 after, so the body comes out
    // at exactly MAX_BODY_BYTES. The assertion below guards this sum.
    const std::string name(MAX_BODY_BYTES - 11, 'a');
    const std::string at_limit = R"({"name":")" + name + R"("})";
    ASSERT_EQ(at_limit.size(), MAX_BODY_BYTES);
    EXPECT_FALSE(parse_api("POST", "/api/presets", at_limit, HEAD, &c, &e));
    EXPECT_EQ(e.status, 400);  // read, and refused for its name's length only
    // A trailing space is harmless in JSON, so the one extra byte is the only difference, and the
    // status changes from 400 to 413.
    EXPECT_FALSE(parse_api("POST", "/api/presets", at_limit + " ", HEAD, &c, &e));
    EXPECT_EQ(e.status, 413);
}

TEST(Api, WithoutTheServiceAxisCallsAreUnavailable)
{
    // An all-zero geometry stands for an axis whose data the service has not supplied. The request
    // itself would be accepted with HEAD, position 0 and speed 1 being in range, so the 503 comes
    // from the geometry.
    const AxisGeometry none[2] = {};
    ApiCall c;
    ApiError e;
    EXPECT_FALSE(parse_api("POST", "/api/axes/pan/move", R"({"position": 0, "speed": 1})", none, &c, &e));
    EXPECT_EQ(e.status, 503);
}

// Converts in both directions, with 51200 steps to the turn: 12800 is a quarter, 90 degrees.
TEST(Api, DegreesOfAPosition)
{
    EXPECT_DOUBLE_EQ(position_to_degrees(HEAD[PAN], 12800), 90.0);
    EXPECT_DOUBLE_EQ(position_to_degrees(HEAD[PAN], -12800), 270.0);  // a joined axis shows one turn
    // 57600 steps is one turn and 6400 more; the whole turn drops out and leaves 45 degrees.
    EXPECT_DOUBLE_EQ(position_to_degrees(HEAD[PAN], 51200 + 6400), 45.0);
    EXPECT_DOUBLE_EQ(position_to_degrees(HEAD[TILT], -1280), -9.0);  // a bounded one as it stands
    int32_t p = 0;
    // The division gives infinity, which has no position and must be refused before it is
    // converted to an integer.
    EXPECT_FALSE(degrees_to_position(HEAD[PAN], 1.0 / 0.0, &p));
    // With 0 steps per turn no angle can be converted, so the function returns false instead of a
    // position.
    EXPECT_FALSE(degrees_to_position(AxisGeometry{}, 10, &p));
}

// Maps error names returned by the service to HTTP statuses. Refusals caused by the head's present
// state, such as not homed or busy, give 409, and a failing device gives 502. An absent service
// gives 503, the same status parse_api uses when it has no geometry, and bad arguments give 400
// whether found here or by the service.
TEST(Api, ServiceErrorsHaveTheirStatus)
{
    const struct {
        const char *name;
        int status;
    } errors[] = {
        {INVALID_ARGS, 400},
        {"io.wrenfall.PanTilt1.Error.NotHomed", 409},
        {"io.wrenfall.PanTilt1.Error.Busy", 409},
        {"io.wrenfall.PanTilt1.Error.NotSetUp", 409},
        {"org.freedesktop.DBus.Error.AccessDenied", 403},
        {"org.freedesktop.DBus.Error.ServiceUnknown", 503},
        {"io.wrenfall.PanTilt1.Error.Device", 502},
    };
    for (const auto &e : errors)
        EXPECT_EQ(status_for_error(e.name), e.status) << e.name;
}
