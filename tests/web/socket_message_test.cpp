// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// A page's WebSocket messages: each one is a heartbeat, a drive with whole speeds within each
// axis's MaxSpeed, or refused (and a refused one never crashes anything nor drives).
#include <gtest/gtest.h>

#include <string>

#include "socket_message.h"

using namespace web;

namespace {
// The last number of each row is the speed limit that the drive cases probe: pan takes -100000 and
// refuses 100001, tilt takes 50000 and refuses -50001.
const AxisGeometry HEAD[2] = {{51200, 0, 51199, true, 100000}, {51200, 0, 25600, false, 50000}};
}  // namespace

TEST(SocketMessage, EachMessageIsTypedOrRefused)
{
    // pan and tilt are compared only for an accepted drive; in the other rows the zeros are
    // fillers.
    struct Case {
        std::string text;
        bool ok;
        int32_t pan, tilt;
    };
    // 9.3e18 lies just above the largest signed 64-bit number, about 9.22e18. 2000.0 is refused
    // although its value is whole, so the way a number is written counts too.
    const Case cases[] = {
        {R"({"type": "heartbeat"})", true, 0, 0},
        {R"({"type": "drive", "pan": -100000, "tilt": 50000})", true, -100000, 50000},
        {R"({"type": "drive", "pan": 0, "tilt": 0})", true, 0, 0},
        {R"({"type": 1})", false, 0, 0},
        {R"({"type": true})", false, 0, 0},
        {R"({"type": 2.5})", false, 0, 0},
        {R"({"type": null})", false, 0, 0},
        {R"({"type": ["drive"]})", false, 0, 0},
        {R"({"type": "jump"})", false, 0, 0},
        {R"({})", false, 0, 0},
        {R"([])", false, 0, 0},
        {R"("drive")", false, 0, 0},
        {"", false, 0, 0},
        {"not json", false, 0, 0},
        {R"({"type": "drive", "pan": 1e19, "tilt": 0})", false, 0, 0},
        {R"({"type": "drive", "pan": -1e19, "tilt": 0})", false, 0, 0},
        {R"({"type": "drive", "pan": 9.3e18, "tilt": 0})", false, 0, 0},
        {R"({"type": "drive", "pan": 99999999999999999999, "tilt": 0})", false, 0, 0},
        {R"({"type": "drive", "pan": true, "tilt": 0})", false, 0, 0},
        {R"({"type": "drive", "pan": 2000.7, "tilt": 0})", false, 0, 0},
        {R"({"type": "drive", "pan": 2000.0, "tilt": 0})", false, 0, 0},
        {R"({"type": "drive", "pan": "2000", "tilt": 0})", false, 0, 0},
        {R"({"type": "drive", "pan": 100001, "tilt": 0})", false, 0, 0},
        {R"({"type": "drive", "pan": 0, "tilt": -50001})", false, 0, 0},
        {R"({"type": "drive", "pan": 10})", false, 0, 0},
        {R"({"type": "drive", "pan": 10, "tilt": 0, "pan": -10})", false, 0, 0},
        {R"({"type": "drive", "pan": 10, "tilt": 0} {"type": "heartbeat"})", false, 0, 0},
    };
    for (const Case &c : cases) {
        // Fresh for each case, so that a result left by an earlier message cannot satisfy a later
        // check.
        SocketMessage m;
        ApiError e;
        const bool ok = parse_socket_message(c.text, HEAD, &m, &e);
        EXPECT_EQ(ok, c.ok) << c.text << ": " << e.message;
        // The table does not hold the kind, so the heartbeat's is checked after the loop.
        if (ok && m.kind == SocketKind::drive) {
            EXPECT_EQ(m.speeds[PAN], c.pan) << c.text;
            EXPECT_EQ(m.speeds[TILT], c.tilt) << c.text;
        }
        if (!ok) {
            EXPECT_EQ(e.status, 400) << c.text;
            EXPECT_FALSE(e.message.empty()) << c.text;
        }
    }
    SocketMessage m;
    ApiError e;
    // ASSERT, because the kind means nothing if the message was refused.
    ASSERT_TRUE(parse_socket_message(R"({"type": "heartbeat"})", HEAD, &m, &e));
    EXPECT_EQ(m.kind, SocketKind::heartbeat);
    // An all-zero geometry stands for a head that cannot take a drive yet. The message itself is
    // well formed, so the answer is 503 and not the 400 of a bad message.
    const AxisGeometry none[2] = {};
    EXPECT_FALSE(parse_socket_message(R"({"type": "drive", "pan": 1, "tilt": 0})", none, &m, &e));
    EXPECT_EQ(e.status, 503);
}
