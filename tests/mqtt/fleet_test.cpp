// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Three simulated heads, each with its own head service and bridge, on one real broker.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "fleet_fixture.h"

using namespace fleettest;
using mcpt_sim::Axis;

namespace {

// Sends commands over MQTT and checks both ends: what the bridges publish, and where the simulated
// axes really stand. A command usually carries an id, and the event with the same id and result
// (an empty result accepts any) tells the test that it has ended. Conditions are waited for; fixed
// sleeps give an unwanted effect time to show or keep the broker away for a while. Tests that take
// the broker down drop the shared client first and make another afterwards. The TLS fixture
// prepares its files and broker lines before the base SetUp, because the broker reads them as it
// starts.
bool is_event(const Message &m, const std::string &head, const std::string &id, const std::string &result = "")
{
    return m.topic == "mcpt/" + head + "/event" && json_value(m.payload, "id") == id &&
           (result.empty() || json_value(m.payload, "result") == result);
}

TEST_F(FleetTest, PublishesRetainedDiscoveryAndStates)
{
    // Once every bridge has published all it has (its tilt state comes last), a client that comes
    // later gets everything from the broker's retained messages.
    for (int h = 0; h < heads; ++h)
        ASSERT_TRUE(
            client->wait_for([&](const Message &m) { return m.topic == "mcpt/" + head_id(h) + "/tilt/state"; }));
    TestClient late(port);
    late.subscribe("homeassistant/#");
    late.subscribe("mcpt/+/+/state");
    for (int h = 0; h < heads; ++h) {
        const std::string id = head_id(h);
        // The broker sets the retain flag only on messages it had stored before the subscription,
        // so this proves the late client did not just catch a live one.
        EXPECT_TRUE(late.wait_for([&](const Message &m) {
            return m.retained && m.topic == "homeassistant/number/mcpt_" + id + "/tilt/config" &&
                   m.payload.find("\"max\":180") != std::string::npos;
        }));
        EXPECT_TRUE(late.wait_for([&](const Message &m) {
            return m.retained && m.topic == "mcpt/" + id + "/pan/state" && json_value(m.payload, "status") == "ok" &&
                   json_value(m.payload, "homed") == "false";
        }));
    }
    // Home Assistant's birth message brings the configs again.
    size_t before = late.on("homeassistant/button/mcpt_h1/home/config").size();
    client->publish("homeassistant/status", "online");
    // The predicate ignores the message it is given and counts again at each arrival. It may call
    // on(), which takes the lock, because wait_for holds none while it runs.
    EXPECT_TRUE(late.wait_for(
        [&](const Message &) { return late.on("homeassistant/button/mcpt_h1/home/config").size() > before; }));
}

TEST_F(FleetTest, MoveToMovesThatHeadsAxisOnly)
{
    client->publish("mcpt/h1/pan/set", R"({"move_to": 90, "speed": 90, "id": "m1"})");
    ASSERT_TRUE(client->wait_for([](const Message &m) { return is_event(m, "h1", "m1", "reached"); })) << bridge_log(1);
    // 90 degrees is a quarter turn, so a full turn is 51200 steps: 90 * 51200 / 360 = 12800.
    EXPECT_EQ(physical(1, Axis::Pan).xactual, 12800);
    EXPECT_EQ(physical(1, Axis::Tilt).xactual, 0);
    // Read from the simulation rather than from MQTT, so a head that moved without saying so would
    // be noticed.
    for (int other : {0, 2})
        EXPECT_EQ(physical(other, Axis::Pan).xactual, 0) << other;
    // The retained state follows the move's end.
    EXPECT_TRUE(client->wait_for([](const Message &m) {
        return m.topic == "mcpt/h1/pan/state" && json_value(m.payload, "position") == "12800" &&
               json_value(m.payload, "moving") == "false";
    }));
}

TEST_F(FleetTest, FleetWideStopHaltsEveryHead)
{
    // The raw string ends inside the id, and the number and closing quote are added after it: head
    // 0 gets {"run": 20, "id": "r0"}.
    for (int h = 0; h < heads; ++h)
        client->publish("mcpt/" + head_id(h) + "/pan/set", R"({"run": 20, "id": "r)" + std::to_string(h) + "\"}");
    // Each head must be seen moving first. Otherwise a stop could overtake a run, and wait_still
    // would pass on an axis that had not started.
    for (int h = 0; h < heads; ++h)
        ASSERT_TRUE(client->wait_for([&](const Message &m) {
            return m.topic == "mcpt/" + head_id(h) + "/pan/state" && json_value(m.payload, "moving") == "true";
        })) << bridge_log(h);
    client->publish("mcpt/fleet/command", R"({"stop_all": true, "id": "all"})");
    for (int h = 0; h < heads; ++h) {
        // It is the run that ends, so the event carries the run's id (r0, r1, r2) and not the id
        // "all" of the stop.
        EXPECT_TRUE(client->wait_for([&](const Message &m) {
            return is_event(m, head_id(h), "r" + std::to_string(h), "stopped");
        })) << bridge_log(h);
        EXPECT_TRUE(wait_still(h, Axis::Pan)) << h;
    }
}

