// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The fleet under load: command-to-motion latency (from publishing move_by to the first step of the
// simulated head, read off the head's own record) and the state messages a second that the broker
// carries while every head runs. It prints what it measures and checks no timing; CTest runs a
// small fleet so that it cannot rot (MQTT_BENCH_HEADS, MQTT_BENCH_MOVES set the size).
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "fleet_fixture.h"

using namespace fleettest;
using mcpt_sim::Axis;

namespace {

int env_int(const char *name, int fallback)
{
    const char *v = std::getenv(name);
    return v != nullptr && *v != '\0' ? std::atoi(v) : fallback;
}

class FleetBench : public FleetTest {
protected:
    void SetUp() override
    {
        heads = env_int("MQTT_BENCH_HEADS", 20);
        FleetTest::SetUp();
    }
};

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[i];
}

TEST_F(FleetBench, CommandToMotionAndStateRate)
{
    const int moves = env_int("MQTT_BENCH_MOVES", 10);
    std::vector<double> latency_ms;
    for (int round = 0; round < moves; ++round) {
        for (int h = 0; h < heads; ++h) {
            const int32_t start = physical(h, Axis::Pan).xactual;
            const std::string id = "b" + std::to_string(round) + "_" + std::to_string(h);
            const auto t0 = std::chrono::steady_clock::now();
            const int64_t t0_us = g_get_monotonic_time();
            client->publish("mcpt/" + head_id(h) + "/pan/set", R"({"move_by": 2, "speed": 90, "id": ")" + id + "\"}");
            int64_t moved_us = -1;
            while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10)) {
                mcpt_sim::PhysicalState p = physical(h, Axis::Pan);
                if (p.xactual != start) {
                    moved_us = p.time_us;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
            ASSERT_GE(moved_us, 0) << "head " << h << " never moved: " << bridge_log(h);
            latency_ms.push_back(static_cast<double>(moved_us - t0_us) / 1000.0);
            ASSERT_TRUE(client->wait_for([&](const Message &m) {
                return m.topic == "mcpt/" + head_id(h) + "/event" && json_value(m.payload, "id") == id;
            }));
        }
    }
    // Every head runs for three seconds: the states the broker carries to one subscriber.
    TestClient counter(port);
    counter.subscribe("mcpt/+/+/state");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int h = 0; h < heads; ++h)
        client->publish("mcpt/" + head_id(h) + "/pan/set", R"({"run": 30})");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const size_t before = counter.all().size();
    const auto s0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const size_t states = counter.all().size() - before;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - s0).count();
    client->publish("mcpt/fleet/command", R"({"stop_all": true})");
    for (int h = 0; h < heads; ++h)
        EXPECT_TRUE(wait_still(h, Axis::Pan));

    std::printf("fleet: %d heads, %zu moves: command to first step median %.2f ms, p99 %.2f ms, max %.2f ms\n", heads,
                latency_ms.size(), percentile(latency_ms, 0.5), percentile(latency_ms, 0.99),
                *std::max_element(latency_ms.begin(), latency_ms.end()));
    std::printf("fleet: %d heads running: %.0f state messages a second (%.1f per head)\n", heads,
                static_cast<double>(states) / seconds, static_cast<double>(states) / seconds / heads);
    EXPECT_GT(states, 0u);
}

}  // namespace
