// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "commands.h"

#include <json-glib/json-glib.h>

#include <cmath>
#include <cstring>

#include "strict_json.h"

namespace mqttbridge {
namespace {

// Turns JSON payloads into a checked Command, or into a Refusal holding a reason word and a
// sentence. Both parsers take the same path: parse_object yields the top-level object, read_id and
// find_action fill in the id and action, read_expiry the deadline, and then the action's own value
// is checked. The steps are chained through a bool, so the first failure decides the refusal and
// the later ones are skipped. The JsonParser owns the tree, so it is released after the last
// member is read. Entries in this table stand in the order of the Action enum, because indexes are
// cast both ways.
const char *const ACTION_KEYS[] = {"move_to", "move_by", "run", "stop", "home", "stop_all", "power"};

// Returns false so that a caller can refuse and fail in one statement. It leaves id and command in
// the Refusal alone, so whatever was read before the failure still goes back with the reason.
bool refuse(Refusal *why, const char *reason, std::string message)
{
    why->reason = reason;
    why->message = std::move(message);
    return false;
}

// Parses the payload into its top-level object; false with a bad_json or too_large refusal.
JsonObject *parse_object(const std::string &payload, JsonParser **parser, Refusal *why)
{
    // The size is tested before any parsing, in bytes rather than characters; a payload of exactly
    // MAX_PAYLOAD_BYTES passes.
    if (payload.size() > MAX_PAYLOAD_BYTES) {
        refuse(why, "too_large", "the payload is larger than " + std::to_string(MAX_PAYLOAD_BYTES) + " bytes");
        return nullptr;
    }
    // Strictly RFC 8259 first: json-glib alone takes comments, single quotes, duplicate keys (the
    // last wins) and the first of two objects, and turns integers beyond 64 bits into -1.
    std::string strict_why;
    // An out-of-range result keeps its own reason word, so the sender can tell a value that is too
    // big from text that is not JSON.
    switch (mcpt::check_json(payload, &strict_why)) {
    case mcpt::JsonCheck::ok:
        break;
    case mcpt::JsonCheck::bad_json:
        refuse(why, "bad_json", "not JSON: " + strict_why);
        return nullptr;
    case mcpt::JsonCheck::out_of_range:
        refuse(why, "out_of_range", strict_why);
        return nullptr;
    }
    *parser = json_parser_new();
    GError *error = nullptr;
    // By now *parser is set, so the caller has to unref it even when this fails and the function
    // returns null.
    if (!json_parser_load_from_data(*parser, payload.data(), static_cast<gssize>(payload.size()), &error)) {
        refuse(why, "bad_json", std::string("not JSON: ") + error->message);
        g_error_free(error);
        return nullptr;
    }
    // Valid JSON may still be an array or a bare value such as 5, which has no members to look up.
    JsonNode *root = json_parser_get_root(*parser);
    if (root == nullptr || !JSON_NODE_HOLDS_OBJECT(root)) {
        refuse(why, "bad_json", "a command is a JSON object");
        return nullptr;
    }
    // The object is borrowed from the parser: it and its nodes are valid until the caller unrefs
    // the parser.
    return json_node_get_object(root);
}

// A number member as a finite double; false when it is not one.
bool number(JsonNode *node, double *out)
{
    if (!JSON_NODE_HOLDS_VALUE(node))
        return false;
    // The type is tested first so that a quoted "30" or true does not pass for a number. Whole
    // numbers and fractions are both taken.
    GType t = json_node_get_value_type(node);
    if (t != G_TYPE_INT64 && t != G_TYPE_DOUBLE)
        return false;
    *out = json_node_get_double(node);
    // *out is already written here even if the value is not finite, so callers use it only after a
    // true result.
    return std::isfinite(*out);
}

// False, 1 and "true" fail here as much as a missing value would, so {"stop": false} is refused
// rather than taken as a stop.
bool boolean_true(JsonNode *node)
{
    return JSON_NODE_HOLDS_VALUE(node) && json_node_get_value_type(node) == G_TYPE_BOOLEAN &&
           json_node_get_boolean(node);
}

// Reads the optional id (a string, or a whole number written as one); false when it is malformed.
bool read_id(JsonObject *o, Command *out, Refusal *why)
{
    // An absent id gives a null pointer and is fine. An explicit JSON null gives a node that
    // matches neither type below and is refused as bad_json.
    JsonNode *node = json_object_get_member(o, "id");
    if (node == nullptr)
        return true;
    if (JSON_NODE_HOLDS_VALUE(node) && json_node_get_value_type(node) == G_TYPE_STRING) {
        out->id = json_node_get_string(node);
    } else if (JSON_NODE_HOLDS_VALUE(node) && json_node_get_value_type(node) == G_TYPE_INT64) {
        // The number 42 becomes the string "42"; 42.0 is a double and is refused.
        out->id = std::to_string(json_node_get_int(node));
    } else {
        return refuse(why, "bad_json", "id must be a string or a whole number");
    }
    // The length counts bytes, so non-ASCII characters use up more of the limit. A rejected id is
    // cleared so that an overlong one is not carried on in the command.
    if (out->id.empty() || out->id.size() > MAX_ID_LENGTH) {
        out->id.clear();
        return refuse(why, "out_of_range", "id must be 1 to " + std::to_string(MAX_ID_LENGTH) + " characters");
    }
    // Copied now so that a refusal from a later step can still be matched to its command by the
    // sender.
    why->id = out->id;
    return true;
}

// Finds the one action among the members; every member must be the action, an allowed extra or
// the id. False with unknown_key or bad_json.
bool find_action(JsonObject *o, const char *const *actions, size_t n_actions, const char *const *extras,
                 size_t n_extras, Action *action, Refusal *why)
{
    int found = 0;
    GList *members = json_object_get_members(o);
    bool ok = true;
    for (GList *m = members; m != nullptr && ok; m = m->next) {
        const char *key = static_cast<const char *>(m->data);
        bool known = std::strcmp(key, "id") == 0;
        for (size_t i = 0; i < n_extras && !known; ++i)
            known = std::strcmp(key, extras[i]) == 0;
        // Matches against the actions this topic allows, then looks the key up in ACTION_KEYS,
        // whose index is the enum value: "run" sits at index 2, which is Action::Run. An action of
        // the other topic is therefore an unknown key here.
        for (size_t i = 0; i < n_actions && !known; ++i) {
            if (std::strcmp(key, actions[i]) == 0) {
                known = true;
                ++found;
                for (size_t a = 0; a < G_N_ELEMENTS(ACTION_KEYS); ++a)
                    if (std::strcmp(key, ACTION_KEYS[a]) == 0)
                        *action = static_cast<Action>(a);
            }
        }
        if (!known)
            ok = refuse(why, "unknown_key", std::string("unknown key \"") + key + "\"");
    }
    // Frees the list cells alone; the key strings belong to the object.
    g_list_free(members);
    if (!ok)
        return false;
    // {"speed": 5} has no action and gives unknown_key, while {"run": 5, "stop": true} has two and
    // gives bad_json.
    if (found != 1)
        return refuse(why, found == 0 ? "unknown_key" : "bad_json", "a command names exactly one action");
    // Set once the action is unambiguous, so later refusals name the command and earlier ones
    // leave it empty.
    why->command = action_key(*action);
    return true;
}

// The optional expiry: "sent" (the sender's Unix time, seconds) and "ttl" (seconds), both or neither.
bool read_expiry(JsonObject *o, Command *out, Refusal *why)
{
    JsonNode *ttl = json_object_get_member(o, "ttl"), *sent = json_object_get_member(o, "sent");
    if (ttl == nullptr && sent == nullptr)
        return true;
    double t = 0, s = 0;
    if (ttl == nullptr || sent == nullptr || !number(ttl, &t) || !number(sent, &s))
        return refuse(why, "bad_json",
                      "ttl (seconds) and sent (the sender's Unix time in seconds) go together, both numbers");
    // Written as a negated range so that a value that fails to compare would be refused too. The
    // upper end is included: a ttl of exactly MAX_TTL_S passes.
    if (!(t > 0 && t <= MAX_TTL_S))
        return refuse(why, "out_of_range",
                      "ttl must lie above 0 and at most " + std::to_string(static_cast<int>(MAX_TTL_S)) + " seconds");
    // The upper bound also turns down a time given in milliseconds, such as 1700000000000.
    if (!(s > 0 && s < 1e11))
        return refuse(why, "out_of_range", "sent is a Unix time in seconds");
    // A sent of 1700000000 with a ttl of 30 gives 1700000030. The clock is not consulted here, so
    // an already expired command still parses.
    out->expires_at = s + t;
    return true;
}

// The speed of a move in microsteps per second: the optional "speed" in degrees per second, or the
// axis's default speed when none is given.
bool read_speed(JsonObject *o, const AxisLimits &axis, Command *out, Refusal *why)
{
    // The default speed is taken as it stands, already in microsteps per second; the range check
    // below applies to a speed from the payload.
    JsonNode *node = json_object_get_member(o, "speed");
    if (node == nullptr) {
        out->speed = axis.default_speed;
        return true;
    }
    double dps = 0;
    if (!number(node, &dps))
        return refuse(why, "bad_json", "speed must be a number of degrees per second");
    int64_t steps = degrees_to_steps(dps, axis.rotation_steps);
    // Checked after the conversion, so a positive speed too small to make one microstep per second
    // is refused along with zero and negative ones.
    if (steps < 1 || steps > static_cast<int64_t>(axis.max_speed))
        return refuse(why, "out_of_range",
                      "speed must lie above 0 and at most the axis's top speed of " +
                          std::to_string(steps_to_degrees(axis.max_speed, axis.rotation_steps)) +
                          " degrees per second");
    out->speed = static_cast<uint32_t>(steps);
    return true;
}

}  // namespace

// The index is not range-checked: a new Action needs its key at the same position in ACTION_KEYS.
const char *action_key(Action a)
{
    return ACTION_KEYS[static_cast<int>(a)];
}

// The allowed characters keep out '/', '+' and '#', which have a meaning of their own in MQTT
// topics. The ASCII test does not depend on the locale, and the comparison with "fleet" is
// case-sensitive.
bool valid_head_id(const std::string &id)
{
    // "fleet" is taken: <prefix>/fleet/command is the fleet's topic.
    if (id.empty() || id.size() > 64 || id == "fleet")
        return false;
    for (char c : id)
        if (!g_ascii_isalnum(c) && c != '_' && c != '-')
            return false;
    return true;
}

// Resets both outputs first, so nothing from an earlier call survives. After a false result *out
// may be partly filled and must not be used.
bool parse_axis_command(const std::string &payload, const AxisLimits &axis, Command *out, Refusal *why)
{
    *out = Command();
    *why = Refusal();
    JsonParser *parser = nullptr;
    JsonObject *o = parse_object(payload, &parser, why);
    bool ok = o != nullptr && read_id(o, out, why);
    static const char *const actions[] = {"move_to", "move_by", "run", "stop"};
    static const char *const extras[] = {"speed", "ttl", "sent"};
    ok = ok && find_action(o, actions, G_N_ELEMENTS(actions), extras, G_N_ELEMENTS(extras), &out->action, why);
    ok = ok && read_expiry(o, out, why);
    // Comes after the key checks, so a malformed command gets its own reason, and before the
    // conversions, because the turn length is used as a divisor below. It applies to stop as well.
    if (ok && axis.rotation_steps <= 0)
        ok = refuse(why, "not_ready", "the axis is not known yet (the head service has not answered)");
    // "speed" is on the shared list of extras, so find_action lets it through for run and stop; it
    // is turned away here.
    if (ok && out->action != Action::MoveTo && out->action != Action::MoveBy && json_object_has_member(o, "speed"))
        ok = refuse(why, "unknown_key", std::string("\"speed\" does not go with ") + action_key(out->action));
    if (ok) {
        JsonNode *node = json_object_get_member(o, action_key(out->action));
        double value = 0;
        switch (out->action) {
        case Action::Stop:
            if (!boolean_true(node))
                ok = refuse(why, "bad_json", "stop takes true");
            break;
        case Action::MoveTo: {
            if (!number(node, &value)) {
                ok = refuse(why, "bad_json", "move_to takes a number of degrees");
                break;
            }
            int64_t steps = degrees_to_steps(value, axis.rotation_steps);
            if (axis.ends_joined) {
                // Any angle names a place on the turn.
                int64_t turn = axis.rotation_steps;
                // The two extreme values are refused before the modulo, which would otherwise fold
                // them into some ordinary position and move the axis there.
                if (steps == INT64_MAX || steps == INT64_MIN) {
                    ok = refuse(why, "out_of_range", "move_to is out of range");
                    break;
                }
                // C++'s remainder keeps the sign of the dividend, hence the added turn. With 51200
                // steps to a turn, -12800 becomes 38400, and 51200 becomes 0.
                steps = ((steps % turn) + turn) % turn;
            } else if (steps < axis.min_position || steps > axis.max_position) {
                ok = refuse(why, "out_of_range",
                            "move_to must lie within the axis's travel, " +
                                std::to_string(steps_to_degrees(axis.min_position, axis.rotation_steps)) + " to " +
                                std::to_string(steps_to_degrees(axis.max_position, axis.rotation_steps)) + " degrees");
                break;
            }
            out->position = static_cast<int32_t>(steps);
            ok = read_speed(o, axis, out, why);
            break;
        }
        case Action::MoveBy: {
            if (!number(node, &value)) {
                ok = refuse(why, "bad_json", "move_by takes a number of degrees");
                break;
            }
            // The service's MaxDistance (16 turns), checked before the call.
            int64_t steps = degrees_to_steps(value, axis.rotation_steps);
            const int64_t longest = mcpt_client::longest_distance(axis);
            // Refused rather than shortened to the limit; a move of exactly the longest distance
            // passes in either direction.
            if (steps < -longest || steps > longest) {
                ok = refuse(why, "out_of_range",
                            "move_by is limited to " + std::to_string(steps_to_degrees(longest, axis.rotation_steps)) +
                                " degrees either way");
                break;
            }
            // Tested on the converted value, so it catches a tiny nonzero angle as well as 0.
            if (steps == 0) {
                ok = refuse(why, "out_of_range", "move_by is less than one microstep");
                break;
            }
            out->distance = static_cast<int32_t>(steps);
            ok = read_speed(o, axis, out, why);
            break;
        }
        case Action::Run: {
            if (!number(node, &value)) {
                ok = refuse(why, "bad_json", "run takes a number of degrees per second");
                break;
            }
            int64_t steps = degrees_to_steps(value, axis.rotation_steps);
            // The sign gives the direction, so both ends are checked. The cast comes before the
            // minus so that the negation is done in signed 64-bit arithmetic.
            if (steps == 0 || steps > static_cast<int64_t>(axis.max_speed) ||
                steps < -static_cast<int64_t>(axis.max_speed)) {
                ok = refuse(why, "out_of_range", "run must be nonzero and at most the axis's top speed (use stop)");
                break;
            }
            out->run_speed = static_cast<int32_t>(steps);
            break;
        }
        // Not reached for the other actions, since find_action was given just the four handled
        // above.
        default:
            break;
        }
    }
    // The parser is null when the payload was refused before it was created. Once it is released,
    // o and its nodes are gone; what the command keeps has been copied into *out.
    if (parser != nullptr)
        g_object_unref(parser);
    return ok;
}

bool parse_head_command(const std::string &payload, bool fleet, Command *out, Refusal *why)
{
    *out = Command();
    *why = Refusal();
    JsonParser *parser = nullptr;
    JsonObject *o = parse_object(payload, &parser, why);
    bool ok = o != nullptr && read_id(o, out, why);
    static const char *const actions[] = {"home", "stop_all", "power"};
    static const char *const extras[] = {"ttl", "sent", "heads"};  // heads on the fleet topic only
    // The count of 2 hides the last entry, so "heads" must stay at the end of the list. On a
    // single head's topic it is then an unknown key.
    ok = ok && find_action(o, actions, G_N_ELEMENTS(actions), extras, fleet ? 3 : 2, &out->action, why);
    ok = ok && read_expiry(o, out, why);
    if (ok) {
        JsonNode *node = json_object_get_member(o, action_key(out->action));
        double value = 0;
        if (out->action == Action::Power) {
            // The mask is 13. 5 (1 and 4) passes, 6 fails because bit 2 is not known, and 14 fails
            // the range test. That range test runs before the cast, so a negative or huge double
            // is never converted to uint32_t.
            const uint32_t known = 0x1 | 0x4 | 0x8;
            if (!number(node, &value) || value != std::floor(value))
                ok = refuse(why, "bad_json", "power takes a whole number");
            else if (value < 1 || value > known || (static_cast<uint32_t>(value) & ~known) != 0)
                ok = refuse(why, "out_of_range", "power is a nonzero combination of 1 (default), 4 (limited), 8 (max)");
            else
                out->power = static_cast<uint32_t>(value);
        } else if (!boolean_true(node)) {
            ok = refuse(why, "bad_json", std::string(action_key(out->action)) + " takes true");
        }
    }
    if (ok && fleet && json_object_has_member(o, "heads")) {
        JsonNode *node = json_object_get_member(o, "heads");
        if (!JSON_NODE_HOLDS_ARRAY(node)) {
            ok = refuse(why, "bad_json", "heads is a list of head ids");
        } else {
            JsonArray *a = json_node_get_array(node);
            // An empty list is refused because an empty heads in the Command means that the
            // message is for every head.
            if (json_array_get_length(a) == 0)
                ok = refuse(why, "out_of_range", "heads names no head (leave it out to address every head)");
            // Stops at the first bad entry. Order and repeated ids are kept as sent.
            for (guint i = 0; ok && i < json_array_get_length(a); ++i) {
                JsonNode *e = json_array_get_element(a, i);
                if (!JSON_NODE_HOLDS_VALUE(e) || json_node_get_value_type(e) != G_TYPE_STRING ||
                    !valid_head_id(json_node_get_string(e)))
                    ok = refuse(why, "bad_json", "heads is a list of head ids ([A-Za-z0-9_-])");
                else
                    out->heads.emplace_back(json_node_get_string(e));
            }
        }
    }
    if (parser != nullptr)
        g_object_unref(parser);
    return ok;
}

}  // namespace mqttbridge

namespace mqttbridge {

// Looks at "heads" without checking the action or the other keys, so it still works on a message
// that parse_head_command refused. A payload that parse_object turns down, for its size or its
// syntax, gives false.
bool fleet_names_head(const std::string &payload, const std::string &head_id)
{
    Refusal ignored;
    JsonParser *parser = nullptr;
    JsonObject *o = parse_object(payload, &parser, &ignored);
    bool named = false;
    JsonNode *heads = o != nullptr ? json_object_get_member(o, "heads") : nullptr;
    if (heads != nullptr && JSON_NODE_HOLDS_ARRAY(heads)) {
        JsonArray *a = json_node_get_array(heads);
        // Entries that are not strings are skipped rather than ending the search, so a head named
        // beside a malformed entry is still found.
        for (guint i = 0; !named && i < json_array_get_length(a); ++i) {
            JsonNode *e = json_array_get_element(a, i);
            named = JSON_NODE_HOLDS_VALUE(e) && json_node_get_value_type(e) == G_TYPE_STRING &&
                    head_id == json_node_get_string(e);
        }
    }
    if (parser != nullptr)
        g_object_unref(parser);
    return named;
}

}  // namespace mqttbridge
