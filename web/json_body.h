// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// A JSON object from outside (an API body, a page's WebSocket message) with its members read as
// typed values, each checked: whole numbers within limits (never a boolean, a fraction or a number
// written with an exponent beyond them), finite numbers, texts of a bounded length. The text is checked
// against RFC 8259 first, so what json-glib would take leniently (duplicate members, numbers beyond
// 64 bits that it turns into -1) never gets this far.
#pragma once

#include <json-glib/json-glib.h>

#include <cstdint>
#include <string>

namespace web {

struct ApiError;

class JsonBody {
public:
    JsonBody() = default;
    ~JsonBody();
    JsonBody(const JsonBody &) = delete;
    JsonBody &operator=(const JsonBody &) = delete;

    // Parses the text as one JSON object; an empty text is an empty object when empty_ok.
    bool parse(const std::string &text, bool empty_ok, ApiError *e);
    bool has(const char *name) const { return member(name) != nullptr; }
    // An integer member in lo..hi.
    bool integer(const char *name, int64_t lo, int64_t hi, int64_t *out, ApiError *e) const;
    // A finite number member.
    bool number(const char *name, double *out, ApiError *e) const;
    // A text member of at most `max` bytes.
    bool text(const char *name, size_t max, std::string *out, ApiError *e) const;

private:
    JsonNode *member(const char *name) const;
    JsonParser *parser_ = nullptr;
    JsonObject *object_ = nullptr;
};

// Fills *e as a refusal of the arguments (400, InvalidArgs); false.
bool invalid(ApiError *e, const std::string &message);

}  // namespace web
