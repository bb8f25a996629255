// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// What the ONVIF side needs of the head, independent of how it is reached: head_client.* talks to
// the head service on the bus; the tests put a fake behind this interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "ptz_spaces.h"

namespace onvif {

// An axis's state, both axes' positions: the client layer's (mcpt_client/axis_geometry.h).
using mcpt_client::AxisState;
using mcpt_client::PAN;
using mcpt_client::Pose;
using mcpt_client::TILT;

// Why the head refused or could not take a request.
enum class HeadError { none, gone, homing, not_homed, not_set_up, invalid, device };

struct HeadResult {
    HeadError error = HeadError::none;
    std::string message;
    bool ok() const { return error == HeadError::none; }
};

using HeadDone = std::function<void(const HeadResult &)>;

class Head {
public:
    virtual ~Head() = default;
    // True while the head service is on the bus.
    virtual bool available() const = 0;
    virtual bool homing() const = 0;
    virtual AxisState axis(int axis) const = 0;
    // Each call's `done` runs once the service has accepted (or refused) the request.
    virtual void move_to(int axis, int32_t position, uint32_t speed, HeadDone done) = 0;
    virtual void move_by(int axis, int32_t distance, uint32_t speed, HeadDone done) = 0;
    virtual void run(int axis, int32_t speed, HeadDone done) = 0;
    virtual void stop(int axis, HeadDone done) = 0;
    virtual void home(HeadDone done) = 0;

    // The service's presets (the only store of them): name -> pose, empty while it is away.
    virtual std::map<std::string, Pose> presets() const = 0;
    // The most presets the service keeps.
    virtual size_t max_presets() const = 0;
    // Keeps where the head stands (save_preset) or the given pose (save_preset_at) under the name.
    virtual void save_preset(const std::string &name, HeadDone done) = 0;
    virtual void save_preset_at(const std::string &name, Pose pose, HeadDone done) = 0;
    // Moves both axes to the preset at one speed; each axis's move counts as its latest.
    virtual void goto_preset(const std::string &name, uint32_t speed, HeadDone done) = 0;
    virtual void remove_preset(const std::string &name, HeadDone done) = 0;

    // Called when the latest accepted move of an axis has ended (not for a move that a newer one
    // replaced).
    std::function<void(int axis)> on_move_finished;
    // Called when the service is there with its properties: at the start when it is, and each
    // time it comes (back) onto the bus.
    std::function<void()> on_service_ready;
};

}  // namespace onvif
