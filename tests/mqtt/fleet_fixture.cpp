// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "fleet_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace fleettest {
namespace {

// Starts a real broker, a rig for each head and a bridge for each head, and gives the test an MQTT
// client that keeps what it receives. SetUp works from the broker up to the client and returns
// once each bridge has said "online"; TearDown goes the other way. The client's network thread
// appends to a list under a mutex and the test thread copies out of it, so a test can look back at
// earlier messages. The running flags tell the stop calls whether there is still something to end,
// which is why a test may stop a part itself before TearDown does.
void write_file(const std::string &path, const std::string &text)
{
    std::ofstream(path) << text;
}

// Polls on the calling thread. The condition is tested before the clock, so one that already holds
// passes even with a timeout of 0.
bool wait_until(const std::function<bool()> &done, int timeout_ms)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Signals a child of the test; never a group or every process (a pid that was never set is -1).
void signal_child(const simtest::Child &child, int signal_number)
{
    if (child.pid > 0)
        kill(child.pid, signal_number);
}

bool port_open(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A completed TCP handshake is the proof that the broker listens; the connection is closed
    // again without any MQTT packet.
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

}  // namespace

int free_port()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is still zero here, which lets the kernel choose the port; getsockname then reads
    // the chosen number back.
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
    close(fd);
    return ntohs(a.sin_port);
}

std::string json_value(const std::string &payload, const std::string &key)
{
    // Matches text, not structure: the first "key": at any depth counts, with no space before the
    // colon. A missing key gives "", as an empty string value does.
    size_t at = payload.find("\"" + key + "\":");
    if (at == std::string::npos)
        return "";
    // Skips the key, its two quotes and the colon. In {"id":"m1"} the match is at 1, the value
    // starts at 1 + 2 + 3 = 6 and ends at the } at 10, and without its quotes it is m1.
    at += key.size() + 3;
    size_t end = payload.find_first_of(",}", at);
    std::string v = payload.substr(at, end - at);
    if (v.size() >= 2 && v.front() == '"')
        v = v.substr(1, v.size() - 2);
    return v;
}

TestClient::TestClient(int port, const std::string &id)
{
    mosquitto_lib_init();
    // A null id makes the library generate one, which it allows only with a clean session (the
    // true). The last argument comes back to the callback as self.
    m_ = mosquitto_new(id.empty() ? nullptr : id.c_str(), true, this);
    // Set before the connection and the network thread exist, so no message can arrive unrecorded.
    // The callback runs on that thread, hence the lock.
    mosquitto_message_callback_set(m_, [](struct mosquitto *, void *self, const struct mosquitto_message *msg) {
        auto *c = static_cast<TestClient *>(self);
        std::lock_guard<std::mutex> lock(c->mu_);
        // Copied, because the library frees the message when the callback returns.
        c->messages_.push_back(
            {msg->topic, std::string(static_cast<const char *>(msg->payload), static_cast<size_t>(msg->payloadlen)),
             msg->retain});
        c->cv_.notify_all();
    });
    mosquitto_int_option(m_, MOSQ_OPT_TCP_NODELAY, 1);
    EXPECT_EQ(mosquitto_connect(m_, "127.0.0.1", port, 30), MOSQ_ERR_SUCCESS);
    mosquitto_loop_start(m_);
}

TestClient::~TestClient()
{
    // The network thread ends once it has sent the disconnect; cancelling it instead could leave a
    // message it was handling half-delivered (and leaked).
    mosquitto_disconnect(m_);
    mosquitto_loop_stop(m_, false);
    // Only after the network thread has ended, since its callback uses both the handle and this
    // object.
    mosquitto_destroy(m_);
    mosquitto_lib_cleanup();
}

void TestClient::subscribe(const std::string &pattern)
{
    // The session is a clean one and nothing here subscribes again after a reconnect, so a test
    // that restarts the broker makes a new client.
    mosquitto_subscribe(m_, nullptr, pattern.c_str(), 1);
}

void TestClient::publish(const std::string &topic, const std::string &payload, bool retain)
{
    // Does not wait for the broker's acknowledgement; a test has to wait for the effect of what it
    // sent.
    mosquitto_publish(m_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, retain);
}

// Looks at the messages from the first one ever received, so an old one can satisfy pred. A test
// that needs a new one takes a count beforehand and compares with it. Each message is offered once
// per call.
bool TestClient::wait_for(const std::function<bool(const Message &)> &pred, int timeout_ms)
{
    // The predicate runs without the lock, so that it may look at the other messages itself.
    size_t checked = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (true) {
        std::vector<Message> fresh;
        {
            std::unique_lock<std::mutex> lock(mu_);
            // Sleeps only when nothing unchecked is left, so messages already here are examined
            // even after the deadline.
            if (checked == messages_.size() && !cv_.wait_until(lock, until, [&] { return messages_.size() > checked; }))
                return false;
            // A copy, because the callback may grow and move messages_ while pred runs without the
            // lock. With 3 checked of 5, the last two are copied and checked becomes 5.
            fresh.assign(messages_.begin() + static_cast<long>(checked), messages_.end());
            checked = messages_.size();
        }
        for (const Message &m : fresh)
            if (pred(m))
                return true;
    }
}

std::vector<Message> TestClient::on(const std::string &topic)
{
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<Message> out;
    for (const Message &m : messages_)
        if (m.topic == topic)
            out.push_back(m);
    return out;
}

std::vector<Message> TestClient::all()
{
    std::lock_guard<std::mutex> lock(mu_);
    return messages_;
}

