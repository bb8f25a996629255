// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "json_body.h"

#include <cmath>
#include <cstring>

#include "api.h"
#include "strict_json.h"

namespace web {

// Reads one JSON object and hands out its members as checked values. parse() puts the text through
// check_json() first and only then lets json-glib build the tree, in which the getters find their
// members through member(). Refusals all go through invalid(), whose constant false lets a check
// fill the error and return in one statement. integer() and text() leave *out untouched when they
// refuse.
bool invalid(ApiError *e, const std::string &message)
{
    e->status = 400;
    e->name = INVALID_ARGS;
    e->message = message;
    return false;
}

JsonBody::~JsonBody()
{
    // The parser owns the tree that object_ points into, so object_ is not released separately.
    if (parser_ != nullptr)
        g_object_unref(parser_);
}

bool JsonBody::parse(const std::string &text, bool empty_ok, ApiError *e)
{
    // parser_ and object_ stay null here, so has() is false for every name and the getters refuse
    // as for a missing member.
    if (text.empty() && empty_ok)
        return true;
    std::string why;
    switch (mcpt::check_json(text, &why)) {
    case mcpt::JsonCheck::ok:
        break;
    case mcpt::JsonCheck::bad_json:
        return invalid(e, "not JSON: " + why);
    case mcpt::JsonCheck::out_of_range:
        return invalid(e, why);
    }
    parser_ = json_parser_new();
    if (!json_parser_load_from_data(parser_, text.data(), static_cast<gssize>(text.size()), nullptr))
        return invalid(e, "not JSON");
    JsonNode *root = json_parser_get_root(parser_);
    // Valid JSON with another root, such as [1] or 5, is refused here, since the members are
    // looked up in an object.
    if (root == nullptr || !JSON_NODE_HOLDS_OBJECT(root))
        return invalid(e, "not a JSON object");
    object_ = json_node_get_object(root);
    return true;
}

JsonNode *JsonBody::member(const char *name) const
{
    // An explicit null counts as present: has() is true for it, while the getters refuse it by its
    // type.
    return object_ != nullptr && json_object_has_member(object_, name) ? json_object_get_member(object_, name)
                                                                       : nullptr;
}

bool JsonBody::integer(const char *name, int64_t lo, int64_t hi, int64_t *out, ApiError *e) const
{
    JsonNode *n = member(name);
    if (n == nullptr)
        return invalid(e, std::string("'") + name + "' is missing");
    // The node's type decides, not its value: 5 is taken, but 5.0 is held as a double and true as
    // a boolean, and both are refused.
    if (!JSON_NODE_HOLDS_VALUE(n) || json_node_get_value_type(n) != G_TYPE_INT64)
        return invalid(e, std::string("'") + name + "' is not a whole number");
    const int64_t v = json_node_get_int(n);
    // Both limits are allowed: with -100..100, -100 passes and 101 is refused.
    if (v < lo || v > hi)
        return invalid(e, std::string("'") + name + "' " + std::to_string(v) + " outside " + std::to_string(lo) + ".." +
                              std::to_string(hi));
    *out = v;
    return true;
}

bool JsonBody::number(const char *name, double *out, ApiError *e) const
{
    JsonNode *n = member(name);
    if (n == nullptr || !JSON_NODE_HOLDS_VALUE(n) ||
        (json_node_get_value_type(n) != G_TYPE_INT64 && json_node_get_value_type(n) != G_TYPE_DOUBLE))
        return invalid(e, std::string("'") + name + "' is not a number");
    *out = json_node_get_double(n);
    if (!std::isfinite(*out))
        return invalid(e, std::string("'") + name + "' is not a number");
    return true;
}

bool JsonBody::text(const char *name, size_t max, std::string *out, ApiError *e) const
{
    JsonNode *n = member(name);
    if (n == nullptr || !JSON_NODE_HOLDS_VALUE(n) || json_node_get_value_type(n) != G_TYPE_STRING)
        return invalid(e, std::string("'") + name + "' is not a text");
    const char *s = json_node_get_string(n);
    // The limit counts UTF-8 bytes, so ten two-byte letters count as 20.
    if (std::strlen(s) > max)
        return invalid(e, std::string("'") + name + "' is longer than " + std::to_string(max) + " characters");
    *out = s;
    return true;
}

}  // namespace web