TEST_F(FleetTest, FleetCommandReachesOnlyTheHeadsItNames)
{
    client->publish("mcpt/h0/pan/set", R"({"run": 20})");
    client->publish("mcpt/h2/pan/set", R"({"run": 20})");
    // Both must be running before the stop is sent, or h2's speed below would say nothing about
    // which heads the stop reached.
    for (int h : {0, 2})
        ASSERT_TRUE(client->wait_for([&](const Message &m) {
            return m.topic == "mcpt/" + head_id(h) + "/pan/state" && json_value(m.payload, "moving") == "true";
        }));
    client->publish("mcpt/fleet/command", R"({"stop_all": true, "heads": ["h0"]})");
    EXPECT_TRUE(wait_still(0, Axis::Pan));
    // Time for a stop that wrongly reached h2 to take effect before its speed is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_NE(physical(2, Axis::Pan).speed, 0.0);
    // h2 is still running, and its own stop ends it; this also shows that it goes on taking
    // commands.
    client->publish("mcpt/h2/pan/set", R"({"stop": true})");
    EXPECT_TRUE(wait_still(2, Axis::Pan));
}

TEST_F(FleetTest, ARepeatedIdExecutesOnce)
{
    // A relative move, so that running it twice would show in the position; a second move_to would
    // end at the same place.
    client->publish("mcpt/h0/pan/set", R"({"move_by": 10, "speed": 90, "id": "d1"})");
    ASSERT_TRUE(client->wait_for([](const Message &m) { return is_event(m, "h0", "d1", "reached"); }));
    // Delivered again, as QoS 1 may: answered with the same end, nothing moves.
    client->publish("mcpt/h0/pan/set", R"({"move_by": 10, "speed": 90, "id": "d1"})");
    // Counts the events in the whole record, because the first answer is still there and would
    // satisfy a plain search for d1.
    ASSERT_TRUE(client->wait_for([&](const Message &) {
        size_t n = 0;
        for (const Message &m : client->on("mcpt/h0/event"))
            n += is_event(m, "h0", "d1", "reached") ? 1 : 0;
        return n == 2;
    }));
    // The second answer may come before any movement would show, so the axis gets half a second to
    // give itself away.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // 10 degrees are 10 * 51200 / 360 = 1422.2 steps, so 1422 is one move; two would come to about
    // 2844.
    EXPECT_EQ(physical(0, Axis::Pan).xactual, 1422);
}

