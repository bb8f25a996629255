// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The Head interface over the client layer's HeadClient, which follows the head service, mirrors
// its properties and makes the calls. What is ONVIF's own here: which move of an axis counts as its
// latest (the one whose end a GetStatus or a preset's end waits for), and the service's answers as
// HeadErrors.
#pragma once

#include <string>

#include "head.h"
#include "mcpt_client/head_client.h"

namespace onvif {

class HeadClient : public Head {
public:
    HeadClient(McptBusKind kind, std::string address);
    ~HeadClient() override;
    // Connects now (false when the bus cannot be reached now; it keeps trying).
    bool start(std::string *error) { return head_.start(error); }

    bool available() const override { return head_.present(); }
    bool homing() const override { return head_.homing(); }
    AxisState axis(int axis) const override { return head_.axis(axis); }
    void move_to(int axis, int32_t position, uint32_t speed, HeadDone done) override;
    void move_by(int axis, int32_t distance, uint32_t speed, HeadDone done) override;
    void run(int axis, int32_t speed, HeadDone done) override;
    void stop(int axis, HeadDone done) override;
    void home(HeadDone done) override;
    std::map<std::string, Pose> presets() const override { return head_.presets(); }
    size_t max_presets() const override { return head_.max_presets(); }
    void save_preset(const std::string &name, HeadDone done) override;
    void save_preset_at(const std::string &name, Pose pose, HeadDone done) override;
    void goto_preset(const std::string &name, uint32_t speed, HeadDone done) override;
    void remove_preset(const std::string &name, HeadDone done) override;

private:
    void send(mcpt_client::Call call, HeadDone done);
    // A move: the id in its reply becomes the axis's latest move.
    void move(int axis, mcpt_client::Call call, HeadDone done);

    mcpt_client::HeadClient head_;
    uint64_t latest_[2] = {0, 0};  // the latest move accepted here; 0 when the service names none
};

// The HeadError of a call's result.
HeadResult head_result_of(const mcpt_client::CallResult &r);

}  // namespace onvif
