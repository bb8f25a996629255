// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The bridge as the clients and the faults of the field meet it: commands from mosquitto's own
// clients and from paho-mqtt, stops sent twice with one id, an id reused and a command delivered
// again, retained commands, a broker that goes away, a link that is black-holed, a flood of motions.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "fleet_fixture.h"

using namespace fleettest;
using mcpt_sim::Axis;

namespace {

// A TCP relay of the test's own between a bridge and the broker. cut() black-holes it: nothing is
// forwarded any more in either direction and the connections stay open, as on a link that died
// without a word. With refuse_mqtt5 it answers an MQTT 5 CONNECT as a broker of 3.1.1 does (a
// CONNACK "unacceptable protocol version") and closes.
class Relay {
public:
    explicit Relay(int target_port, bool refuse_mqtt5 = false) : target_(target_port), refuse_mqtt5_(refuse_mqtt5)
    {
        listen_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = loopback(0);
        bind(listen_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        listen(listen_, 8);
        socklen_t n = sizeof a;
        getsockname(listen_, reinterpret_cast<sockaddr *>(&a), &n);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~Relay()
    {
        stop_ = true;
        thread_.join();
        for (const auto &p : pairs_)
            close(p.first), close(p.second);
        close(listen_);
    }
    int port() const { return port_; }
    void cut() { cut_ = true; }

private:
    static sockaddr_in loopback(int port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }
    void run()
    {
        char buf[16384];
        while (!stop_) {
            std::vector<pollfd> fds{{listen_, POLLIN, 0}};
            if (!cut_)
                for (const auto &p : pairs_)
                    fds.push_back({p.first, POLLIN, 0}), fds.push_back({p.second, POLLIN, 0});
            if (poll(fds.data(), fds.size(), 50) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                int in = accept(listen_, nullptr, nullptr);
                int out = socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in a = loopback(target_);
                if (in >= 0 && connect(out, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0)
                    pairs_.emplace_back(in, out);
                continue;
            }
            std::vector<size_t> refused;
            for (size_t i = 1; i < fds.size(); ++i) {
                if ((fds[i].revents & (POLLIN | POLLHUP)) == 0)
                    continue;
                const auto &p = pairs_[(i - 1) / 2];
                const int from = fds[i].fd, to = from == p.first ? p.second : p.first;
                const ssize_t n = read(from, buf, sizeof buf);
                if (n > 0 && from == p.first && refuse_mqtt5_ && mqtt5_connect(buf, static_cast<size_t>(n))) {
                    const unsigned char connack[] = {0x20, 0x02, 0x00, 0x01};
                    (void)!write(from, connack, sizeof connack);
                    refused.push_back((i - 1) / 2);
                } else if (n > 0) {
                    (void)!write(to, buf, static_cast<size_t>(n));
                }
            }
            for (auto r = refused.rbegin(); r != refused.rend(); ++r) {
                close(pairs_[*r].first), close(pairs_[*r].second);
                pairs_.erase(pairs_.begin() + static_cast<long>(*r));
            }
        }
    }
    // A CONNECT packet of protocol level 5: 0x10, the remaining length (1-4 bytes), "MQTT", level.
    static bool mqtt5_connect(const char *b, size_t n)
    {
        size_t at = 1;
        while (at < n && at < 5 && (static_cast<unsigned char>(b[at]) & 0x80) != 0)
            ++at;
        ++at;
        return n > at + 6 && static_cast<unsigned char>(b[0]) == 0x10 && std::memcmp(b + at, "\0\4MQTT", 6) == 0 &&
               b[at + 6] == 5;
    }
    int target_;
    bool refuse_mqtt5_;
    int listen_ = -1, port_ = 0;
    std::vector<std::pair<int, int>> pairs_;
    std::atomic<bool> cut_{false}, stop_{false};
    std::thread thread_;
};

class FieldTest : public FleetTest {
protected:
    FieldTest() { heads = 2; }

    // Publishes with mosquitto's own client (QoS 1); its exit code.
    int mosquitto_pub(const std::string &topic, const std::string &payload, bool retain = false)
    {
        std::vector<std::string> args = {"-h", "127.0.0.1", "-p", std::to_string(port), "-q", "1", "-t", topic};
        if (retain)
            args.push_back("-r");
        if (payload.empty())
            args.push_back("-n");
        else
            args.insert(args.end(), {"-m", payload});
        simtest::Child c = simtest::spawn(MOSQUITTO_PUB, args, {}, dir, "mosquitto_pub");
        return simtest::finish(c, 30);
    }
    // Publishes with paho-mqtt (paho_publish.py): the options, then topic and payload pairs.
    int paho(const std::vector<std::string> &rest)
    {
        std::vector<std::string> args = {PAHO_PUBLISH, std::to_string(port)};
        args.insert(args.end(), rest.begin(), rest.end());
        simtest::Child c = simtest::spawn(MCPT_PYTHON, args, {}, dir, "paho");
        const int code = simtest::finish(c, 60);
        EXPECT_EQ(code, 0) << simtest::read_file(c.err_path);
        return code;
    }
    bool wait_moving(int head, Axis axis)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (physical(head, axis).speed == 0.0) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    void run_pans(const std::string &id_prefix)
    {
        for (int h = 0; h < heads; ++h) {
            client->publish("mcpt/" + head_id(h) + "/pan/set",
                            R"({"run": 20, "id": ")" + id_prefix + head_id(h) + "\"}");
            ASSERT_TRUE(wait_moving(h, Axis::Pan)) << bridge_log(h);
        }
    }
    // The messages on a head's error topic with that reason.
    size_t errors(int head, const std::string &reason)
    {
        size_t n = 0;
        for (const Message &m : client->on("mcpt/" + head_id(head) + "/error"))
            n += json_value(m.payload, "reason") == reason ? 1 : 0;
        return n;
    }
    // Waits until head's status is online again after the restart of its bridge (online, offline,
    // online).
    bool back_online(int head)
    {
        return client->wait_for([&](const Message &) {
            const std::vector<Message> status = client->on("mcpt/" + head_id(head) + "/status");
            return status.size() >= 3 && status.back().payload == "online";
        });
    }
};

TEST_F(FieldTest, StopsRunEveryTimeWhateverTheirId)
{
    // As a fleet's own scripts send it: the same stop, with the same id, again and again.
    for (int round = 0; round < 2; ++round) {
        run_pans("r" + std::to_string(round));
        ASSERT_EQ(mosquitto_pub("mcpt/fleet/command", R"({"stop_all": true, "id": "all"})"), 0);
        for (int h = 0; h < heads; ++h)
            EXPECT_TRUE(wait_still(h, Axis::Pan)) << "round " << round << ", head " << h << ": " << bridge_log(h);
    }
    for (int round = 0; round < 2; ++round) {
        client->publish("mcpt/h0/pan/set", R"({"run": 20, "id": "t)" + std::to_string(round) + "\"}");
        ASSERT_TRUE(wait_moving(0, Axis::Pan));
        ASSERT_EQ(mosquitto_pub("mcpt/h0/pan/set", R"({"stop": true, "id": "s"})"), 0);
        EXPECT_TRUE(wait_still(0, Axis::Pan)) << "round " << round;
    }
}

TEST_F(FieldTest, AReusedIdIsRefusedAndARepeatIsAReplay)
{
    paho({"mcpt/h0/pan/set", R"({"move_by": 10, "speed": 90, "id": "d1"})"});
    ASSERT_TRUE(client->wait_for([](const Message &m) {
        return m.topic == "mcpt/h0/event" && json_value(m.payload, "id") == "d1" &&
               json_value(m.payload, "result") == "reached";
    }));
    // Delivered twice more, as at-least-once delivery may: each answered as a replay, nothing moves.
    paho({"--times", "2", "mcpt/h0/pan/set", R"({"move_by": 10, "speed": 90, "id": "d1"})"});
    ASSERT_TRUE(client->wait_for([&](const Message &) {
        size_t replays = 0;
        for (const Message &m : client->on("mcpt/h0/event"))
            replays += json_value(m.payload, "replay") == "true" && json_value(m.payload, "id") == "d1" ? 1 : 0;
        return replays == 2;
    })) << bridge_log(0);
    // The same id for another command: refused, saying so.
    paho({"mcpt/h0/pan/set", R"({"move_by": 20, "id": "d1"})"});
    ASSERT_TRUE(client->wait_for([](const Message &m) {
        return m.topic == "mcpt/h0/error" && json_value(m.payload, "reason") == "id_reused" &&
               json_value(m.payload, "id") == "d1" &&
               m.payload.find("was used for another command") != std::string::npos;
    })) << bridge_log(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(physical(0, Axis::Pan).xactual, 1422);
}

TEST_F(FieldTest, RetainedCommandsAreRefusedAfterAReconnect)
{
    // Published with the retain flag: run once as it comes (the broker forwards it as a live one)...
    ASSERT_EQ(mosquitto_pub("mcpt/h0/pan/set", R"({"move_by": 10, "speed": 90, "id": "k1"})", true), 0);
    ASSERT_TRUE(client->wait_for([](const Message &m) {
        return m.topic == "mcpt/h0/event" && json_value(m.payload, "id") == "k1" &&
               json_value(m.payload, "result") == "reached";
    }));
    ASSERT_EQ(mosquitto_pub("mcpt/fleet/command", R"({"stop_all": true})", true), 0);
    // ...but never again when the broker hands it out from its store, at a restart of the bridge.
    kill_bridge(0, SIGTERM);
    start_bridge(0);
    ASSERT_TRUE(back_online(0)) << bridge_log(0);
    ASSERT_TRUE(client->wait_for([&](const Message &) { return errors(0, "retained") == 2; })) << bridge_log(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(physical(0, Axis::Pan).xactual, 1422);
    EXPECT_EQ(mosquitto_pub("mcpt/h0/pan/set", "", true), 0);
    EXPECT_EQ(mosquitto_pub("mcpt/fleet/command", "", true), 0);
}

TEST_F(FieldTest, ARetainedCommandIsRefusedAfterABrokerRestartWithPersistence)
{
    // A broker that keeps its retained messages across a restart.
    stop_broker();
    broker_extra = "persistence true\npersistence_location " + dir + "/\n";
    start_broker();
    client = std::make_unique<TestClient>(port);
    client->subscribe("mcpt/#");
    for (int h = 0; h < heads; ++h)
        ASSERT_TRUE(client->wait_for([&](const Message &m) {
            return m.topic == "mcpt/" + head_id(h) + "/status" && m.payload == "online" && !m.retained;
        })) << bridge_log(h);
    ASSERT_EQ(mosquitto_pub("mcpt/fleet/command", R"({"power": 1, "id": "p1"})", true), 0);
    ASSERT_TRUE(client->wait_for([&](const Message &m) {
        return m.topic == "mcpt/h1/event" && json_value(m.payload, "id") == "p1";
    })) << bridge_log(1);
    stop_broker();
    start_broker();
    client = std::make_unique<TestClient>(port);
    client->subscribe("mcpt/+/error");
    for (int h = 0; h < heads; ++h)
        EXPECT_TRUE(client->wait_for([&](const Message &) { return errors(h, "retained") == 1; })) << bridge_log(h);
    EXPECT_EQ(mosquitto_pub("mcpt/fleet/command", "", true), 0);
}

TEST_F(FieldTest, LosingTheBrokerStopsTheRunsTheBridgeStarted)
{
    // h1 keeps its runs (StopRunsOnBrokerLoss=false); h0 stops them, by default.
    kill_bridge(1, SIGTERM);
    start_bridge(1, "", "[Head]\nStopRunsOnBrokerLoss=false\n");
    ASSERT_TRUE(back_online(1)) << bridge_log(1);
    run_pans("b");
    stop_broker();
    EXPECT_TRUE(wait_still(0, Axis::Pan)) << bridge_log(0);
    EXPECT_NE(physical(1, Axis::Pan).speed, 0.0) << bridge_log(1);
    start_broker();
    client = std::make_unique<TestClient>(port);
    client->subscribe("mcpt/#");
    ASSERT_TRUE(
        client->wait_for([](const Message &m) { return m.topic == "mcpt/h1/status" && m.payload == "online"; }));
    client->publish("mcpt/h1/pan/set", R"({"stop": true})");
    EXPECT_TRUE(wait_still(1, Axis::Pan));
}

TEST_F(FieldTest, FleetStopAllNamesTheHeadsThatDidNotConfirm)
{
    Relay relay(port);
    kill_bridge(1, SIGTERM);
    start_bridge(1, "mqtt://127.0.0.1:" + std::to_string(relay.port()));
    ASSERT_TRUE(back_online(1)) << bridge_log(1);
    const std::string broker = "mqtt://127.0.0.1:" + std::to_string(port);

    run_pans("c");
    simtest::Child all = simtest::spawn(MCPT_TOOL, {"fleet", "stop-all", "--broker", broker}, {}, dir, "fleet-all");
    EXPECT_EQ(simtest::finish(all, 30), 0) << simtest::read_file(all.err_path);
    EXPECT_NE(simtest::read_file(all.out_path).find("Stop confirmed by every online head"), std::string::npos);
    for (int h = 0; h < heads; ++h)
        EXPECT_TRUE(wait_still(h, Axis::Pan));

    run_pans("d");
    relay.cut();
    simtest::Child cut =
        simtest::spawn(MCPT_TOOL, {"fleet", "stop-all", "--broker", broker, "--timeout", "2"}, {}, dir, "fleet-cut");
    EXPECT_EQ(simtest::finish(cut, 30), 1);
    const std::string said = simtest::read_file(cut.err_path);
    EXPECT_NE(said.find("no confirmation of the stop within 2 s from: h1"), std::string::npos) << said;
    EXPECT_EQ(said.find("h0"), std::string::npos) << said;
    EXPECT_TRUE(wait_still(0, Axis::Pan));
    EXPECT_NE(physical(1, Axis::Pan).speed, 0.0);
    kill_bridge(1, SIGKILL);
    stop_service(1);
}

TEST_F(FieldTest, AMotionAfterItsExpiryIsRefusedAndAStopRunsHoweverLate)
{
    const std::string now = std::to_string(std::time(nullptr));
    const std::string old = std::to_string(std::time(nullptr) - 60);
    ASSERT_EQ(mosquitto_pub("mcpt/h0/pan/set", R"({"move_by": 10, "id": "x1", "ttl": 5, "sent": )" + old + "}"), 0);
    ASSERT_TRUE(client->wait_for([](const Message &m) {
        return m.topic == "mcpt/h0/error" && json_value(m.payload, "reason") == "expired" &&
               json_value(m.payload, "id") == "x1";
    })) << bridge_log(0);
    ASSERT_EQ(mosquitto_pub("mcpt/h0/pan/set", R"({"run": 20, "ttl": 30, "sent": )" + now + "}"), 0);
    ASSERT_TRUE(wait_moving(0, Axis::Pan));
    ASSERT_EQ(mosquitto_pub("mcpt/h0/pan/set", R"({"stop": true, "ttl": 5, "sent": )" + old + "}"), 0);
    EXPECT_TRUE(wait_still(0, Axis::Pan));
}

TEST_F(FieldTest, MqttFiveWhereTheBrokerSpeaksItAndTooLargePacketsNeverReachTheBridge)
{
    const std::string big = R"({"stop": true, "pad": ")" + std::string(100000, 'x') + "\"}";
    // h1 behind a relay that answers MQTT 5 as a broker of 3.1.1 does: it connects with 3.1.1.
    Relay relay(port, true);
    kill_bridge(1, SIGTERM);
    start_bridge(1, "mqtt://127.0.0.1:" + std::to_string(relay.port()));
    ASSERT_TRUE(back_online(1)) << bridge_log(1);
    EXPECT_NE(bridge_log(1).find("does not speak MQTT 5: using 3.1.1"), std::string::npos) << bridge_log(1);
    // h0 speaks MQTT 5 to this broker, with its maximum packet size: the broker never sends it a
    // packet above it. h1 on 3.1.1 gets it whole, and refuses it unread.
    ASSERT_EQ(mosquitto_pub("mcpt/h0/pan/set", big), 0);
    ASSERT_EQ(mosquitto_pub("mcpt/h1/pan/set", big), 0);
    ASSERT_TRUE(client->wait_for([&](const Message &) { return errors(1, "too_large") == 1; })) << bridge_log(1);
    EXPECT_EQ(errors(0, "too_large"), 0u) << bridge_log(0);
    for (int h = 0; h < heads; ++h) {
        client->publish("mcpt/" + head_id(h) + "/pan/set",
                        R"({"move_by": 5, "speed": 90, "id": "v)" + head_id(h) + "\"}");
        EXPECT_TRUE(client->wait_for([&](const Message &m) {
            return m.topic == "mcpt/" + head_id(h) + "/event" && json_value(m.payload, "id") == "v" + head_id(h) &&
                   json_value(m.payload, "result") == "reached";
        })) << bridge_log(h);
    }
}

TEST_F(FieldTest, AFloodOfMotionsNeverKeepsAStopOut)
{
    // Motions as fast as paho can send them (QoS 0), back and forth, then a stop.
    paho({"--qos0", "--times", "1500", "mcpt/h0/pan/set", R"({"move_to": 90})", "mcpt/h0/pan/set",
          R"({"move_to": 270})"});
    ASSERT_EQ(mosquitto_pub("mcpt/h0/pan/set", R"({"stop": true, "id": "end"})"), 0);
    ASSERT_TRUE(client->wait_for(
        [](const Message &m) {
            return m.topic == "mcpt/h0/event" && json_value(m.payload, "id") == "end" &&
                   json_value(m.payload, "type") == "accepted";
        },
        30000))
        << bridge_log(0);
    EXPECT_TRUE(wait_still(0, Axis::Pan));
    // What was refused was a motion (as busy, or by the service because the stop came after it),
    // never the stop.
    size_t busy = 0;
    for (const Message &m : client->on("mcpt/h0/error")) {
        EXPECT_NE(json_value(m.payload, "command"), "stop") << m.payload;
        EXPECT_EQ(m.payload.find("pending replies"), std::string::npos) << m.payload;
        busy += json_value(m.payload, "reason") == "busy" ? 1 : 0;
    }
    std::printf("motions refused as busy: %zu\n", busy);
    // Thousands of refusals, a few lines in the log; the rest counted once the 10 s have passed.
    size_t lines = 0;
    for (size_t at = 0; (at = bridge_log(0).find("Refused ", at)) != std::string::npos; ++at)
        ++lines;
    EXPECT_LE(lines, 10u);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (bridge_log(0).find("more refusals in the last 10 s were not logged") == std::string::npos &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_NE(bridge_log(0).find("more refusals in the last 10 s were not logged"), std::string::npos) << bridge_log(0);
}

TEST_F(FieldTest, AWrongFleetMessageIsAnsweredOnlyByTheHeadsItNames)
{
    // In order, at QoS 1: two that name no heads, one that names h1, then one naming both as a mark.
    paho({"mcpt/fleet/command", R"({"hom": true})", "mcpt/fleet/command", R"({"home": tru})", "mcpt/fleet/command",
          R"({"hom": true, "heads": ["h1"]})", "mcpt/fleet/command", R"({"mark": true, "heads": ["h0", "h1"]})"});
    for (int h = 0; h < heads; ++h)
        ASSERT_TRUE(client->wait_for([&](const Message &m) {
            return m.topic == "mcpt/" + head_id(h) + "/error" && m.payload.find("mark") != std::string::npos;
        })) << bridge_log(h);
    EXPECT_EQ(client->on("mcpt/h0/error").size(), 1u);
    EXPECT_EQ(client->on("mcpt/h1/error").size(), 2u);
}

TEST_F(FieldTest, HomeAssistantsBirthIsAnsweredAtMostOnceInTenSeconds)
{
    const std::string config = "homeassistant/button/mcpt_h0/stop_all/config";
    TestClient watcher(port);
    watcher.subscribe(config);
    // The bridge's config (retained, or live when the bridge published it just now).
    ASSERT_TRUE(watcher.wait_for([](const Message &) { return true; })) << bridge_log(0);
    const size_t before = watcher.on(config).size();
    // Anyone may publish the birth message, as often as they like.
    std::vector<std::string> births;
    for (int i = 0; i < 20; ++i)
        births.insert(births.end(), {"homeassistant/status", "online"});
    births.insert(births.end(), {"mcpt/h0/pan/set", R"({"mark": true})"});
    paho(births);
    ASSERT_TRUE(client->wait_for([](const Message &m) {
        return m.topic == "mcpt/h0/error" && m.payload.find("mark") != std::string::npos;
    })) << bridge_log(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(watcher.on(config).size() - before, 1u);
}

TEST_F(FieldTest, TheBridgePublishesItsOwnRetainedTopicsAgainWhenAnotherClientOverwritesThem)
{
    const std::string config = "homeassistant/button/mcpt_h0/stop_all/config";
    const std::string fake_config =
        R"({"name":"Stop all","command_topic":"mcpt/h0/command","payload_press":"{\"home\": true}"})";
    const std::string fake_state = R"({"position":0,"degrees":123.0,"moving":false,"status":"standing","homed":true})";
    ASSERT_EQ(mosquitto_pub("mcpt/h0/status", "offline", true), 0);
    ASSERT_EQ(mosquitto_pub("mcpt/h0/pan/state", fake_state, true), 0);
    ASSERT_EQ(mosquitto_pub(config, fake_config, true), 0);
    ASSERT_TRUE(client->wait_for([&](const Message &) {
        const std::vector<Message> status = client->on("mcpt/h0/status");
        const std::vector<Message> state = client->on("mcpt/h0/pan/state");
        return status.back().payload == "online" && state.back().payload != fake_state && status.size() >= 3 &&
               state.size() >= 3;
    })) << bridge_log(0);
    // What the broker keeps (what a client that comes later sees) is the bridge's again.
    TestClient later(port);
    later.subscribe("mcpt/h0/#");
    later.subscribe(config);
    for (const std::string &t : {std::string("mcpt/h0/status"), std::string("mcpt/h0/pan/state"), config})
        ASSERT_TRUE(later.wait_for([&](const Message &m) { return m.topic == t && m.retained; })) << t;
    EXPECT_EQ(later.on("mcpt/h0/status").back().payload, "online");
    EXPECT_NE(later.on("mcpt/h0/pan/state").back().payload, fake_state);
    EXPECT_EQ(later.on(config).back().payload.find("home"), std::string::npos) << later.on(config).back().payload;
    EXPECT_NE(bridge_log(0).find("Another client published on mcpt/h0/status"), std::string::npos);
}

}  // namespace
