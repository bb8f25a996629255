// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The command language: what each payload becomes, and every refusal with its reason.
#include <gtest/gtest.h>

#include <array>

#include "commands.h"

using namespace mqttbridge;

namespace {

// 51200 microsteps a turn: one degree is 142.2 microsteps.
AxisLimits pan()
{
    AxisLimits a;
    a.rotation_steps = 51200;
    // With the ends joined any angle is reachable, so no travel limits are set and move_to wraps
    // into one turn.
    a.ends_joined = true;
    // 20000 microsteps a second is 20000 * 360 / 51200 = 140.6 degrees a second, which is why the
    // refusal table's run of 200 is too fast.
    a.max_speed = 20000;
    a.default_speed = 7000;
    return a;
}

AxisLimits tilt()
{
    AxisLimits a;
    a.rotation_steps = 51200;
    a.min_position = 0;
    // Half a turn: the tilt travels from 0 to 180 degrees, both ends included.
    a.max_position = 25600;
    a.max_speed = 20000;
    a.default_speed = 7000;
    return a;
}

// One row of the table of accepted payloads. The name becomes part of the test's name, so it must
// be unique and hold only letters, digits and underscores.
struct AxisCase {
    const char *name;
    bool joined;
    const char *payload;
    Action action;
    int32_t value;   // position, distance or run speed
    // Rows for run and stop hold 0 here, and the test does not look at it.
    uint32_t speed;  // for moves
    const char *id;
};

class AxisCommands : public ::testing::TestWithParam<AxisCase> {};

TEST_P(AxisCommands, BecomeMicrostepsOfTheAxis)
{
    const AxisCase &c = GetParam();
    Command cmd;
    Refusal why;
    ASSERT_TRUE(parse_axis_command(c.payload, c.joined ? pan() : tilt(), &cmd, &why)) << why.message;
    EXPECT_EQ(cmd.action, c.action);
    EXPECT_EQ(cmd.id, c.id);
    // Only the fields that belong to the action are compared. A stop carries no number, so the
    // action and the id are all there is to check.
    switch (c.action) {
    case Action::MoveTo:
        EXPECT_EQ(cmd.position, c.value);
        EXPECT_EQ(cmd.speed, c.speed);
        break;
    case Action::MoveBy:
        EXPECT_EQ(cmd.distance, c.value);
        EXPECT_EQ(cmd.speed, c.speed);
        break;
    case Action::Run:
        EXPECT_EQ(cmd.run_speed, c.value);
        break;
    default:
        break;
    }
}

// The numbers are degrees * 51200 / 360. 90 gives 12800; -90 gives -12800, which wraps to 38400;
// 720 is two whole turns and so 0. Results go to the nearest microstep: -10.5 is -1493.3 and
// becomes -1493, while -30 is -4266.7 and becomes -4267, which truncation would make -4266. Moves
// without a speed take the axis's default of 7000. A numeric id comes back as text.
INSTANTIATE_TEST_SUITE_P(
    Table, AxisCommands,
    ::testing::Values(
        AxisCase{"pan_move_to_90", true, R"({"move_to": 90})", Action::MoveTo, 12800, 7000, ""},
        AxisCase{"pan_move_to_negative_wraps", true, R"({"move_to": -90, "speed": 45})", Action::MoveTo, 38400, 6400,
                 ""},
        AxisCase{"pan_move_to_full_turn_is_zero", true, R"({"move_to": 720})", Action::MoveTo, 0, 7000, ""},
        AxisCase{"tilt_move_to_end", false, R"({"move_to": 180, "id": "a1"})", Action::MoveTo, 25600, 7000, "a1"},
        AxisCase{"move_by_back", true, R"({"move_by": -10.5, "speed": 10})", Action::MoveBy, -1493, 1422, ""},
        AxisCase{"run_negative", true, R"({"run": -30, "id": 7})", Action::Run, -4267, 0, "7"},
        AxisCase{"stop", false, R"({"stop": true})", Action::Stop, 0, 0, ""}),
    [](const ::testing::TestParamInfo<AxisCase> &i) { return std::string(i.param.name); });

// The reason is a fixed word that is compared exactly. The message is free text that only has to
// be there.
struct RefusalCase {
    const char *name;
    bool joined;
    const char *payload;
    const char *reason;
};

class AxisRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(AxisRefusals, NameTheirReason)
{
    const RefusalCase &c = GetParam();
    Command cmd;
    Refusal why;
    EXPECT_FALSE(parse_axis_command(c.payload, c.joined ? pan() : tilt(), &cmd, &why));
    EXPECT_EQ(why.reason, c.reason) << why.message;
    EXPECT_FALSE(why.message.empty());
}

// The reasons separate three kinds of mistake. Text that is not strict JSON, or a value of the
// wrong type, is bad_json; a key that does not fit the action is unknown_key, even "speed" beside
// "stop"; a well-formed number beyond the limits is out_of_range. So 1e999, valid JSON but too
// large for a double, is out_of_range, while 0x10 and 010 are bad_json. For the tilt, 181 degrees
// is 25742 microsteps, past its end at 25600, and 1e9 degrees exceeds 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Table, AxisRefusals,
    ::testing::Values(
        RefusalCase{"not_json", true, "move_to 90", "bad_json"},
        RefusalCase{"not_an_object", true, "[1,2]", "bad_json"},
        RefusalCase{"unknown_key", true, R"({"goto": 90})", "unknown_key"},
        RefusalCase{"extra_unknown_key", true, R"({"move_to": 90, "fast": true})", "unknown_key"},
        RefusalCase{"two_actions", true, R"({"move_to": 90, "stop": true})", "bad_json"},
        RefusalCase{"string_angle", true, R"({"move_to": "90"})", "bad_json"},
        RefusalCase{"tilt_beyond_travel", false, R"({"move_to": 181})", "out_of_range"},
        RefusalCase{"tilt_below_travel", false, R"({"move_to": -1})", "out_of_range"},
        RefusalCase{"speed_zero", true, R"({"move_to": 10, "speed": 0})", "out_of_range"},
        RefusalCase{"speed_above_top", true, R"({"move_by": 10, "speed": 1000})", "out_of_range"},
        RefusalCase{"speed_with_stop", true, R"({"stop": true, "speed": 10})", "unknown_key"},
        RefusalCase{"run_zero", true, R"({"run": 0})", "out_of_range"},
        RefusalCase{"run_above_top", true, R"({"run": 200})", "out_of_range"},
        RefusalCase{"move_by_many_turns", true, R"({"move_by": 1e9})", "out_of_range"},
        RefusalCase{"stop_false", true, R"({"stop": false})", "bad_json"},
        RefusalCase{"id_too_long", true,
                    R"({"stop": true, "id": "0123456789012345678901234567890123456789012345678901234567890123456789"})",
                    "out_of_range"},
        RefusalCase{"id_object", true, R"({"stop": true, "id": {}})", "bad_json"},
        // Strictly RFC 8259: what a lenient parser would read as something else.
        RefusalCase{"integer_beyond_64_bits", true, R"({"move_by": 99999999999999999999})", "out_of_range"},
        RefusalCase{"run_beyond_64_bits", true, R"({"run": 99999999999999999999})", "out_of_range"},
        RefusalCase{"id_beyond_64_bits", true, R"({"stop": true, "id": 99999999999999999999})", "out_of_range"},
        RefusalCase{"hexadecimal", true, R"({"move_by": 0x10})", "bad_json"},
        RefusalCase{"leading_zero", true, R"({"move_by": 010})", "bad_json"},
        RefusalCase{"single_quotes", true, R"({'move_to': 90})", "bad_json"},
        RefusalCase{"a_comment", true, R"({"move_to": 90 /* degrees */})", "bad_json"},
        RefusalCase{"a_line_comment", true, "// go\n{\"move_to\": 90}", "bad_json"},
        RefusalCase{"two_objects", true, R"({"move_to": 90}{"move_to": 180})", "bad_json"},
        RefusalCase{"duplicate_key", true, R"({"move_to": 90, "move_to": 180})", "bad_json"},
        RefusalCase{"run_far_below_top", true, R"({"run": -1e30})", "out_of_range"},
        RefusalCase{"run_beyond_doubles", true, R"({"run": -1e999})", "out_of_range"}),
    [](const ::testing::TestParamInfo<RefusalCase> &i) { return std::string(i.param.name); });

