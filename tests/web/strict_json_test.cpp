// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The strict check of JSON from outside: what RFC 8259 allows passes, and each thing that a lenient
// parser would also take (and read as something else) is refused, numbers beyond 64 bits or the
// double's range as out of range.
#include <gtest/gtest.h>

#include <string>

#include "strict_json.h"

using mcpt::check_json;
using mcpt::JsonCheck;

TEST(StrictJson, RefusesWhatRfc8259DoesNotAllow)
{
    struct Case {
        std::string text;
        JsonCheck expected;
    };
    const Case cases[] = {
        {R"({"move_to": 90, "id": "a", "heads": ["x", "y"], "f": -0.5e-3, "t": true, "n": null})", JsonCheck::ok},
        {" \t\r\n[1, {\"a\": {}}, [], \"\\u00e9\\ud83d\\ude00\\n\\/\"] ", JsonCheck::ok},
        {"\"caf\xc3\xa9\"", JsonCheck::ok},
        {"9223372036854775807", JsonCheck::ok},
        {"-9223372036854775808", JsonCheck::ok},
        {"1e308", JsonCheck::ok},
        {"-1e30", JsonCheck::ok},  // finite: its range is the reader's to check
        {"99999999999999999999", JsonCheck::out_of_range},
        {"9223372036854775808", JsonCheck::out_of_range},
        {"-9223372036854775809", JsonCheck::out_of_range},
        {"1e999", JsonCheck::out_of_range},
        {"-1e999", JsonCheck::out_of_range},
        {"", JsonCheck::bad_json},
        {"0x10", JsonCheck::bad_json},
        {"010", JsonCheck::bad_json},
        {"-", JsonCheck::bad_json},
        {"1.", JsonCheck::bad_json},
        {".5", JsonCheck::bad_json},
        {"+1", JsonCheck::bad_json},
        {"1e", JsonCheck::bad_json},
        {"NaN", JsonCheck::bad_json},
        {"Infinity", JsonCheck::bad_json},
        {"{'move_to': 1}", JsonCheck::bad_json},
        {"{\"a\": 'x'}", JsonCheck::bad_json},
        {"{\"a\": 1 /* c */}", JsonCheck::bad_json},
        {"// c\n{}", JsonCheck::bad_json},
        {"{\"a\": 1} {\"b\": 2}", JsonCheck::bad_json},
        {"{\"a\": 1}x", JsonCheck::bad_json},
        {"{\"a\": 1, \"a\": 2}", JsonCheck::bad_json},
        {"{\"a\": 1, \"\\u0061\": 2}", JsonCheck::bad_json},  // the same name, escaped
        {"{\"a\": 1,}", JsonCheck::bad_json},
        {"[1,]", JsonCheck::bad_json},
        {"{a: 1}", JsonCheck::bad_json},
        {"[True]", JsonCheck::bad_json},
        {"\"tab\tin\"", JsonCheck::bad_json},
        {"\"\\x41\"", JsonCheck::bad_json},
        {"\"\\u12\"", JsonCheck::bad_json},
        {"\"\\ud800\"", JsonCheck::bad_json},
        {"\"\\udc00\\ud800\"", JsonCheck::bad_json},
        {"\"x\\u0000y\"", JsonCheck::bad_json},
        {std::string("\"x\0y\"", 5), JsonCheck::bad_json},
        {"\"\xc3\"", JsonCheck::bad_json},
        {"\"\xc0\xaf\"", JsonCheck::bad_json},      // an overlong form
        {"\"\xed\xa0\x80\"", JsonCheck::bad_json},  // a surrogate in UTF-8
        {"\"unterminated", JsonCheck::bad_json},
        {std::string(33, '[') + std::string(33, ']'), JsonCheck::bad_json},
        {std::string(32, '[') + std::string(32, ']'), JsonCheck::ok},
    };
    for (const Case &c : cases) {
        std::string why;
        EXPECT_EQ(check_json(c.text, &why), c.expected) << c.text << ": " << why;
        EXPECT_EQ(why.empty(), c.expected == JsonCheck::ok) << c.text;
    }
    std::string why;
    check_json("{\"pan\": 1, \"pan\": 2}", &why);
    EXPECT_EQ(why, "duplicate member \"pan\" at byte 11");
}