TEST_F(FleetTest, EveryBadCommandLandsOnErrorAndMovesNothing)
{
    // Each row breaks one rule and names the reason expected. Tilt is not homed in any of them,
    // yet 200 must fail on its range (discovery gives a maximum of 180), while 45 is within range
    // and fails on homing.
    struct Case {
        const char *topic, *payload, *reason;
    } cases[] = {
        {"mcpt/h0/pan/set", "{not json", "bad_json"},
        {"mcpt/h0/pan/set", R"({"goto": 10, "id": "e1"})", "unknown_key"},
        {"mcpt/h0/pan/set", R"({"move_to": 10, "speed": 100000, "id": "e2"})", "out_of_range"},
        {"mcpt/h0/tilt/set", R"({"move_to": 200, "id": "e3"})", "out_of_range"},
        {"mcpt/h0/tilt/set", R"({"move_to": 45, "id": "e4"})", "not_homed"},
        // Refused by the service, so not remembered: the same id is tried (and refused) again.
        {"mcpt/h0/tilt/set", R"({"move_to": 45, "id": "e4"})", "not_homed"},
        {"mcpt/h0/pan/set", R"({"run": 0, "id": "e5"})", "out_of_range"},
        {"mcpt/h0/command", R"({"power": 3, "id": "e6"})", "out_of_range"},
        {"mcpt/h0/roll/set", R"({"stop": true})", "unknown_key"},
    };
    for (const Case &c : cases) {
        // Taken before the command is sent, so that only a new error ends the wait. The two e4
        // rows need this: their answers have the same reason.
        size_t before = client->on("mcpt/h0/error").size();
        client->publish(c.topic, c.payload);
        ASSERT_TRUE(client->wait_for([&](const Message &) { return client->on("mcpt/h0/error").size() > before; }))
            << c.payload;
        // Commands go out one at a time, so the last error belongs to this one.
        EXPECT_EQ(json_value(client->on("mcpt/h0/error").back().payload, "reason"), c.reason) << c.payload;
    }
    // More than 5000 bytes of valid JSON with an unknown key x. The reason must be the size all
    // the same, not the key.
    client->publish("mcpt/h0/pan/set", std::string(R"({"stop": true, "x": ")") + std::string(5000, 'a') + "\"}");
    EXPECT_TRUE(client->wait_for(
        [](const Message &m) { return m.topic == "mcpt/h0/error" && json_value(m.payload, "reason") == "too_large"; }));
    // Checked once after all the commands: both axes start at 0, so a refused command that moved
    // one would show here.
    for (Axis a : {Axis::Pan, Axis::Tilt}) {
        EXPECT_EQ(physical(0, a).xactual, 0);
        EXPECT_EQ(physical(0, a).speed, 0.0);
    }
}

TEST_F(FleetTest, AKilledBridgeIsReportedOfflineByTheBroker)
{
    // SIGKILL leaves the bridge no chance to send anything, so this "offline" has to be the will
    // that the broker publishes when the connection breaks.
    kill_bridge(1, SIGKILL);
    EXPECT_TRUE(
        client->wait_for([](const Message &m) { return m.topic == "mcpt/h1/status" && m.payload == "offline"; }));
    // A clean end says so itself.
    kill_bridge(2, SIGTERM);
    EXPECT_TRUE(
        client->wait_for([](const Message &m) { return m.topic == "mcpt/h2/status" && m.payload == "offline"; }));
}

TEST_F(FleetTest, BridgesComeBackAfterTheBrokerRestarts)
{
    // Its subscriptions end with the old broker; the client made below starts with an empty
    // record, so an old "online" cannot pass for a new one.
    client.reset();
    stop_broker();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Same port as before, so the bridges find the broker at the URL they already have.
    start_broker();
    // The broker kept nothing (no persistence): what a new client finds, the bridges published again.
    TestClient after(port);
    after.subscribe("mcpt/+/status");
    after.subscribe("mcpt/+/pan/state");
    after.subscribe("mcpt/+/event");
    // The longer limit leaves the bridges time to reconnect at their own pace. The pan state shows
    // that they publish more than their status again.
    for (int h = 0; h < heads; ++h) {
        EXPECT_TRUE(after.wait_for(
            [&](const Message &m) { return m.topic == "mcpt/" + head_id(h) + "/status" && m.payload == "online"; },
            40000))
            << bridge_log(h);
        EXPECT_TRUE(after.wait_for([&](const Message &m) { return m.topic == "mcpt/" + head_id(h) + "/pan/state"; }));
    }
    // Shows the other direction: the bridge has to be subscribed again to receive this. Any result
    // will do, only the id counts.
    after.publish("mcpt/h0/pan/set", R"({"move_by": 5, "id": "after"})");
    EXPECT_TRUE(after.wait_for(
        [](const Message &m) { return m.topic == "mcpt/h0/event" && json_value(m.payload, "id") == "after"; }));
}