TEST(AxisCommands, AreRefusedWhileTheAxisIsUnknown)
{
    Command cmd;
    Refusal why;
    // Default-built limits stand for an axis whose geometry has not arrived. Even a stop, which
    // needs no geometry, is refused then.
    EXPECT_FALSE(parse_axis_command(R"({"stop": true, "id": "x"})", AxisLimits(), &cmd, &why));
    EXPECT_EQ(why.reason, "not_ready");
    EXPECT_EQ(why.id, "x");  // the refusal still names the command
    EXPECT_EQ(why.command, "stop");
}

TEST(Payloads, AboveFourKilobytesAreRefusedUnread)
{
    // The padding alone is as long as the limit, so the whole payload is surely above it. "pad" is
    // also an unknown key, so getting too_large shows that the size is checked before the keys.
    std::string big = R"({"stop": true, "pad": ")" + std::string(MAX_PAYLOAD_BYTES, 'x') + "\"}";
    Command cmd;
    Refusal why;
    EXPECT_FALSE(parse_axis_command(big, pan(), &cmd, &why));
    EXPECT_EQ(why.reason, "too_large");
    EXPECT_FALSE(parse_head_command(big, true, &cmd, &why));
    EXPECT_EQ(why.reason, "too_large");
}

TEST(HeadCommands, TakeHomeStopAllAndPower)
{
    Command cmd;
    Refusal why;
    // The second argument says whether the payload came on the fleet topic (true) or on the head's
    // own (false). Only the fleet topic accepts "heads".
    ASSERT_TRUE(parse_head_command(R"({"home": true, "id": "h"})", false, &cmd, &why));
    EXPECT_EQ(cmd.action, Action::Home);
    ASSERT_TRUE(parse_head_command(R"({"power": 5})", false, &cmd, &why));
    EXPECT_EQ(cmd.power, 5u);
    ASSERT_TRUE(parse_head_command(R"({"stop_all": true, "heads": ["a", "b-2"]})", true, &cmd, &why));
    EXPECT_EQ(cmd.heads, (std::vector<std::string>{"a", "b-2"}));

    // Parsed as fleet messages, so that "heads" itself is allowed and each refusal comes from its
    // content. "fleet" is made of valid letters but is reserved, and a repeated "heads" is refused
    // rather than letting the last one win.
    const char *refused[][2] = {
        {R"({"power": 0})", "out_of_range"},
        {R"({"power": 2})", "out_of_range"},
        {R"({"power": 1.5})", "bad_json"},
        {R"({"home": 1})", "bad_json"},
        {R"({"move_to": 3})", "unknown_key"},
        {R"({"stop_all": true, "heads": ["a/b"]})", "bad_json"},
        // An empty list addresses no head (leaving "heads" out addresses all).
        {R"({"home": true, "heads": []})", "out_of_range"},
        {R"({"stop_all": true, "heads": ["fleet"]})", "bad_json"},
        {R"({"home": true, "heads": ["a"], "heads": []})", "bad_json"},
    };
    // The same cmd and why serve every row, so each refusal has to overwrite the reason left by
    // the one before.
    for (auto &r : refused) {
        EXPECT_FALSE(parse_head_command(r[0], true, &cmd, &why)) << r[0];
        EXPECT_EQ(why.reason, r[1]) << r[0];
    }
    // An expiry: "sent" and "ttl" together.
    ASSERT_TRUE(parse_head_command(R"({"home": true, "sent": 1767225600.5, "ttl": 5})", false, &cmd, &why));
    // The expiry is the sending time plus the time to live: 1767225600.5 + 5.
    EXPECT_DOUBLE_EQ(cmd.expires_at, 1767225605.5);
    ASSERT_TRUE(parse_head_command(R"({"home": true})", false, &cmd, &why));
    // cmd still holds the expiry of the command before, so this also shows that parsing clears it.
    // 0 means that the command does not expire.
    EXPECT_EQ(cmd.expires_at, 0.0);
    // Either key without the other is bad_json, as is a sending time that is not a number. With
    // both present, a time to live of 0 or of a million and a negative sending time are
    // out_of_range.
    for (auto &r :
         std::vector<std::array<const char *, 2>>{{R"({"home": true, "ttl": 5})", "bad_json"},
                                                  {R"({"home": true, "sent": 1767225600})", "bad_json"},
                                                  {R"({"home": true, "sent": "now", "ttl": 5})", "bad_json"},
                                                  {R"({"home": true, "sent": 1767225600, "ttl": 0})", "out_of_range"},
                                                  {R"({"home": true, "sent": 1767225600, "ttl": 1e6})", "out_of_range"},
                                                  {R"({"home": true, "sent": -1, "ttl": 5})", "out_of_range"}}) {
        EXPECT_FALSE(parse_head_command(r[0], false, &cmd, &why)) << r[0];
        EXPECT_EQ(why.reason, r[1]) << r[0];
    }
    // Axis commands take the same pair of keys: 100 + 2.5.
    ASSERT_TRUE(parse_axis_command(R"({"move_to": 10, "sent": 100, "ttl": 2.5})", pan(), &cmd, &why)) << why.message;
    EXPECT_DOUBLE_EQ(cmd.expires_at, 102.5);
    // "heads" belongs to the fleet topic only.
    EXPECT_FALSE(parse_head_command(R"({"stop_all": true, "heads": []})", false, &cmd, &why));
    EXPECT_EQ(why.reason, "unknown_key");
}

