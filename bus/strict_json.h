// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// A strict reader's first pass over a JSON text from outside (a page's message, an API body, an
// MQTT command): exactly RFC 8259 and nothing a lenient parser would also take. No comments, no
// single quotes, no hexadecimal or leading zeros, no trailing commas, one value and nothing after
// it, valid UTF-8, no duplicate member names, and a nesting depth that cannot exhaust a stack.
// Whole numbers that no 64-bit integer holds and numbers beyond the double's range are refused as
// out of range (a lenient parser turns them into -1 or infinity). A text that passes is read the same
// by any conforming parser; the front-ends then read it with json-glib.
#pragma once

#include <cstddef>
#include <string>

namespace mcpt {

enum class JsonCheck { ok, bad_json, out_of_range };

constexpr int JSON_MAX_DEPTH = 32;

// Checks `text`; on anything but ok, *why says what and where ("duplicate member \"pan\" at byte 17").
// Texts holding the character U+0000 are refused too: the programs reading them use C strings.
JsonCheck check_json(const char *text, size_t length, std::string *why);
inline JsonCheck check_json(const std::string &text, std::string *why)
{
    return check_json(text.data(), text.size(), why);
}

}  // namespace mcpt
