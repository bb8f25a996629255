// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The tool as a client of the service: its output and exit codes as without the service, the
// service insisted on or refused, and the user's first steps on a machine with no bus running.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "service_fixture.h"

using namespace servicetest;

namespace {
struct ToolRun {
    int code;
    std::string out, err;
};

class Tool : public ServiceTest {
protected:
    // mcpt --sim ARGS against this test's head; `env` on top.
    ToolRun mcpt(const std::vector<std::string> &args, std::map<std::string, std::string> env = {})
    {
        std::map<std::string, std::string> all = {{"LD_PRELOAD", ""},
                                                  {"MCPT_SIM_STATE", dir + "/head.state"},
                                                  {"MCPT_SIM_CLOCK", "virtual"},
                                                  {"MCPT_SIM_IPC_PREFIX", prefix},
                                                  {"MCPT_SIM", ""},
                                                  {"MCPT_SERVICE", ""},
                                                  {"MCPT_SERVICE_ADDRESS", address},
                                                  {"MCPT_CONFIG", MCPT_EXAMPLE_CONF},
                                                  {"DBUS_SESSION_BUS_ADDRESS", ""}};
        for (const auto &kv : env)
            all[kv.first] = kv.second;
        std::vector<std::string> argv = {"--sim"};
        argv.insert(argv.end(), args.begin(), args.end());
        simtest::Child c = simtest::spawn(MCPT_TOOL, argv, all, dir, "mcpt");
        ToolRun r;
        r.code = simtest::finish(c, 120);
        r.out = simtest::read_file(c.out_path);
        r.err = simtest::read_file(c.err_path);
        return r;
    }
    // The service the tool started on the bus beside the default state file: found by its bus
    // name, stopped, and it ends cleanly with its bus.
    void stop_started_service(const std::string &bus)
    {
        Client started("unix:path=" + bus);
        GVariant *r = started.call("/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                   g_variant_new("(s)", MCPT_BUS_NAME), nullptr);
        ASSERT_NE(r, nullptr);
        guint32 pid = 0;
        g_variant_get(r, "(u)", &pid);
        g_variant_unref(r);
        started.close();
        ASSERT_EQ(kill(static_cast<pid_t>(pid), SIGTERM), 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (access(bus.c_str(), F_OK) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_NE(access(bus.c_str(), F_OK), 0) << "the service and its bus ended";
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const std::string log = simtest::read_file(bus + ".log");
        EXPECT_EQ(log.find("LeakSanitizer"), std::string::npos) << log;
    }
    std::map<std::string, std::string> fresh_machine() const
    {
        // The simulated head's default state file, in a runtime folder of the test's own.
        return {{"MCPT_SIM_STATE", ""}, {"MCPT_SERVICE_ADDRESS", ""}, {"XDG_RUNTIME_DIR", dir}};
    }
    std::string started_bus() const { return dir + "/mcpt-sim-" + std::to_string(getuid()) + ".state.bus"; }
};

const char *const FIRST_STEPS[][5] = {
    {"home", "--wait", nullptr},
    {"goto", "pan", "12800", "--wait", nullptr},
    {"move", "tilt", "3200", "--wait", nullptr},
    {"goto", "tilt", "6400", "--wait", nullptr},  // downwards through the level position
    {"status", nullptr},
};

std::vector<std::string> words(const char *const *w)
{
    std::vector<std::string> v;
    for (; *w != nullptr; ++w)
        v.push_back(*w);
    return v;
}
}  // namespace

// Told nothing of the service's bus, the tool finds the service that holds the head by its owner
// file and uses it, starting none of its own; it refuses to drive the head beside that service
// unless forced. Once the service has ended, a stale owner file means nothing.
TEST_F(Tool, TheServiceThatHoldsTheHeadIsUsedOnWhateverBusItServes)
{
    const std::map<std::string, std::string> untold = {{"MCPT_SERVICE_ADDRESS", ""}};
    const std::string service = "process " + std::to_string(service_pid()) + " on " + address;
    ToolRun who = mcpt({"service", "status"}, untold);
    EXPECT_NE(who.out.find("head service: " + service), std::string::npos) << who.out << who.err;
    ToolRun go = mcpt({"goto", "pan", "3000", "--wait"}, untold);
    EXPECT_EQ(go.code, 0) << go.err;
    EXPECT_EQ(client->axis_int(0, "Position"), 3000) << "the service moved it";
    EXPECT_NE(access((dir + "/head.state.bus").c_str(), F_OK), 0) << "the tool started a service of its own";

    for (const auto &env : {untold, std::map<std::string, std::string>{}}) {
        ToolRun refused = mcpt({"--direct", "goto", "pan", "0"}, env);
        EXPECT_EQ(refused.code, 8);
        EXPECT_NE(refused.err.find("served by the head service (pid " + std::to_string(service_pid()) + " on " +
                                   address + ")"),
                  std::string::npos)
            << refused.err;
        EXPECT_NE(refused.err.find("--force-direct"), std::string::npos) << refused.err;
    }
    EXPECT_EQ(head().physical(mcpt_sim::Axis::Pan).xtarget, 3000) << "a refused host wrote to the head";
    for (const auto &force : {std::pair<std::string, std::map<std::string, std::string>>{"--force-direct", {}},
                              {"--direct", {{"MCPT_FORCE_DIRECT", "1"}}}}) {
        ToolRun forced = mcpt({force.first, "read", "pan", "XACTUAL"}, force.second);
        EXPECT_EQ(forced.code, 0) << forced.err;
        EXPECT_NE(forced.out.find("= 3000 "), std::string::npos) << forced.out;
    }

    stop_service();
    const std::string owner_file = dir + "/head.state.owner";
    EXPECT_NE(access(owner_file.c_str(), F_OK), 0) << "a clean end removes the owner file";
    // A killed service's file, naming a process that lives (this one) but holds nothing.
    std::ofstream(owner_file) << "[Owner]\nPid=" << getpid() << "\nAddress=" << address << "\n";
    ToolRun direct = mcpt({"--direct", "pos", "pan"}, untold);
    EXPECT_EQ(direct.code, 0) << direct.err;
    EXPECT_NE(direct.out.find("pan: position 3000"), std::string::npos) << direct.out;
}

TEST_F(Tool, ThroughTheServiceAsWithoutIt)
{
    ToolRun home = mcpt({"--service", "home"});
    ASSERT_EQ(home.code, 0) << home.err;
    EXPECT_EQ(home.out, "pan: position 0, status ok, stopped\ntilt: position 12800, status ok, stopped\n");
    ToolRun go = mcpt({"--service", "goto", "tilt", "6400", "--wait"});
    EXPECT_EQ(go.code, 0) << go.err;
    EXPECT_EQ(go.out, "tilt: position 6400, status ok, stopped\n");
    EXPECT_EQ(go.err.find("position error"), std::string::npos) << go.err;
    // The service homed the head and moved it: the library answers the same when asked directly
    // (beside the service only when forced).
    ToolRun via = mcpt({"--service", "status"}), direct = mcpt({"--force-direct", "status"});
    EXPECT_EQ(via.code, 0);
    EXPECT_EQ(via.out, "pan: position 0, status ok, stopped, homed\ntilt: position 6400, status ok, stopped, homed\n");
    EXPECT_EQ(direct.out, "pan: position 0, status ok, stopped, not homed in this process\n"
                          "tilt: position 6400, status ok, stopped, not homed in this process\n");
    ToolRun reg = mcpt({"read", "tilt", "XACTUAL"});
    EXPECT_EQ(reg.out, "tilt: XACTUAL (0x41) = 6400 (0x00001900)\n") << reg.err;

    // A library failure: the library's message on stderr and the exit code of its result.
    head().set_transfer_faults({0, 0x20});  // pan RAMPMODE
    ToolRun fail = mcpt({"--service", "goto", "pan", "100"});
    EXPECT_EQ(fail.code, 14);
    EXPECT_NE(fail.err.find("Failed to set rampmode"), std::string::npos) << fail.err;
    EXPECT_NE(fail.err.find("library result -4"), std::string::npos) << fail.err;
    // The same failure, the same words on stderr either way.
    head().set_transfer_faults({0, 0x21});  // pan XACTUAL
    ToolRun read_via = mcpt({"--service", "read", "pan", "XACTUAL"}),
            read_direct = mcpt({"--force-direct", "read", "pan", "XACTUAL"});
    EXPECT_EQ(read_via.code, 11);
    EXPECT_EQ(read_via.code, read_direct.code);
    EXPECT_EQ(read_via.err, read_direct.err);
    head().clear_faults();
    // A number the service refuses is a usage error.
    ToolRun fast = mcpt({"--service", "run", "pan", "2000000"});
    EXPECT_EQ(fast.code, 2) << fast.err;

    // Insisting on a service that is not there fails, and so does the default, which would drive
    // the head itself: the service that holds the head is named.
    const std::map<std::string, std::string> nowhere = {{"MCPT_SERVICE_ADDRESS", "unix:path=" + dir + "/none"}};
    for (const char *mode : {"--service", "--sim"}) {
        ToolRun missing = mcpt({mode, "status"}, nowhere);
        EXPECT_EQ(missing.code, 1);
        EXPECT_NE(missing.err.find("not running"), std::string::npos) << missing.err;
        EXPECT_NE(missing.err.find("served by pid " + std::to_string(service_pid()) + " on " + address),
                  std::string::npos)
            << missing.err;
        EXPECT_EQ(missing.out, "");
    }
    // Without a service the default drives the head itself.
    stop_service();
    EXPECT_EQ(mcpt({"status"}, nowhere).out, direct.out);
}

TEST_F(Tool, FirstStepsOnAFreshMachineShareOneHoming)
{
    stop_service();  // this test has no bus of its own: the tool must find its way
    // The default state file, and one that MCPT_SIM_STATE names: the tool starts the service the
    // same way for both.
    std::map<std::string, std::string> named = fresh_machine();
    named["MCPT_SIM_STATE"] = dir + "/named.state";
    for (const auto &machine : {fresh_machine(), named}) {
        SCOPED_TRACE(machine.at("MCPT_SIM_STATE").empty() ? "default state file" : "MCPT_SIM_STATE set");
        for (const auto &step : FIRST_STEPS) {
            ToolRun r = mcpt(words(step), machine);
            EXPECT_EQ(r.code, 0) << step[0] << ": " << r.out << r.err;
            EXPECT_EQ(r.err.find("position error"), std::string::npos) << step[0] << ": " << r.err;
            EXPECT_EQ(r.out.find("FAILED"), std::string::npos) << step[0] << ": " << r.out;
        }
    }
    ASSERT_EQ(access((dir + "/named.state.bus").c_str(), F_OK), 0) << "a service beside the named state file";
    stop_started_service(dir + "/named.state.bus");
    const std::string bus = started_bus();
    ASSERT_EQ(access(bus.c_str(), F_OK), 0) << "the tool started the service on its own bus";

    // Each invocation on its own, as before the service: the homing of the first does not serve
    // the moves of the later ones, and the crossing of the sensor shows as a position error.
    const std::map<std::string, std::string> direct = {
        {"MCPT_SIM_STATE", dir + "/direct.state"}, {"MCPT_SERVICE", "direct"}, {"MCPT_SERVICE_ADDRESS", ""}};
    std::string errors;
    for (const auto &step : FIRST_STEPS)
        errors += mcpt(words(step), direct).err;
    EXPECT_NE(errors.find("position error"), std::string::npos) << errors;

    stop_started_service(bus);
}

TEST_F(Tool, FirstInvocationsAtTheSameMomentShareOneService)
{
    stop_service();
    std::map<std::string, std::string> env = fresh_machine();
    env["LD_PRELOAD"] = "";
    env["MCPT_SIM_CLOCK"] = "virtual";
    env["MCPT_SIM_IPC_PREFIX"] = prefix;
    env["MCPT_CONFIG"] = MCPT_EXAMPLE_CONF;
    std::vector<simtest::Child> tools;
    for (int i = 0; i < 3; ++i)
        tools.push_back(simtest::spawn(MCPT_TOOL, {"--sim", "status"}, env, dir, "tool" + std::to_string(i)));
    for (const simtest::Child &t : tools) {
        EXPECT_EQ(simtest::finish(t, 120), 0) << simtest::read_file(t.err_path);
        EXPECT_EQ(simtest::read_file(t.out_path),
                  "pan: position 0, status ok, stopped, not homed\ntilt: position 0, status ok, stopped, not homed\n");
        EXPECT_EQ(simtest::read_file(t.err_path).find("drives the head itself"), std::string::npos)
            << simtest::read_file(t.err_path);
    }
    stop_started_service(started_bus());
}