TEST_F(FleetTest, ABridgeStartedWhileTheBrokerIsDownConnectsWhenItComes)
{
    client.reset();
    stop_broker();
    kill_bridge(0, SIGTERM);
    start_bridge(0);
    // The bridge must live through a second and a half without a broker; one that gave up at the
    // first failure would not come online below.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    start_broker();
    TestClient after(port);
    after.subscribe("mcpt/h0/status");
    // Only h0's status is subscribed to, so the payload alone is enough to check.
    EXPECT_TRUE(after.wait_for([](const Message &m) { return m.payload == "online"; }, 40000)) << bridge_log(0);
}

TEST_F(FleetTest, TheBridgeFollowsAHeadServiceThatRestarts)
{
    stop_service(0);
    EXPECT_TRUE(
        client->wait_for([](const Message &m) { return m.topic == "mcpt/h0/status" && m.payload == "offline"; }));
    // The bridge is still connected to the broker although its head is gone, so it has to answer
    // the command with an error and not drop it.
    client->publish("mcpt/h0/pan/set", R"({"stop": true, "id": "gone"})");
    EXPECT_TRUE(client->wait_for([](const Message &m) {
        return m.topic == "mcpt/h0/error" && json_value(m.payload, "reason") == "unreachable";
    }));
    // The client still holds the "online" from SetUp. Only a status that arrives after this count
    // can show that the bridge found the new service.
    size_t online = client->on("mcpt/h0/status").size();
    start_service(0);
    EXPECT_TRUE(client->wait_for([&](const Message &) {
        auto s = client->on("mcpt/h0/status");
        return s.size() > online && s.back().payload == "online";
    })) << bridge_log(0);
    client->publish("mcpt/h0/pan/set", R"({"move_by": 5, "speed": 90, "id": "back"})");
    EXPECT_TRUE(client->wait_for([](const Message &m) { return is_event(m, "h0", "back", "reached"); }));
}

}  // namespace

