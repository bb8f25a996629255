// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The JSON the bridge publishes: axis states, events, errors and Home Assistant's discovery configs.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"

namespace mqttbridge {

// What the service published of an axis: the client layer's (status "" until the service answered).
using mcpt_client::AxisState;

// {"position":N,"degrees":D,"moving":B,"status":S,"homed":B,"power_modes":N}; the status "unknown"
// before the service answered.
std::string axis_state_json(const AxisState &s, int32_t rotation_steps);
// {"type":"move","axis":A,"id":ID,"result":R,"position":N,"degrees":D}
std::string move_event_json(const std::string &axis, const std::string &id, const std::string &result, int32_t position,
                            int32_t rotation_steps);
// {"type":"homing","id":ID,"success":B,"message":M}
std::string homing_event_json(const std::string &id, bool success, const std::string &message);
// {"type":"accepted","command":C,"id":ID}: a command that ends at once (stop, power) or a repeat.
std::string accepted_event_json(const std::string &command, const std::string &id);
// {"command":C,"id":ID,"reason":R,"message":M}
std::string error_json(const Refusal &r);

// A retained discovery config: its topic and payload.
struct DiscoveryConfig {
    std::string topic;
    std::string payload;
};

struct DiscoveryInput {
    std::string discovery_prefix, prefix, head_id;
    AxisLimits pan, tilt;
};

// Home Assistant's configs for one head: a number entity per axis (degrees, within its limits),
// buttons for stop (each axis), stop-all and homing, a binary sensor for moving and a sensor per
// axis's status, all in one device, available while <prefix>/<head>/status is "online".
std::vector<DiscoveryConfig> discovery_configs(const DiscoveryInput &in);

// At most one state a tenth of a second per axis, and the last one always: offer() says whether to
// publish now; a held state is published by flush() once its time has come.
class Throttle {
public:
    static constexpr int64_t INTERVAL_US = 100000;
    // True: publish `payload` now. False: it is held (replacing any held one) until due_us().
    bool offer(const std::string &payload, int64_t now_us);
    // The held state, when its time has come; false when nothing is due.
    bool flush(int64_t now_us, std::string *payload);
    bool holding() const { return held_; }
    int64_t due_us() const { return last_us_ + INTERVAL_US; }
    // Forgets what was sent (after a reconnect everything is published again).
    void reset() { last_payload_.clear(), held_ = false, last_us_ = INT64_MIN / 2; }

private:
    int64_t last_us_ = INT64_MIN / 2;
    std::string last_payload_;
    bool held_ = false;
    std::string held_payload_;
};

}  // namespace mqttbridge
