// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The service's life: one service per head, and a service on a bus of its own that ends, with its
// bus, once it has been idle for the time it was given.
#include <unistd.h>

#include <set>
#include <sstream>

#include "service_fixture.h"

using namespace servicetest;

namespace {
// Adds a way to start further services beside the fixture's own. The tag gives each its own state
// file and IPC prefix, which keeps its simulated head apart from the one the fixture's service
// drives.
class Lifecycle : public ServiceTest {
protected:
    simtest::Child start(const std::vector<std::string> &args, const std::string &tag)
    {
        std::vector<std::string> all = {"--sim", "--config", MCPT_EXAMPLE_CONF};
        all.insert(all.end(), args.begin(), args.end());
        // The session bus address names a socket that nothing in these tests creates, so a service
        // started here can't fall back on the bus of the user who runs the tests.
        return simtest::spawn(MCPT_SERVICE, all,
                              {{"LD_PRELOAD", MCPT_SIM_PRELOAD},
                               {"MCPT_SIM_STATE", dir + "/" + tag + ".state"},
                               {"MCPT_SIM_CLOCK", "virtual"},
                               {"MCPT_SIM_IPC_PREFIX", prefix + tag + "_"},
                               {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir + "/no-session-bus"}},
                              dir, tag);
    }
};
}  // namespace

// The pids in the head's trace (its second column) that made a register transfer.
std::set<std::string> transfer_pids(const std::string &csv)
{
    // A set, so a process with thousands of transfers counts once. A row whose first three cells
    // are 12, 4711 and read adds 4711; a row with any other word in the third cell adds nothing.
    std::set<std::string> pids;
    std::istringstream lines(csv);
    std::string line;
    std::getline(lines, line);  // the header
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, ',');)
            fields.push_back(cell);
        // The size check comes first because a short or empty line has no third cell to look at.
        if (fields.size() > 2 && (fields[2] == "read" || fields[2] == "write"))
            pids.insert(fields[1]);
    }
    return pids;
}

// A second service on the same head gives way, on the first one's bus and on a bus of its own alike:
// the head is taken before any bus.
TEST_F(Lifecycle, ASecondServiceOnTheSameHeadGivesWayWithoutATransfer)
{
    // The finished move leaves the head in a recognisable state, position 5000 and speeds that are
    // not 0, against which the loop can see any interference.
    const uint64_t move = client->move(0, "MoveTo", g_variant_new("(ius)", 5000, 20000u, "short"));
    ASSERT_EQ(client->finished(0, move).result, "reached");
    const int32_t vmax[] = {head().physical(mcpt_sim::Axis::Pan).vmax, head().physical(mcpt_sim::Axis::Tilt).vmax};
    // A stop writes speed 0. If the speed were 0 already, the comparisons in the loop could not
    // tell a stop from no write at all.
    ASSERT_NE(vmax[0], 0);
    const std::vector<std::vector<std::string>> buses = {{"--address", address}, {"--private-bus", dir + "/other.bus"}};
    for (const auto &bus : buses) {
        SCOPED_TRACE(bus[0]);
        // Cleared in each round, so that the trace file holds nothing from the round before.
        head().clear_trace();
        head().set_tracing(true);
        std::vector<std::string> args = {"--sim", "--config", MCPT_EXAMPLE_CONF};
        args.insert(args.end(), bus.begin(), bus.end());
        // Uses head_env() and not start(), because here the second service must meet the very head
        // that the fixture's service holds.
        simtest::Child second = simtest::spawn(MCPT_SERVICE, args, head_env(), dir, "second");
        EXPECT_EQ(simtest::finish(second, 60), 1);
        const std::string err = simtest::read_file(second.err_path);
        // Both rounds expect the first service's pid and address, even when the second was told to
        // open a private bus.
        EXPECT_NE(err.find("The head is served by pid " + std::to_string(service_pid()) + " on " + address),
                  std::string::npos)
            << err;
        std::string error;
        ASSERT_TRUE(head().write_trace(dir + "/trace.csv", &error)) << error;
        head().set_tracing(false);
        // The first service is still running and may make transfers while the trace is on, so the
        // test looks for the second one's pid and not for an empty trace.
        EXPECT_EQ(transfer_pids(simtest::read_file(dir + "/trace.csv")).count(std::to_string(second.pid)), 0u)
            << "the second one made a transfer";
        EXPECT_NE(access((dir + "/other.bus").c_str(), F_OK), 0) << "the second one started no bus";
        // Its end wrote no stop: the first one's speeds stand, and it still serves.
        EXPECT_EQ(head().physical(mcpt_sim::Axis::Pan).vmax, vmax[0]);
        EXPECT_EQ(head().physical(mcpt_sim::Axis::Tilt).vmax, vmax[1]);
        EXPECT_EQ(client->axis_int(0, "Position"), 5000);
    }
    // A last move back to 0 shows that the first service still commands the motor and doesn't
    // merely answer reads.
    const uint64_t again = client->move(0, "MoveTo", g_variant_new("(ius)", 0, 20000u, "short"));
    EXPECT_EQ(client->finished(0, again).result, "reached");
    EXPECT_EQ(head().physical(mcpt_sim::Axis::Pan).xactual, 0);
}

