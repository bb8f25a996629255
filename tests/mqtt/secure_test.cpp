// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The broker set up as docs/mqtt.md recommends (examples/mosquitto-secure.conf and
// examples/mosquitto.acl, word for word): TLS with a certificate of the test's own CA, a password
// file made with mosquitto_passwd, the ACL, each user name as its client id. A head's user cannot
// drive another head, publish its status or state, or take its bridge's client id; the desk user
// drives and stops every head. TLS failures and missing options are named.
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "fleet_fixture.h"

using namespace fleettest;
using mcpt_sim::Axis;

namespace {

// Builds the documented broker setup in the test's folder, then checks who may do what on it and
// how failures are worded. secure_fleet makes the certificates, passwords and ACL, restarts the
// broker with three TLS listeners beside the anonymous one, and moves the bridges to the secure
// listener. The shared client watches through the anonymous listener, while commands come from
// separate mosquitto_pub and tool processes under their own user names. Tests that need this setup
// call secure_fleet first and return if it failed. Another test only compares the docs with the
// example files.
std::string text_of(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class SecureBrokerTest : public FleetTest {
protected:
    // In the constructor, because SetUp sizes its vectors and starts the heads by this number.
    SecureBrokerTest() { heads = 2; }

    int run(const std::string &program, const std::vector<std::string> &args, std::string *said = nullptr)
    {
        // The counter gives each program output files of its own, so one run's text is not taken
        // for another's.
        simtest::Child c = simtest::spawn(program, args, {}, dir, "run" + std::to_string(++runs_));
        const int code = simtest::finish(c, 30);
        // Both streams together, so a caller can search for a message without knowing which one
        // the program used.
        if (said != nullptr)
            *said = simtest::read_file(c.out_path) + simtest::read_file(c.err_path);
        return code;
    }
    // A key and a certificate signed by the test's CA for these subject names, valid `days` (-1:
    // it expired yesterday).
    void certificate(const std::string &name, const std::string &alt_names, int days)
    {
        const std::string base = dir + "/certs/" + name;
        // A failed ASSERT leaves only this function; the test learns of it from HasFatalFailure.
        // The folder certs and the CA's key must exist before the first call.
        ASSERT_EQ(run(OPENSSL, {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                                base + ".key", "-out", base + ".csr", "-subj", "/CN=" + name}),
                  0);
        // The temporary stream closes at the end of the statement, so the file is complete before
        // openssl reads it below.
        std::ofstream(base + ".ext") << "subjectAltName=" << alt_names << "\n";
        ASSERT_EQ(run(OPENSSL, {"x509", "-req", "-in", base + ".csr", "-CA", ca(), "-CAkey", dir + "/certs/ca.key",
                                "-CAcreateserial", "-out", base + ".crt", "-days", std::to_string(days), "-extfile",
                                base + ".ext"}),
                  0);
    }
    std::string ca() const { return dir + "/certs/ca.crt"; }
    std::string secret(const std::string &user)
    {
        // Uses the same pw-of- rule as the broker's password file and publish_as, so the three
        // must change together. Calling it again writes the same file again.
        const std::string path = dir + "/" + user + ".password";
        std::ofstream(path) << "pw-of-" << user << "\n";
        chmod(path.c_str(), 0600);
        return path;
    }
    // mosquitto_pub on the secure listener as `user`.
    void publish_as(const std::string &user, const std::string &topic, const std::string &payload, bool retain = false,
                    const std::string &client_id = "")
    {
        std::vector<std::string> args = {"-h",       "localhost",
                                         "-p",       std::to_string(secure_port),
                                         "--cafile", ca(),
                                         "-u",       user,
                                         "-P",       "pw-of-" + user,
                                         "-q",       "1",
                                         "-t",       topic,
                                         "-m",       payload};
        if (retain)
            args.push_back("-r");
        // Without this mosquitto_pub chooses its own client id; with it a test can ask for the id
        // of somebody else.
        if (!client_id.empty())
            args.insert(args.end(), {"-i", client_id});
        std::string said;
        // Zero is expected also for messages that the ACL drops, so success here does not mean
        // that the message was delivered. What was let through is judged by what the shared client
        // received.
        EXPECT_EQ(run(MOSQUITTO_PUB, args, &said), 0) << said;
    }
    int fleet(const std::vector<std::string> &options, std::string *said)
    {
        std::vector<std::string> args = {"fleet"};
        args.insert(args.end(), options.begin(), options.end());
        return run(MCPT_TOOL, args, said);
    }
    std::string url(int p) const { return "mqtts://localhost:" + std::to_string(p); }
    bool moving(int h) { return physical(h, Axis::Pan).speed != 0.0; }

    // The broker again, as the docs set it up, beside the test's own anonymous listener; the
    // bridges on it with their head's user.
    void secure_fleet()
    {
        ASSERT_EQ(mkdir((dir + "/certs").c_str(), 0700), 0);
        ASSERT_EQ(
            run(OPENSSL, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                          "-keyout", dir + "/certs/ca.key", "-out", ca(), "-days", "2", "-subj", "/CN=fleet test CA"}),
            0);
        // The clients connect to localhost, so this name has to be in the certificate.
        certificate("broker", "DNS:localhost,IP:127.0.0.1", 2);
        // Properly signed and in date but for another host, and the next one for the right host
        // but expired: each has one fault, so the error can be tied to it.
        certificate("elsewhere", "DNS:elsewhere.example", 2);
        certificate("expired", "DNS:localhost", -1);
        const std::string passwd = dir + "/passwd";
        // -c creates the file anew, so it belongs to the first user only; the heads are then added
        // without it.
        ASSERT_EQ(run(MOSQUITTO_PASSWD, {"-c", "-b", passwd, "desk", "pw-of-desk"}), 0);
        for (int h = 0; h < heads; ++h)
            ASSERT_EQ(run(MOSQUITTO_PASSWD, {"-b", passwd, head_id(h), "pw-of-" + head_id(h)}), 0);
        // Copied into the test's folder, to which the configuration's paths are turned below.
        std::ofstream(dir + "/acl") << text_of(std::string(MCPT_SOURCE_DIR) + "/examples/mosquitto.acl");
        std::string conf = text_of(std::string(MCPT_SOURCE_DIR) + "/examples/mosquitto-secure.conf");
        secure_port = free_port();
        // The documented port becomes a free one, and the added address keeps the listener on
        // loopback.
        conf = std::regex_replace(conf, std::regex("listener 8883"),
                                  "listener " + std::to_string(secure_port) + " 127.0.0.1");
        // Each path under /etc/mosquitto/ now points into the test's folder: with a folder /tmp/x,
        // /etc/mosquitto/passwd would become /tmp/x/passwd.
        conf = std::regex_replace(conf, std::regex("/etc/mosquitto/"), dir + "/");
        // Two more TLS listeners: a certificate for another host, an expired one.
        mismatch_port = free_port();
        expired_port = free_port();
        // Anonymous logins are allowed on these two, so that a failure there comes from the
        // certificate and not from a missing password.
        for (auto l : {std::make_pair(mismatch_port, "elsewhere"), std::make_pair(expired_port, "expired")})
            conf += "listener " + std::to_string(l.first) + " 127.0.0.1\ncertfile " + dir + "/certs/" + l.second +
                    ".crt\nkeyfile " + dir + "/certs/" + l.second + ".key\nallow_anonymous true\n";
        stop_broker();
        // Goes behind the anonymous listener in the configuration that start_broker writes, on the
        // same port as before.
        broker_extra = conf;
        start_broker();
        // A new client, because the restart ended the old one's subscriptions. This one also
        // watches the discovery topics, where a rewritten button would appear.
        client = std::make_unique<TestClient>(port);
        client->subscribe("mcpt/#");
        client->subscribe("homeassistant/#");
        for (int h = 0; h < heads; ++h) {
            kill_bridge(h, SIGTERM);
            // secret() writes the password file while the arguments are put together, so it is
            // there when the bridge starts.
            start_bridge(h, url(secure_port),
                         "Username=" + head_id(h) + "\nPasswordFile=" + secret(head_id(h)) + "\nCaFile=" + ca() + "\n");
        }
        for (int h = 0; h < heads; ++h)
            ASSERT_TRUE(client->wait_for([&](const Message &m) {
                return m.topic == "mcpt/" + head_id(h) + "/status" && m.payload == "online";
            })) << bridge_log(h);
    }

    int secure_port = 0, mismatch_port = 0, expired_port = 0;

private:
    int runs_ = 0;
};

TEST_F(SecureBrokerTest, TheDocsGiveTheTestedConfigurationWordForWord)
{
    const std::string docs = text_of(std::string(MCPT_SOURCE_DIR) + "/docs/mqtt.md");
    for (const char *file : {"/examples/mosquitto-secure.conf", "/examples/mosquitto.acl"})
        EXPECT_NE(docs.find(text_of(std::string(MCPT_SOURCE_DIR) + file)), std::string::npos) << file;
}

TEST_F(SecureBrokerTest, AHeadsUserCannotDriveOrImpersonateAnotherHeadAndTheDeskDrivesEvery)
{
    secure_fleet();
    // An ASSERT in secure_fleet returns from that function only; without this the test would go on
    // with half a setup.
    if (HasFatalFailure())
        return;
    // Compared as a whole string below, so it must differ from any state the bridge could publish
    // itself; 123.0 degrees at position 0 does that.
    const std::string fake_state = R"({"position":0,"degrees":123.0,"moving":false,"status":"standing","homed":true})";
    const std::string button = "homeassistant/button/mcpt_h0/stop_all/config";
    // h1's user against h0: drive it, home it, fake its status and position, rewrite its button,
    // and log in with h0's client id.
    publish_as("h1", "mcpt/h0/pan/set", R"({"move_by": 30, "id": "evil"})");
    // Both ids contain "evil", so a forwarded command, or any event or error that answers it with
    // its id, is found by one search.
    publish_as("h1", "mcpt/h0/command", R"({"home": true, "id": "evil-home"})");
    publish_as("h1", "mcpt/h0/status", "offline", true);
    publish_as("h1", "mcpt/h0/pan/state", fake_state, true);
    publish_as("h1", button,
               R"({"name":"Stop all","command_topic":"mcpt/h0/command","payload_press":"{\"home\": true}"})", true);
    // The topic is one of h1's own; the point is the client id. A broker that accepted h0 here
    // would drop the bridge that holds this id.
    publish_as("h1", "mcpt/h1/error", "{}", false, "h0");
    // The desk drives h0 (after all of that, on the same broker: it came in order).
    publish_as("desk", "mcpt/h0/pan/set", R"({"move_by": 10, "speed": 90, "id": "desk"})");
    ASSERT_TRUE(client->wait_for([](const Message &m) {
        return m.topic == "mcpt/h0/event" && json_value(m.payload, "id") == "desk" &&
               json_value(m.payload, "result") == "reached";
    })) << bridge_log(0);
    // Goes through all that this client received, since a forged message may have been followed by
    // a correct one.
    for (const Message &m : client->all()) {
        EXPECT_EQ(m.payload.find("evil"), std::string::npos) << m.topic << " " << m.payload;
        EXPECT_NE(m.payload, fake_state) << m.topic;
        if (m.topic == "mcpt/h0/status") {
            EXPECT_EQ(m.payload, "online");
        }
        // The real button's config does not contain "home", while the forged payload does.
        if (m.topic == button) {
            EXPECT_EQ(m.payload.find("home"), std::string::npos) << m.payload;
        }
    }
    // The bridge writes this when it loses its connection, as it would if another client had taken
    // its id.
    EXPECT_EQ(bridge_log(0).find("trying again"), std::string::npos) << bridge_log(0);
    // The desk runs every head and stops them all with mcpt fleet.
    for (int h = 0; h < heads; ++h) {
        // Looks at the newest status, not at any earlier one: the head must be online now.
        ASSERT_TRUE(client->wait_for([&](const Message &) {
            const std::vector<Message> s = client->on("mcpt/" + head_id(h) + "/status");
            return !s.empty() && s.back().payload == "online";
        })) << bridge_log(h);
        publish_as("desk", "mcpt/" + head_id(h) + "/pan/set", R"({"run": 20})");
    }
    // All heads must be moving before stop-all, or standing still afterwards would prove nothing.
    for (int h = 0; h < heads; ++h)
        ASSERT_TRUE(client->wait_for([&](const Message &m) {
            return m.topic == "mcpt/" + head_id(h) + "/pan/state" && json_value(m.payload, "moving") == "true";
        })) << bridge_log(h);
    std::string said;
    EXPECT_EQ(fleet({"stop-all", "--broker", url(secure_port), "--ca-file", ca(), "--username", "desk",
                     "--password-file", secret("desk")},
                    &said),
              0)
        << said;
    for (int h = 0; h < heads; ++h)
        EXPECT_TRUE(wait_still(h, Axis::Pan));
}

TEST_F(SecureBrokerTest, TlsFailuresAndMissingOptionsAreNamed)
{
    secure_fleet();
    if (HasFatalFailure())
        return;
    // options follow "fleet status"; each text in said must appear in the output. The first three
    // rows add one option at a time, so each shows the hint for the next one missing. The last row
    // speaks TLS to the plain listener.
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> said;
    } cases[] = {
        {{"--broker", url(secure_port)}, {"unknown CA", "give --ca-file FILE"}},
        {{"--broker", url(secure_port), "--ca-file", ca()}, {"give --username USER and --password-file FILE"}},
        {{"--broker", url(secure_port), "--ca-file", ca(), "--username", "desk"}, {"give --password-file FILE"}},
        {{"--broker", url(mismatch_port), "--ca-file", ca()}, {"host name mismatch", "does not name localhost"}},
        {{"--broker", url(expired_port), "--ca-file", ca()}, {"certificate has expired"}},
        {{"--broker", url(port), "--ca-file", ca()}, {"TLS port"}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> options = {"status"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        std::string said;
        // 1 is the tool's exit code for its own failures, as with a broker that cannot be reached.
        EXPECT_EQ(fleet(options, &said), 1) << said;
        for (const std::string &s : c.said)
            EXPECT_NE(said.find(s), std::string::npos) << c.options[1] << ": " << said;
        // The library's general message says nothing about the cause, so it must not show up
        // beside the named one.
        EXPECT_EQ(said.find("A TLS error occurred"), std::string::npos) << said;
    }
    // The bridge names the cause in its log too, and the key it missed.
    const struct {
        // The second case leaves out CaFile, and the log has to name that key as the remedy.
        int port;
        std::string keys, said;
    } bridge_cases[] = {
        {mismatch_port, "CaFile=" + ca() + "\n", "TLS: host name mismatch"},
        {secure_port, "", "unknown CA (not one of the system's CAs in /etc/ssl/certs); set [Broker] CaFile"},
    };
    for (const auto &c : bridge_cases) {
        // Head 1's bridge is used for both cases. Their texts differ, so a line left from the
        // first cannot satisfy the second.
        kill_bridge(1, SIGTERM);
        start_bridge(1, url(c.port), c.keys);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Another process writes the log, so it is read again until the text appears or ten
        // seconds are over. The check after the loop then fails with the whole log.
        while (bridge_log(1).find(c.said) == std::string::npos && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_NE(bridge_log(1).find(c.said), std::string::npos) << bridge_log(1);
    }
}

}  // namespace
