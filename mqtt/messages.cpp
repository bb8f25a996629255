// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "messages.h"

#include <json-glib/json-glib.h>

#include <cmath>

namespace mqttbridge {
namespace {

// Builds one JSON object through fn(builder) and returns its text.
template <typename Fn>
std::string object_json(Fn fn)
{
    // Callers add only the members; the braces, the text and its release are handled here. The
    // generator is compact by default, so the result is one line. It is copied into a std::string
    // before g_free releases the C string.
    JsonBuilder *b = json_builder_new();
    json_builder_begin_object(b);
    fn(b);
    json_builder_end_object(b);
    JsonNode *root = json_builder_get_root(b);
    JsonGenerator *g = json_generator_new();
    json_generator_set_root(g, root);
    gchar *text = json_generator_to_data(g, nullptr);
    std::string s = text;
    g_free(text);
    g_object_unref(g);
    json_node_unref(root);
    g_object_unref(b);
    return s;
}

void member_string(JsonBuilder *b, const char *key, const std::string &value)
{
    json_builder_set_member_name(b, key);
    json_builder_add_string_value(b, value.c_str());
}

void member_int(JsonBuilder *b, const char *key, int64_t value)
{
    json_builder_set_member_name(b, key);
    json_builder_add_int_value(b, value);
}

void member_bool(JsonBuilder *b, const char *key, bool value)
{
    json_builder_set_member_name(b, key);
    json_builder_add_boolean_value(b, value);
}

void member_degrees(JsonBuilder *b, const char *key, int64_t steps, int32_t rotation_steps)
{
    // The factor of 1000 keeps three decimals: 17.353125 becomes 17353.125, is rounded to 17353
    // and gives 17.353.
    json_builder_set_member_name(b, key);
    // Three decimals: finer than a microstep on any head this drives.
    json_builder_add_double_value(b, std::round(steps_to_degrees(steps, rotation_steps) * 1000.0) / 1000.0);
}

// The key is written even when there is no id; the empty string that stands for that inside the
// program becomes null in the JSON.
void member_id(JsonBuilder *b, const std::string &id)
{
    json_builder_set_member_name(b, "id");
    if (id.empty())
        json_builder_add_null_value(b);
    else
        json_builder_add_string_value(b, id.c_str());
}

// The device block shared by every entity of a head.
void device_block(JsonBuilder *b, const DiscoveryInput &in)
{
    json_builder_set_member_name(b, "device");
    json_builder_begin_object(b);
    json_builder_set_member_name(b, "identifiers");
    json_builder_begin_array(b);
    json_builder_add_string_value(b, ("mcpt_" + in.head_id).c_str());
    json_builder_end_array(b);
    member_string(b, "name", "Pan/tilt head " + in.head_id);
    member_string(b, "model", "pan/tilt head");
    member_string(b, "manufacturer", "mcpt");
    json_builder_end_object(b);
}

// discovery_configs uses object in the unique id and in the config topic, and for several entities
// also derives the state or command topic from it. Renaming one therefore changes topics too.
struct Entity {
    const char *component;  // number, button, binary_sensor, sensor
    std::string object;     // pan, tilt, stop_pan, ...
    std::string name;
};

}  // namespace

// fleet_table looks up degrees, moving, status and homed by these names, and the discovery
// templates read degrees and status, so a renamed key has to change there too.
std::string axis_state_json(const AxisState &s, int32_t rotation_steps)
{
    return object_json([&](JsonBuilder *b) {
        member_int(b, "position", s.position);
        member_degrees(b, "degrees", s.position, rotation_steps);
        member_bool(b, "moving", s.moving);
        member_string(b, "status", s.status.empty() ? "unknown" : s.status);
        member_bool(b, "homed", s.homed);
        member_int(b, "power_modes", s.power_modes);
    });
}

std::string move_event_json(const std::string &axis, const std::string &id, const std::string &result, int32_t position,
                            int32_t rotation_steps)
{
    return object_json([&](JsonBuilder *b) {
        member_string(b, "type", "move");
        member_string(b, "axis", axis);
        member_id(b, id);
        member_string(b, "result", result);
        member_int(b, "position", position);
        member_degrees(b, "degrees", position, rotation_steps);
    });
}

std::string homing_event_json(const std::string &id, bool success, const std::string &message)
{
    return object_json([&](JsonBuilder *b) {
        member_string(b, "type", "homing");
        member_id(b, id);
        member_bool(b, "success", success);
        member_string(b, "message", message);
    });
}

std::string accepted_event_json(const std::string &command, const std::string &id)
{
    return object_json([&](JsonBuilder *b) {
        member_string(b, "type", "accepted");
        member_string(b, "command", command);
        member_id(b, id);
    });
}

// A refusal may have no command or no id; both keys are still written, as null.
std::string error_json(const Refusal &r)
{
    return object_json([&](JsonBuilder *b) {
        json_builder_set_member_name(b, "command");
        if (r.command.empty())
            json_builder_add_null_value(b);
        else
            json_builder_add_string_value(b, r.command.c_str());
        member_id(b, r.id);
        member_string(b, "reason", r.reason);
        member_string(b, "message", r.message);
    });
}

// Builds nine configs, one for each entity, each a topic with its JSON text; nothing is published
// here.
std::vector<DiscoveryConfig> discovery_configs(const DiscoveryInput &in)
{
    const std::string base = in.prefix + "/" + in.head_id;
    const std::vector<Entity> entities = {
        {"number", "pan", "Pan"},
        {"number", "tilt", "Tilt"},
        {"button", "stop_pan", "Stop pan"},
        {"button", "stop_tilt", "Stop tilt"},
        {"button", "stop_all", "Stop all"},
        {"button", "home", "Home"},
        {"binary_sensor", "moving", "Moving"},
        {"sensor", "pan_status", "Pan status"},
        {"sensor", "tilt_status", "Tilt status"},
    };
    std::vector<DiscoveryConfig> out;
    for (const Entity &e : entities) {
        // For the head h1 and stop_pan this is mcpt_h1_stop_pan, and the entity id is
        // button.mcpt_h1_stop_pan. Home Assistant knows an entity by its unique_id, so another
        // form of it would make new entities of the old ones.
        const std::string unique = "mcpt_" + in.head_id + "_" + e.object;
        std::string payload = object_json([&](JsonBuilder *b) {
            member_string(b, "name", e.name);
            member_string(b, "unique_id", unique);
            // Home Assistant's entity id (the deprecated object_id named only its second half).
            member_string(b, "default_entity_id", std::string(e.component) + "." + unique);
            // All entities of a head follow one status topic, so they become unavailable together.
            // The word online is also the one add_to_fleet compares with.
            member_string(b, "availability_topic", base + "/status");
            member_string(b, "payload_available", "online");
            member_string(b, "payload_not_available", "offline");
            device_block(b, in);
            const std::string component = e.component;
            if (component == "number") {
                const bool pan = e.object == "pan";
                const AxisLimits &a = pan ? in.pan : in.tilt;
                member_string(b, "state_topic", base + "/" + e.object + "/state");
                member_string(b, "value_template", "{{ value_json.degrees }}");
                member_string(b, "command_topic", base + "/" + e.object + "/set");
                member_string(b, "command_template", "{\"move_to\": {{ value }}}");
                member_string(b, "unit_of_measurement", "°");
                member_string(b, "mode", "box");
                // An axis whose ends are joined ranges from 0 to just under a whole turn; any
                // other takes its bounds from min_position and max_position.
                json_builder_set_member_name(b, "min");
                json_builder_add_double_value(b,
                                              a.ends_joined ? 0.0 : steps_to_degrees(a.min_position, a.rotation_steps));
                // With a last microstep at 359.98242 degrees the product is 359982.42, which is
                // raised to 359983 and gives 359.983; rounding to the nearest, as the states do,
                // gives 359.982.
                json_builder_set_member_name(b, "max");
                // Up to the last microstep before a whole turn, as the states give it (three
                // decimals, rounded up so that no state lies above it).
                json_builder_add_double_value(
                    b, a.ends_joined
                           ? std::ceil(steps_to_degrees(a.rotation_steps - 1, a.rotation_steps) * 1000.0) / 1000.0
                           : steps_to_degrees(a.max_position, a.rotation_steps));
                json_builder_set_member_name(b, "step");
                json_builder_add_double_value(b, 0.1);
            } else if (component == "button") {
                if (e.object == "stop_pan" || e.object == "stop_tilt") {
                    // substr(5) drops "stop_", so stop_pan goes to base/pan/set; a stop button for
                    // one axis needs that same start of five characters.
                    member_string(b, "command_topic", base + "/" + e.object.substr(5) + "/set");
                    member_string(b, "payload_press", "{\"stop\": true}");
                } else {
                    // home and stop_all concern the whole head, so they share the topic
                    // base/command and differ only in the payload.
                    member_string(b, "command_topic", base + "/command");
                    member_string(b, "payload_press", e.object == "home" ? "{\"home\": true}" : "{\"stop_all\": true}");
                }
            } else if (component == "binary_sensor") {
                // Moving while either axis moves.
                member_string(b, "state_topic", base + "/moving");
                member_string(b, "payload_on", "true");
                member_string(b, "payload_off", "false");
                member_string(b, "device_class", "moving");
            } else {
                // The part before the underscore is the axis: pan_status has it at index 3, which
                // leaves pan and gives base/pan/state, the same topic the number entity reads.
                member_string(b, "state_topic", base + "/" + e.object.substr(0, e.object.find('_')) + "/state");
                member_string(b, "value_template", "{{ value_json.status }}");
            }
        });
        out.push_back(
            {in.discovery_prefix + "/" + e.component + "/mcpt_" + in.head_id + "/" + e.object + "/config", payload});
    }
    return out;
}

// Returns true when the caller should publish payload now. Inside the interval only the newest
// payload is held, for flush to give out later; those in between are lost.
bool Throttle::offer(const std::string &payload, int64_t now_us)
{
    if (payload == last_payload_ && !held_)
        return false;  // nothing changed
    if (now_us - last_us_ >= INTERVAL_US) {
        last_us_ = now_us;
        last_payload_ = payload;
        held_ = false;
        return true;
    }
    // Back to what was last sent means nothing is left to send: after A was sent, B and then A
    // within the interval hold B and then drop it.
    held_ = payload != last_payload_;
    held_payload_ = payload;
    return false;
}

// Has to be called from time to time, or a held last change would wait until the next offer.
// *payload is written only when true is returned, and the interval then starts anew.
bool Throttle::flush(int64_t now_us, std::string *payload)
{
    if (!held_ || now_us - last_us_ < INTERVAL_US)
        return false;
    held_ = false;
    last_us_ = now_us;
    last_payload_ = held_payload_;
    *payload = held_payload_;
    return true;
}

}  // namespace mqttbridge