namespace {

// A second listener with TLS (a CA of the test) and a password file.
class FleetTlsTest : public FleetTest {
protected:
    void SetUp() override
    {
        // Must come before FleetTest::SetUp, which sizes its vectors by it and starts that many
        // heads.
        heads = 1;
        tls_port = free_port();
        // The fixture's folder exists only after ChildTest::SetUp: the files go into a folder of their own.
        char tmpl[] = "/tmp/mqtt-tls-XXXXXX";
        // mkdtemp writes the final name into the array, so it has to be a writable one.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        tls = tmpl;
        const std::string run =
            "cd " + tls +
            " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -subj /CN=test-ca -days 2 "
            "2>/dev/null && openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=127.0.0.1 "
            "2>/dev/null && printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext && openssl x509 -req -in server.csr -CA "
            "ca.crt "
            "-CAkey ca.key -CAcreateserial -out server.crt -days 2 -extfile san.ext 2>/dev/null && "
            "touch passwd && chmod 600 passwd && " MOSQUITTO_PASSWD " -b passwd bridge 'the right one' && "
            "printf 'the right one\\n' > password && printf 'a wrong one\\n' > wrong && chmod 600 password wrong";
        ASSERT_EQ(std::system(run.c_str()), 0);
        // This listener line opens a second section, so allow_anonymous false holds for it alone
        // and the test's client can go on using the plain port.
        broker_extra = "listener " + std::to_string(tls_port) + " 127.0.0.1\ncafile " + tls + "/ca.crt\ncertfile " +
                       tls + "/server.crt\nkeyfile " + tls + "/server.key\nallow_anonymous false\npassword_file " +
                       tls + "/passwd\n";
        FleetTest::SetUp();
    }
    void TearDown() override
    {
        // The broker and the bridge end before the folder with their keys is removed.
        FleetTest::TearDown();
        std::system(("rm -rf " + tls).c_str());
    }
    std::string url() const { return "mqtts://127.0.0.1:" + std::to_string(tls_port); }
    std::string keys(const char *password_file) const
    {
        // Key-file lines for start_bridge, each with its newline. The argument picks the file
        // named password or the one named wrong.
        return "CaFile=" + tls + "/ca.crt\nUsername=bridge\nPasswordFile=" + tls + "/" + password_file + "\n";
    }
    int tls_port = 0;
    std::string tls;
};

TEST_F(FleetTlsTest, ConnectsOverTlsWithItsPasswordAndIsRefusedWithAWrongOne)
{
    kill_bridge(0, SIGTERM);
    ASSERT_TRUE(
        client->wait_for([](const Message &m) { return m.topic == "mcpt/h0/status" && m.payload == "offline"; }));
    // After the offline message, so any further status must come from a bridge started below.
    size_t seen = client->on("mcpt/h0/status").size();
    start_bridge(0, url(), keys("wrong"));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // The client watches from the plain listener: both listeners serve the same topics, so a login
    // that succeeded would show here.
    EXPECT_EQ(client->on("mcpt/h0/status").size(), seen) << bridge_log(0);
    // The stem fits both spellings, authorised and authorized.
    EXPECT_NE(bridge_log(0).find("authori"), std::string::npos) << bridge_log(0);
    EXPECT_EQ(bridge_log(0).find("a wrong one"), std::string::npos);  // never the password itself
    kill_bridge(0, SIGTERM);
    start_bridge(0, url(), keys("password"));
    EXPECT_TRUE(client->wait_for([&](const Message &) {
        auto s = client->on("mcpt/h0/status");
        return s.size() > seen && s.back().payload == "online";
    })) << bridge_log(0);
    client->publish("mcpt/h0/pan/set", R"({"move_by": 5, "speed": 90, "id": "tls"})");
    EXPECT_TRUE(client->wait_for([](const Message &m) { return is_event(m, "h0", "tls", "reached"); }));
}

}  // namespace

namespace {

TEST_F(FleetTest, TheToolListsTheFleetAndStopsIt)
{
    const std::string broker = "mqtt://127.0.0.1:" + std::to_string(port);
    // One head runs, so that the table has something to show as moving and stop-all has something
    // to stop.
    client->publish("mcpt/h1/pan/set", R"({"run": 20})");
    ASSERT_TRUE(client->wait_for(
        [](const Message &m) { return m.topic == "mcpt/h1/pan/state" && json_value(m.payload, "moving") == "true"; }));
    simtest::Child status = simtest::spawn(MCPT_TOOL, {"fleet", "status", "--broker", broker}, {}, dir, "fleet-status");
    ASSERT_EQ(simtest::finish(status, 30), 0) << simtest::read_file(status.err_path);
    const std::string table = simtest::read_file(status.out_path);
    // The spaces are part of the match: a change to the width of the tool's column needs a change
    // here.
    for (int h = 0; h < heads; ++h)
        EXPECT_NE(table.find(head_id(h) + "                   yes"), std::string::npos) << table;
    EXPECT_NE(table.find("moving"), std::string::npos) << table;

    simtest::Child stop = simtest::spawn(MCPT_TOOL, {"fleet", "stop-all", "--broker", broker}, {}, dir, "fleet-stop");
    ASSERT_EQ(simtest::finish(stop, 30), 0) << simtest::read_file(stop.err_path);
    EXPECT_TRUE(wait_still(1, Axis::Pan));

    // No broker there: said, with the tool's exit code for its own failures.
    simtest::Child none =
        simtest::spawn(MCPT_TOOL, {"fleet", "status", "--broker", "mqtt://127.0.0.1:" + std::to_string(free_port())},
                       {}, dir, "fleet-none");
    // The port was just released by free_port, so nothing answers there.
    EXPECT_EQ(simtest::finish(none, 30), 1);
    EXPECT_NE(simtest::read_file(none.err_path).find("cannot reach the broker"), std::string::npos);
}

}  // namespace
