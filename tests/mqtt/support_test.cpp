// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The bridge's key file, its id cache and its state throttle.
#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "bridge_config.h"
#include "id_cache.h"
#include "messages.h"
#include "rate_limit.h"

using namespace mqttbridge;

namespace {

// Checks the bridge's pure helpers by calling them directly, and its configuration loader against
// real files in a temporary folder. The id cache, the throttle and the rate limit get the time as
// a plain number with each call that needs it, so the tests step through expiry and waiting
// without sleeping. Within such a test the calls build on each other's state, so their order and
// times matter. The discovery test ties two outputs together: the limit announced for pan must
// cover the highest position the state message can report.
TEST(BrokerUrls, ParseHostPortAndTls)
{
    // For a refused URL the host, port and tls fields are only fillers, as they are compared just
    // where ok is true. The rows fix the default ports (1883 plain, 8883 with TLS), the dropped
    // trailing slash and the brackets taken off an IPv6 host.
    struct Case {
        const char *url;
        bool ok;
        const char *host;
        int port;
        bool tls;
    } cases[] = {
        {"mqtt://127.0.0.1:1884", true, "127.0.0.1", 1884, false},
        {"mqtt://broker", true, "broker", 1883, false},
        {"mqtts://broker.example/", true, "broker.example", 8883, true},
        {"mqtts://[::1]:8884", true, "::1", 8884, true},
        {"http://broker", false, "", 0, false},
        {"mqtt://", false, "", 0, false},
        {"mqtt://host:0", false, "", 0, false},
        {"mqtt://host:99999", false, "", 0, false},
        {"mqtt://host:", false, "", 0, false},
        {"mqtt://user@host", false, "", 0, false},
    };
    for (const Case &c : cases) {
        // A new result for each row, so a field the parser leaves unset cannot pass with the value
        // of the row before.
        BrokerUrl u;
        std::string error;
        ASSERT_EQ(parse_broker_url(c.url, &u, &error), c.ok) << c.url << ": " << error;
        if (c.ok) {
            EXPECT_EQ(u.host, c.host) << c.url;
            EXPECT_EQ(u.port, c.port) << c.url;
            EXPECT_EQ(u.tls, c.tls) << c.url;
        }
    }
}

TEST(HeadIds, FromHostNames)
{
    EXPECT_EQ(head_id_from_hostname("cam-1.studio.lan"), "cam-1");
    // Space and plus each become an underscore; a plus is a wildcard in MQTT topic filters. An
    // empty host name still has to give a usable id.
    EXPECT_EQ(head_id_from_hostname("weird host+1"), "weird_host_1");
    EXPECT_EQ(head_id_from_hostname(""), "head");
}

class KeyFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the six X's, so this must be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/mqtt-config-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override
    {
        // rmdir removes only an empty folder, so a test that writes a file under another name must
        // have it removed here as well.
        std::remove((dir + "/bridge.conf").c_str());
        std::remove((dir + "/password").c_str());
        rmdir(dir.c_str());
    }
    std::string write(const std::string &name, const std::string &text, mode_t mode = 0600)
    {
        std::string path = dir + "/" + name;
        // The temporary stream closes at the end of this statement, so the text is on file before
        // the mode changes and before the loader opens it. Writing the same name again replaces
        // the text.
        std::ofstream(path) << text;
        chmod(path.c_str(), mode);
        return path;
    }
    std::string dir;
};

TEST_F(KeyFile, GivesDefaultsAndOverrides)
{
    std::string conf = write("bridge.conf", "[Head]\nId=cam1\n");
    BridgeConfig c;
    std::string error;
    ASSERT_TRUE(load_bridge_config(conf, {}, &c, &error)) << error;
    EXPECT_EQ(c.broker.host, "localhost");
    EXPECT_EQ(c.broker.port, 1883);
    EXPECT_EQ(c.head_id, "cam1");
    EXPECT_EQ(c.client_id, "mcpt-cam1");
    EXPECT_EQ(c.prefix, "mcpt");
    EXPECT_TRUE(c.discovery);
    EXPECT_EQ(c.keepalive_s, 30);
    // The second load uses the same file and the same result object: the overrides win over
    // Id=cam1, and the port in the URL wins over the TLS default.
    ASSERT_TRUE(load_bridge_config(conf, {"mqtts://b:9000", "cam2"}, &c, &error)) << error;
    EXPECT_EQ(c.broker.port, 9000);
    EXPECT_TRUE(c.broker.tls);
    EXPECT_EQ(c.head_id, "cam2");
}

