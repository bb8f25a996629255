// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// A head service in memory for the front-end's unit tests: moves are recorded and answered when a
// test says so; preset calls are answered at once, as the service answers them.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "head.h"

namespace onvif {

struct FakeHead : Head {
    struct Request {
        std::string what;
        int axis;
        int64_t value;
        uint32_t speed;
        HeadDone done;
    };
    AxisState axes[2];
    bool there = true, is_homing = false;
    std::vector<Request> requests;
    // The service's presets, and what each preset call asked for ("save NAME", "goto NAME", ...).
    std::map<std::string, Pose> kept;
    size_t most = 4;
    std::vector<std::string> preset_calls;
    HeadResult preset_answer;
    std::map<std::string, HeadResult> refused;  // SavePresetAt's answer for these names

    FakeHead()
    {
        axes[PAN].geometry = {51200, 0, 51199, true, 40000, 16000};
        axes[TILT].geometry = {51200, 0, 25600, false, 20000, 8000};
        for (AxisState &a : axes)
            a.set_up = a.homed = true;
    }
    bool available() const override { return there; }
    bool homing() const override { return is_homing; }
    AxisState axis(int a) const override { return axes[a]; }
    void move_to(int a, int32_t p, uint32_t s, HeadDone d) override
    {
        requests.push_back({"to", a, p, s, std::move(d)});
    }
    void move_by(int a, int32_t p, uint32_t s, HeadDone d) override
    {
        requests.push_back({"by", a, p, s, std::move(d)});
    }
    void run(int a, int32_t s, HeadDone d) override { requests.push_back({"run", a, s, 0, std::move(d)}); }
    void stop(int a, HeadDone d) override { requests.push_back({"stop", a, 0, 0, std::move(d)}); }
    void home(HeadDone d) override { requests.push_back({"home", -1, 0, 0, std::move(d)}); }
    std::map<std::string, Pose> presets() const override { return there ? kept : std::map<std::string, Pose>{}; }
    size_t max_presets() const override { return most; }
    // The preset calls are answered at once with preset_answer, as the service would.
    void save_preset(const std::string &n, HeadDone d) override
    {
        preset_calls.push_back("save " + n);
        if (preset_answer.ok())
            kept[n] = Pose{axes[PAN].position, axes[TILT].position};
        d(preset_answer);
    }
    void save_preset_at(const std::string &n, Pose p, HeadDone d) override
    {
        preset_calls.push_back("save at " + n);
        const HeadResult r = refused.count(n) != 0 ? refused[n] : preset_answer;
        if (r.ok())
            kept[n] = p;
        d(r);
    }
    void goto_preset(const std::string &n, uint32_t s, HeadDone d) override
    {
        preset_calls.push_back("goto " + n + " " + std::to_string(s));
        d(preset_answer);
    }
    void remove_preset(const std::string &n, HeadDone d) override
    {
        preset_calls.push_back("remove " + n);
        if (preset_answer.ok())
            kept.erase(n);
        d(preset_answer);
    }
    void accept_all(const HeadResult &r = {})
    {
        for (Request &q : requests)
            if (q.done) {
                HeadDone d = std::move(q.done);
                q.done = nullptr;
                d(r);
            }
    }
};

}  // namespace onvif
