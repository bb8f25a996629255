// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// A fleet on one machine: a real mosquitto broker on 127.0.0.1 at a free port with a configuration
// of the test, and simulated heads, each with its own head service on its own private bus and its
// own bridge. A test client subscribes and publishes like any other MQTT client.
#pragma once

#include <gtest/gtest.h>
#include <mosquitto.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "child.h"
#include "mcpt_sim/control.h"
#include "rig_process.h"

namespace fleettest {

struct Message {
    std::string topic, payload;
    bool retained;
};

// An MQTT client of the test, with every message it received.
class TestClient {
public:
    explicit TestClient(int port, const std::string &id = "");
    ~TestClient();
    void subscribe(const std::string &pattern);
    void publish(const std::string &topic, const std::string &payload, bool retain = false);
    // Waits (real time) until some received message satisfies pred; true when one did.
    bool wait_for(const std::function<bool(const Message &)> &pred, int timeout_ms = 15000);
    // Messages received so far on a topic.
    std::vector<Message> on(const std::string &topic);
    std::vector<Message> all();

private:
    struct mosquitto *m_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Message> messages_;
};

// A free TCP port on 127.0.0.1 (asked of the kernel, then released).
int free_port();
// A JSON member of a payload, found by text: the value after "key": up to , or }.
std::string json_value(const std::string &payload, const std::string &key);

class FleetTest : public simtest::ChildTest {
protected:
    FleetTest() : ChildTest("fleet") {}
    void SetUp() override;
    void TearDown() override;

    // Lines added to the broker's configuration (a second listener, a password file).
    std::string broker_extra;
    int heads = 3;

    void start_broker();
    void stop_broker();
    // Each head has a message bus of its own that outlives its service, as a machine's bus does:
    // the rig's (tests/rig), in the folder head<N>.
    std::string bus_address(int head) const { return "unix:path=" + head_dir(head) + "/bus"; }
    std::string head_dir(int head) const { return dir + "/head" + std::to_string(head); }
    void start_service(int head);
    void stop_service(int head, int signal_number = SIGTERM);
    // Starts head's bridge with these extra key-file lines (its [Broker] group is written here).
    void start_bridge(int head, const std::string &broker_url = "", const std::string &broker_keys = "");
    void kill_bridge(int head, int signal_number);
    std::string head_id(int head) const { return "h" + std::to_string(head); }
    mcpt_sim::PhysicalState physical(int head, mcpt_sim::Axis axis);
    // Waits until head's axis stands still (the simulated head's own record).
    bool wait_still(int head, mcpt_sim::Axis axis, int timeout_ms = 15000);
    std::string bridge_log(int head) const;

    int port = 0;
    std::unique_ptr<TestClient> client;

private:
    simtest::Child broker_;
    bool broker_running_ = false;
    std::vector<std::unique_ptr<mcpt_rig::RigProcess>> rigs_;
    std::vector<simtest::Child> bridges_;
    std::vector<bool> service_running_, bridge_running_;
    std::vector<std::unique_ptr<mcpt_sim::Control>> heads_;
};

}  // namespace fleettest