TEST_F(Lifecycle, WithoutAReadableKeyFileTheServiceEndsWithExit78)
{
    // Passes neither --sim nor the preload, and empties MCPT_CONFIG so that the environment offers
    // no other key file. Exit status 78 is EX_CONFIG in sysexits.h, the code for a configuration
    // error.
    simtest::Child s = simtest::spawn(MCPT_SERVICE, {"--config", dir + "/none.conf", "--address", address},
                                      {{"LD_PRELOAD", ""}, {"MCPT_CONFIG", ""}}, dir, "nokeys");
    EXPECT_EQ(simtest::finish(s, 60), 78);
    EXPECT_NE(simtest::read_file(s.err_path).find(dir + "/none.conf"), std::string::npos)
        << simtest::read_file(s.err_path);
}

TEST_F(Lifecycle, WithoutASessionBusTheServicePointsToABusOfItsOwn)
{
    // --session sends the service to the dead address that start() puts in its environment. The
    // message must name the option that would help, not just report the failure.
    simtest::Child s = start({"--session"}, "nosession");
    EXPECT_EQ(simtest::finish(s, 60), 1);
    EXPECT_NE(simtest::read_file(s.err_path).find("--private-bus PATH"), std::string::npos)
        << simtest::read_file(s.err_path);
}

TEST_F(Lifecycle, IdleServiceOnItsOwnBusEndsWithIt)
{
    const std::string socket = dir + "/own.bus";
    simtest::Child own = start({"--private-bus", socket, "--exit-when-idle", "1"}, "own");
    EXPECT_EQ(simtest::finish(own, 60), 0) << simtest::read_file(own.err_path);
    EXPECT_NE(simtest::read_file(own.err_path).find("Idle for 1 s"), std::string::npos)
        << simtest::read_file(own.err_path);
    // The socket file must be gone too; a leftover would look like a live bus to anything that
    // tests for the path, as the next test does.
    EXPECT_NE(access(socket.c_str(), F_OK), 0) << "the bus went with the service";
    // In a build with the leak checker, its report goes to the error output under this name. Other
    // builds pass here trivially.
    EXPECT_EQ(simtest::read_file(own.err_path).find("LeakSanitizer"), std::string::npos);
}