TEST(HeadIds, AreLettersDigitsUnderscoresAndDashes)
{
    EXPECT_TRUE(valid_head_id("cam-01_a"));
    // In MQTT a slash separates topic levels and + and # are wildcards, so an id holding one would
    // change the topic it is put into. The umlaut shows that letters means ASCII letters.
    for (const char *bad : {"", "a/b", "a+b", "a#", "a b", "ä", "fleet"})
        EXPECT_FALSE(valid_head_id(bad)) << bad;
    // 65 valid letters are refused for their length alone.
    EXPECT_FALSE(valid_head_id(std::string(65, 'a')));
}

}  // namespace

namespace {

// Covers fleet messages that may be faulty: a head should answer one only if the message names it,
// or every head would report the same mistake. "hom" and a home of 1 are not valid commands, yet
// their "heads" can still be read. Without "heads" the result is false, although a valid message
// of that form addresses all heads. An entry of the wrong type is passed over and "h1" after it
// still counts, but a bare string in place of the list does not.
TEST(FleetMessages, AreAnsweredByTheHeadsTheyNameOnly)
{
    struct Case {
        const char *payload;
        bool h1;
    } cases[] = {
        {R"({"hom": true, "heads": ["h1"]})", true},
        {R"({"home": 1, "heads": ["h0", "h1"]})", true},
        {R"({"home": true, "heads": ["h0"]})", false},
        {R"({"hom": true})", false},
        {R"({"home": tru, "heads": ["h1"]})", false},  // not JSON: its heads cannot be read
        {R"({"home": true, "heads": "h1"})", false},
        {R"({"home": true, "heads": [1, "h1"]})", true},
        {"[\"h1\"]", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(fleet_names_head(c.payload, "h1"), c.h1) << c.payload;
}

}  // namespace