void FleetTest::SetUp()
{
    ChildTest::SetUp();
    port = free_port();
    // The vectors get their size from heads, so a derived fixture must set heads before this runs.
    // They are sized before anything starts, so that TearDown can loop over them after an early
    // failure.
    rigs_.resize(static_cast<size_t>(heads));
    bridges_.resize(static_cast<size_t>(heads));
    service_running_.assign(static_cast<size_t>(heads), false);
    bridge_running_.assign(static_cast<size_t>(heads), false);
    heads_.resize(static_cast<size_t>(heads));
    start_broker();
    // Each head's bus and service: the rig, in a folder of the head's.
    for (int h = 0; h < heads; ++h) {
        ASSERT_EQ(mkdir(head_dir(h).c_str(), 0700), 0) << head_dir(h);
        rigs_[h] = std::make_unique<mcpt_rig::RigProcess>();
        std::string error;
        ASSERT_TRUE(rigs_[h]->start(head_dir(h), prefix + "h" + std::to_string(h) + "_", &error)) << error;
        service_running_[h] = true;
    }
    for (int h = 0; h < heads; ++h)
        start_bridge(h);
    client = std::make_unique<TestClient>(port);
    client->subscribe("mcpt/#");
    for (int h = 0; h < heads; ++h)
        ASSERT_TRUE(client->wait_for([&](const Message &m) {
            return m.topic == "mcpt/" + head_id(h) + "/status" && m.payload == "online";
        })) << bridge_log(h);
}

void FleetTest::TearDown()
{
    // The client goes first, while there is still a broker to take its disconnect.
    client.reset();
    // Only what SetUp got to start (it may have stopped half-way).
    for (size_t h = 0; h < bridges_.size(); ++h)
        kill_bridge(static_cast<int>(h), SIGTERM);
    for (size_t h = 0; h < rigs_.size(); ++h)
        stop_service(static_cast<int>(h));
    rigs_.clear();  // each rig ends its bus
    stop_broker();
    heads_.clear();
    ChildTest::TearDown();
}

void FleetTest::start_broker()
{
    const std::string conf = dir + "/broker.conf";
    // Started as root the broker would change to a user of its own, which cannot read the test's files.
    const passwd *me = getpwuid(getuid());
    // per_listener_settings has to stand before the listeners: it makes allow_anonymous belong to
    // the listener above it. broker_extra comes last, so a listener line in it opens a section of
    // its own and leaves this anonymous one as it is.
    write_file(conf, "user " + std::string(me != nullptr ? me->pw_name : "root") +
                         "\nper_listener_settings true\nset_tcp_nodelay true\nlistener " + std::to_string(port) +
                         " 127.0.0.1\nallow_anonymous true\npersistence false\n" + broker_extra);
    broker_ = simtest::spawn(MOSQUITTO, {"-c", conf}, {}, dir, "broker");
    // Set before the wait, so that a broker that never opened its port is still ended by
    // stop_broker.
    broker_running_ = true;
    ASSERT_TRUE(wait_until([&] { return port_open(port); }, 10000)) << simtest::read_file(broker_.err_path);
}

void FleetTest::stop_broker()
{
    if (!broker_running_)
        return;
    signal_child(broker_, SIGTERM);
    simtest::finish(broker_, 10);
    broker_running_ = false;
}

void FleetTest::start_service(int h)
{
    ASSERT_TRUE(rigs_[h]->start_service()) << simtest::read_file(head_dir(h) + "/mcptd.log");
    service_running_[h] = true;
}

void FleetTest::stop_service(int h, int signal_number)
{
    if (!service_running_[h] || !rigs_[h])
        return;
    // Only SIGKILL asks for the hard way; any other signal number gives the rig's ordinary stop.
    rigs_[h]->stop_service(signal_number == SIGKILL);
    service_running_[h] = false;
}

void FleetTest::start_bridge(int h, const std::string &broker_url, const std::string &broker_keys)
{
    const std::string n = std::to_string(h);
    const std::string conf = dir + "/bridge" + n + ".conf";
    // broker_keys lands between Keepalive and [Head], so it belongs to the [Broker] group and its
    // last line must end in a newline, or [Head] would be joined to it. An empty broker_url means
    // the fixture's plain listener.
    write_file(conf, "[Broker]\nURL=" + (broker_url.empty() ? "mqtt://127.0.0.1:" + std::to_string(port) : broker_url) +
                         "\nKeepalive=5\n" + broker_keys + "[Head]\nId=" + head_id(h) + "\n");
    bridges_[h] = simtest::spawn(MCPT_MQTT, {"--config", conf, "--bus-address", bus_address(h)}, {}, dir, "bridge" + n);
    bridge_running_[h] = true;
}

void FleetTest::kill_bridge(int h, int signal_number)
{
    if (!bridge_running_[h])
        return;
    signal_child(bridges_[h], signal_number);
    simtest::finish(bridges_[h], 10);
    bridge_running_[h] = false;
}

std::string FleetTest::bridge_log(int h) const
{
    return simtest::read_file(bridges_[h].err_path);
}

mcpt_sim::PhysicalState FleetTest::physical(int h, mcpt_sim::Axis axis)
{
    // Opened at the first question about this head and kept until TearDown. It reads the simulated
    // head's own record, so a test can check a bridge's words against it.
    if (!heads_[h]) {
        std::string error;
        heads_[h] = mcpt_sim::Control::open(head_dir(h) + "/head.state", nullptr, &error);
        EXPECT_TRUE(heads_[h]) << error;
    }
    return heads_[h]->physical(axis);
}

bool FleetTest::wait_still(int h, mcpt_sim::Axis axis, int timeout_ms)
{
    // An axis that has not started yet also stands still. A test that wants to see a stop work
    // must first wait until the axis moves.
    return wait_until([&] { return physical(h, axis).speed == 0.0; }, timeout_ms);
}

}  // namespace fleettest