TEST_F(Lifecycle, ReadingPropertiesKeepsAnIdleServiceRunning)
{
    const std::string socket = dir + "/own.bus";
    simtest::Child own = start({"--private-bus", socket, "--exit-when-idle", "2"}, "own");
    const std::string own_address = "unix:path=" + socket;
    bool up = false;
    // Waits for the service to answer, not just for the socket: the bus can accept connections
    // before the service owns its name. A thousand tries with 10 ms between them give it at least
    // ten seconds.
    for (int i = 0; i < 1000 && !up; ++i) {
        // A connection made from a plain address needs both flags: one to authenticate as the
        // client, the other to register with the bus daemon, without which no call to a bus name
        // is routed.
        GDBusConnection *c =
            access(socket.c_str(), F_OK) == 0
                ? g_dbus_connection_new_for_address_sync(
                      own_address.c_str(),
                      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                      nullptr, nullptr, nullptr)
                : nullptr;
        if (c != nullptr) {
            // With NO_AUTO_START the call fails while nobody owns the name, and the loop simply
            // tries again.
            GVariant *r = g_dbus_connection_call_sync(c, MCPT_BUS_NAME, axis_path(0), "org.freedesktop.DBus.Properties",
                                                      "Get", g_variant_new("(ss)", AXIS, "Name"), nullptr,
                                                      G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr);
            up = r != nullptr;
            if (r != nullptr)
                g_variant_unref(r);
            g_dbus_connection_close_sync(c, nullptr, nullptr);
            g_object_unref(c);
        }
        if (!up)
            usleep(10000);
    }
    ASSERT_TRUE(up) << simtest::read_file(own.err_path);
    // Held by pointer so that the test can drop the client, and its connection, before it waits
    // for the service to end.
    auto reader = std::make_unique<Client>(own_address);
    // Twice the idle time of property reads and nothing else.
    for (int i = 0; i < 8; ++i) {
        // Eight reads half a second apart span about 4 s against an idle time of 2 s. If reads did
        // not count as use, the service would be gone about halfway and the later reads would
        // fail.
        EXPECT_EQ(reader->axis_string(0, "Name"), "pan") << "read " << i;
        usleep(500000);
    }
    // With the reads over, the idle time can run out, which shows that they only postponed the
    // end.
    reader.reset();
    EXPECT_EQ(simtest::finish(own, 60), 0) << simtest::read_file(own.err_path);
    EXPECT_NE(simtest::read_file(own.err_path).find("Idle for 2 s"), std::string::npos);
}

// A property read by anyone may start the service on a bus that activates it: that sets the head
// up and moves nothing.
class Activation : public ServiceTest {
protected:
    // Set in the constructor because GoogleTest runs it before SetUp(), so the flag is already in
    // place when the fixture sets itself up.
    Activation() { activation = true; }
};

TEST_F(Activation, APropertyReadStartsTheServiceAndMovesNothing)
{
    // Without this check the test would prove nothing: a service that was already running would
    // answer the read just as well.
    EXPECT_FALSE(name_owned());
    GError *error = nullptr;
    // Made directly on the connection with no call flags, which lets the bus start the owner of
    // the name. The 60000 ms limit has to cover that start as well as the read.
    GVariant *r = g_dbus_connection_call_sync(
        client->connection(), MCPT_BUS_NAME, axis_path(1), "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", AXIS, "Position"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 60000, nullptr, &error);
    ASSERT_NE(r, nullptr) << (error != nullptr ? error->message : "");
    g_variant_unref(r);
    EXPECT_TRUE(name_owned());
    EXPECT_TRUE(client->axis_bool(1, "SetUp"));
    EXPECT_FALSE(client->axis_bool(1, "Homed"));
    for (mcpt_sim::Axis axis : {mcpt_sim::Axis::Pan, mcpt_sim::Axis::Tilt}) {
        const mcpt_sim::PhysicalState p = head().physical(axis);
        // Asks the simulated head and not the service, so a movement that the service failed to
        // report would show up as well.
        EXPECT_EQ(p.physical, 0) << "the axis never moved";
        EXPECT_EQ(p.latches, 0u) << "no homing touched the sensor";
        EXPECT_EQ(p.vmax, 0);
    }
    EXPECT_LT(client->wait_signal(MCPT_BUS_MANAGER_PATH, "HomingFinished", 0, 500), 0);
}