TEST_F(KeyFile, RefusesAPasswordFileOthersCanRead)
{
    // Mode 0640 lets the group read the file, which is enough for a refusal.
    std::string password = write("password", "s3cret\n", 0640);
    std::string conf = write("bridge.conf", "[Broker]\nUsername=u\nPasswordFile=" + password + "\n[Head]\nId=a\n");
    BridgeConfig c;
    std::string error;
    EXPECT_FALSE(load_bridge_config(conf, {}, &c, &error));
    EXPECT_NE(error.find("readable"), std::string::npos) << error;
    EXPECT_EQ(error.find("s3cret"), std::string::npos);  // never the secret itself
    // Only the mode changes between the two loads, so it alone decides. The password then comes
    // back without the newline that ends the file.
    chmod(password.c_str(), 0600);
    ASSERT_TRUE(load_bridge_config(conf, {}, &c, &error)) << error;
    EXPECT_EQ(c.password, "s3cret");
}

TEST_F(KeyFile, RefusesBadValues)
{
    // Each text has one bad value beside an otherwise usable Id, except the first, where the Id
    // itself holds a topic separator.
    const char *bad[] = {
        "[Head]\nId=a/b\n",
        "[Head]\nId=a\nTopicPrefix=x/#\n",
        "[Head]\nId=a\n[Broker]\nKeepalive=0\n",
        "[Head]\nId=a\n[Broker]\nURL=tcp://x\n",
        "[Head]\nId=a\n[HomeAssistant]\nDiscovery=maybe\n",
        "[Head]\nId=a\n[Broker]\nPasswordFile=/nonexistent\nUsername=u\n",
    };
    for (const char *text : bad) {
        BridgeConfig c;
        std::string error;
        EXPECT_FALSE(load_bridge_config(write("bridge.conf", text), {}, &c, &error)) << text;
        EXPECT_FALSE(error.empty());
    }
}

TEST(IdCache, RemembersForItsTimeOnly)
{
    IdCache ids(1000, 3);
    std::string answer;
    ids.remember("a", 0, "first");
    EXPECT_TRUE(ids.seen("a", 999, &answer));
    EXPECT_EQ(answer, "first");
    // An update changes the answer but not the age: the id still ends at 1000, counted from when
    // it was remembered at 0.
    ids.update("a", "ended");
    EXPECT_TRUE(ids.seen("a", 999, &answer));
    EXPECT_EQ(answer, "ended");
    EXPECT_FALSE(ids.seen("a", 1000, &answer));
    EXPECT_FALSE(ids.seen("b", 0, &answer));
    ids.remember("r", 1500, "refused");
    ids.forget("r");
    // At 1600 the id would be only 100 old, so it is missing because it was forgotten, not because
    // it expired.
    EXPECT_FALSE(ids.seen("r", 1600, &answer));
    // A flood of new ids forgets the oldest first.
    for (int i = 0; i < 5; ++i)
        ids.remember("n" + std::to_string(i), 2000 + i, "x");
    EXPECT_LE(ids.size(), 3u);
    // n0 is only 10 old here, far from its limit of 1000; it had to make room because five ids
    // came into a cache for three.
    EXPECT_FALSE(ids.seen("n0", 2010, &answer));
    EXPECT_TRUE(ids.seen("n4", 2010, &answer));
}

TEST(IdCache, KeepsWhatEachIdWasForAndStaysBoundedWhateverIsForgotten)
{
    IdCache ids(1000, 4);
    std::string answer, command;
    ids.remember("a", 0, "accepted", "0 move_by 10");
    ASSERT_TRUE(ids.seen("a", 1, &answer, &command));
    EXPECT_EQ(command, "0 move_by 10");
    // Commands the service refused are forgotten at once: however many, the records stay bounded.
    for (int i = 0; i < 1000; ++i) {
        ids.remember("r" + std::to_string(i), 10 + i, "x", "c");
        ids.forget("r" + std::to_string(i));
    }
    // records() is checked apart from size(), since forgetting an id must not leave a trace that
    // piles up. The clock has reached 1009 by now, so "a" from time 0 is past its 1000 as well and
    // no id remains.
    EXPECT_LE(ids.records(), 4u);
    EXPECT_EQ(ids.size(), 0u);
}

TEST(Throttle, SendsAtMostTenAStateAndAlwaysTheLast)
{
    Throttle t;
    std::string out;
    EXPECT_TRUE(t.offer("s1", 0));
    EXPECT_FALSE(t.offer("s1", 200000));  // unchanged: nothing to send
    EXPECT_TRUE(t.offer("s2", 200000));
    EXPECT_FALSE(t.offer("s3", 250000));  // too soon: held
    EXPECT_FALSE(t.offer("s4", 260000));  // replaces the held one
    // The last state went out at 200000 and the gap is 100000, so the held one is due at exactly
    // 300000 and not one microsecond before.
    EXPECT_FALSE(t.flush(299999, &out));
    ASSERT_TRUE(t.flush(300000, &out));
    EXPECT_EQ(out, "s4");
    EXPECT_FALSE(t.flush(900000, &out));
    // A change back to what was sent before a held one is still sent.
    EXPECT_FALSE(t.offer("s5", 350000));
    // s4 is what went out last, at 300000. Coming back to it drops the held s5, so the flush at
    // 400000, when the gap is over, has nothing to send.
    EXPECT_FALSE(t.offer("s4", 360000));
    EXPECT_FALSE(t.flush(400000, &out));
}

