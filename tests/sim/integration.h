// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Integration tests of the real shared library against the simulated head, in this process: the
// test program links the shim's interposers (exported, so the library binds to them) and the
// library itself; the head runs on its virtual clock in a state file of the test's own, which the
// test reaches through the control API.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mcpt.h"
#include "mcpt_sim/control.h"

namespace simtest {

struct LogLine {
    int priority;
    std::string text;
};
// syslog of this process, captured (the library's messages).
std::vector<LogLine> &captured_logs();
// Log texts that contain `part`.
std::vector<std::string> logs_containing(const std::string &part);

class HeadTest : public ::testing::Test {
public:
    // Polls the axis every 10 ms of virtual time until a query finds it at standstill after motion
    // was seen (or max_ms passed); returns the last status.
    int wait_stopped(mcpt_dev *dev, int max_ms = 30000);

protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the head from the key file text `head_conf` (empty: the built-in head), then
    // mcpt_init and mcpt_setup of both axes with the example key file as changed by `library_keys`
    // ("Group.Key=value" lines).
    void start(const std::string &head_conf = "", const std::vector<std::string> &library_keys = {});
    // Homes both axes and returns the result.
    int home() { return mcpt_home_position(devs); }
    int host_pos(mcpt_dev *dev);
    mcpt_sim::PhysicalState phys(mcpt_sim::Axis axis) { return head->physical(axis); }
    // How far past a sensor edge a soft stop at the homing speed runs (plus two steps of slack):
    // the homing reference stands this far at most from the sensor's centre.
    double homing_overshoot(double fclk = 16e6) const;

    std::string dir;
    bool virtual_clock = true;  // false before start(): the head runs in real time
    GKeyFile *keys = nullptr;
    std::unique_ptr<mcpt_sim::Control> head;
    mcpt_dev **devs = nullptr;
    mcpt_dev *pan = nullptr;
    mcpt_dev *tilt = nullptr;
};

// Physical distance between two positions of an axis, around the turn on a joined axis.
int64_t axis_distance(const mcpt_sim::PhysicalState &p, int64_t a, int64_t b);

}  // namespace simtest