double number_after(const std::string &text, const char *key)
{
    const size_t at = text.find(key);
    // stod stops at the first character that is not part of a number, so the rest of the JSON does
    // no harm. A missing key gives -1, which fails the comparisons at the end of the discovery
    // test.
    return at == std::string::npos ? -1.0 : std::stod(text.substr(at + std::strlen(key)));
}

TEST(Discovery, OneDeviceWithAvailabilityAndLimits)
{
    DiscoveryInput in;
    in.discovery_prefix = "homeassistant";
    in.prefix = "mcpt";
    in.head_id = "cam1";
    in.pan = {51200, 0, 0, true, 20000};
    // Tilt ends at 25600 of 51200 microsteps a turn, half a turn, hence the maximum of 180 looked
    // for below.
    in.tilt = {51200, 0, 25600, false, 20000};
    auto configs = discovery_configs(in);
    ASSERT_FALSE(configs.empty());
    // The checks on single topics sit inside conditions, so without these flags a missing pan or
    // tilt entity would go unnoticed.
    bool tilt_number = false, pan_number = false;
    double pan_max = 0;
    for (const DiscoveryConfig &c : configs) {
        EXPECT_EQ(c.topic.rfind("homeassistant/", 0), 0u) << c.topic;
        EXPECT_NE(c.payload.find("\"availability_topic\":\"mcpt/cam1/status\""), std::string::npos) << c.payload;
        EXPECT_NE(c.payload.find("\"identifiers\":[\"mcpt_cam1\"]"), std::string::npos) << c.payload;
        // The entity id as Home Assistant takes it now (object_id is deprecated).
        EXPECT_EQ(c.payload.find("\"object_id\""), std::string::npos) << c.payload;
        // "homeassistant/" has 14 characters, so the substring is the next topic level: "number"
        // for the pan topic, which makes the expected start "number.mcpt_cam1_".
        EXPECT_NE(
            c.payload.find("\"default_entity_id\":\"" + c.topic.substr(14, c.topic.find('/', 14) - 14) + ".mcpt_cam1_"),
            std::string::npos)
            << c.payload;
        if (c.topic == "homeassistant/number/mcpt_cam1/pan/config") {
            pan_number = true;
            pan_max = number_after(c.payload, "\"max\":");
            EXPECT_NE(c.payload.find("\"default_entity_id\":\"number.mcpt_cam1_pan\""), std::string::npos) << c.payload;
        }
        if (c.topic == "homeassistant/number/mcpt_cam1/tilt/config") {
            tilt_number = true;
            EXPECT_NE(c.payload.find("\"max\":180"), std::string::npos) << c.payload;
            EXPECT_NE(c.payload.find("\"command_topic\":\"mcpt/cam1/tilt/set\""), std::string::npos);
        }
    }
    EXPECT_TRUE(tilt_number);
    EXPECT_TRUE(pan_number);
    // The states reach the last microstep of the turn, 359.993 degrees: within the number's maximum.
    AxisState last;
    last.position = 51199;
    const double highest = number_after(axis_state_json(last, 51200), "\"degrees\":");
    EXPECT_GT(highest, 359.99);
    EXPECT_LE(highest, pan_max);
}

}  // namespace

namespace {

TEST(RateLimits, LetABurstThroughInEachWindowAndCountTheRest)
{
    RateLimit limit(3, 1000);
    int allowed = 0;
    for (int i = 0; i < 100; ++i)
        allowed += limit.allow(10 + i) ? 1 : 0;
    // The events run from 10 to 109, all inside the window that the first one opened, so 3 pass
    // and 97 are counted. Taking the count sets it back to zero.
    EXPECT_EQ(allowed, 3);
    EXPECT_EQ(limit.take_left_out(), 97u);
    EXPECT_EQ(limit.take_left_out(), 0u);
    // The window starts with the first event, not at zero: 10 + 1000 = 1010. That end is
    // exclusive, so 1009 is still refused and 1010 opens the next window.
    EXPECT_EQ(limit.window_end_us(), 1010);
    EXPECT_FALSE(limit.allow(1009));
    // A new window from the first event after the old one ended.
    EXPECT_TRUE(limit.allow(1010));
    EXPECT_EQ(limit.window_end_us(), 2010);
}

}  // namespace
