// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The bus policy file: root and the members of one group may call methods, root alone the raw
// register interface; anyone may read the properties, Poll and introspect. The callers of other
// users are run through setpriv, which needs root.
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include "service_fixture.h"

using namespace servicetest;

namespace {
struct Caller {
    uid_t uid;
    gid_t gid;
};

class Policy : public ServiceTest {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "running clients as other users needs root";
        if (std::string(MCPT_GDBUS).empty() || std::string(MCPT_SETPRIV).empty())
            GTEST_SKIP() << "gdbus or setpriv missing";
        // (getpwnam and getgrgid return static records: each is copied at once.)
        const passwd *member = getpwnam("daemon");
        if (member == nullptr)
            GTEST_SKIP() << "no user daemon";
        member_ = {member->pw_uid, member->pw_gid};
        const passwd *outsider = getpwnam("nobody");
        if (outsider == nullptr)
            GTEST_SKIP() << "no user nobody";
        outsider_ = {outsider->pw_uid, outsider->pw_gid};
        const group *g = getgrgid(member_.gid);
        if (g == nullptr || member_.gid == outsider_.gid)
            GTEST_SKIP() << "no group of daemon's own";
        // The permitted group is the member's own group, which the outsider is not in.
        policy_group = g->gr_name;
        ServiceTest::SetUp();
    }

    // gdbus call as that user with only its own group; the exit status, its output in *out.
    int call_as(const Caller &who, const std::string &path, const std::string &method,
                const std::vector<std::string> &args, std::string *out)
    {
        std::vector<std::string> argv = {"--reuid=" + std::to_string(who.uid),
                                         "--regid=" + std::to_string(who.gid),
                                         "--clear-groups",
                                         MCPT_GDBUS,
                                         "call",
                                         "--address",
                                         address,
                                         "--dest",
                                         MCPT_BUS_NAME,
                                         "--object-path",
                                         path,
                                         "--method",
                                         method};
        argv.insert(argv.end(), args.begin(), args.end());
        simtest::Child c = simtest::spawn(MCPT_SETPRIV, argv, {}, dir, "caller");
        int status = simtest::finish(c, 60);
        *out = simtest::read_file(c.out_path) + simtest::read_file(c.err_path);
        return status;
    }

    Caller member_{}, outsider_{};
};
}  // namespace

// What the bus lets through, by caller: "denied" is the bus's AccessDenied, "passes" any answer of
// the service itself (an error of its own included), "ok" a successful reply.
enum class Expect { denied, passes, ok };
struct PolicyCase {
    const char *who;  // "outsider", "member" or "root"
    int axis;         // -1: the manager
    std::string method;
    std::vector<std::string> args;
    Expect expect;
};

TEST_F(Policy, OnlyRootAndTheGroupMayCallMethodsAndOnlyRootTheRegisters)
{
    const std::string axis_if = AXIS, manager_if = MANAGER, registers_if = MCPT_BUS_NAME ".Registers",
                      presets_if = MCPT_BUS_NAME ".Presets", props = "org.freedesktop.DBus.Properties.";
    const std::vector<PolicyCase> cases = {
        {"outsider", 0, axis_if + ".Stop", {}, Expect::denied},
        {"outsider", 1, axis_if + ".MoveBy", {"100", "1000"}, Expect::denied},
        {"outsider", -1, manager_if + ".Home", {}, Expect::denied},
        {"outsider", 0, registers_if + ".ReadRegister", {"byte 0x21"}, Expect::denied},
        {"outsider", -1, presets_if + ".SavePresetAt", {"door", "100", "200"}, Expect::denied},
        {"outsider", -1, presets_if + ".RemovePreset", {"door"}, Expect::denied},
        // Reading is open to everyone: properties, the objects, Poll, a ping.
        {"outsider", 0, props + "Get", {AXIS, "Position"}, Expect::ok},
        {"outsider", 1, props + "GetAll", {AXIS}, Expect::ok},
        {"outsider", 0, axis_if + ".Poll", {}, Expect::ok},
        {"outsider", 0, "org.freedesktop.DBus.Introspectable.Introspect", {}, Expect::ok},
        {"outsider", -1, "org.freedesktop.DBus.Peer.Ping", {}, Expect::ok},
        {"outsider", -1, "org.freedesktop.DBus.ObjectManager.GetManagedObjects", {}, Expect::ok},
        // A member of the group drives the head, but reaches no register.
        {"member", 0, axis_if + ".Stop", {}, Expect::ok},
        {"member", 0, axis_if + ".MoveTo", {"100", "1000", "short"}, Expect::ok},
        // ... and keeps presets, as the front-ends do for their users.
        {"member", -1, presets_if + ".SavePresetAt", {"door", "100", "200"}, Expect::ok},
        {"member", -1, presets_if + ".SavePreset", {"here"}, Expect::passes},
        {"member", -1, presets_if + ".GotoPreset", {"door", "1000"}, Expect::passes},
        {"member", -1, presets_if + ".RemovePreset", {"door"}, Expect::ok},
        {"member", 0, registers_if + ".ReadRegister", {"byte 0x21"}, Expect::denied},
        {"member", 1, registers_if + ".WriteRegister", {"byte 0x2D", "40000"}, Expect::denied},
        {"member", -1, registers_if + ".WriteRegister", {"byte 0x00", "0"}, Expect::denied},
        // Root reaches the registers.
        {"root", 0, registers_if + ".ReadRegister", {"byte 0x21"}, Expect::ok},
        {"root", -1, registers_if + ".ReadRegister", {"byte 0x00"}, Expect::ok},
    };
    for (const PolicyCase &c : cases) {
        SCOPED_TRACE(std::string(c.who) + " " + c.method);
        const Caller who = std::string(c.who) == "outsider" ? outsider_
                           : std::string(c.who) == "member" ? member_
                                                            : Caller{0, 0};
        const std::string path = c.axis < 0 ? MCPT_BUS_MANAGER_PATH : axis_path(c.axis);
        std::string out;
        const int status = call_as(who, path, c.method, c.args, &out);
        const bool denied = out.find("org.freedesktop.DBus.Error.AccessDenied") != std::string::npos;
        EXPECT_EQ(denied, c.expect == Expect::denied) << out;
        if (c.expect == Expect::ok) {
            EXPECT_EQ(status, 0) << out;
        } else if (c.expect == Expect::denied) {
            EXPECT_NE(status, 0) << out;
        }
    }
    GVariant *r = client->ok(axis_path(0), AXIS, "Stop");
    if (r != nullptr)
        g_variant_unref(r);
    // What the outsider was refused never reached the service: it is still whole and idle of homing.
    EXPECT_TRUE(client->axis_bool(0, "SetUp"));
}

// An outsider may Poll, but its Polls are answered from the last published state: they make no
// transfer (and queue nothing before the members' calls). A member's Polls read the head.
TEST_F(Policy, AnOutsidersPollsReadNothingOfTheHead)
{
    constexpr int POLLS = 15;
    auto transfers_of = [&](const Caller &who) {
        const uint64_t before = head().transfers();
        for (int i = 0; i < POLLS; ++i) {
            std::string out;
            EXPECT_EQ(call_as(who, axis_path(0), std::string(AXIS) + ".Poll", {}, &out), 0) << out;
        }
        return head().transfers() - before;
    };
    const uint64_t member = transfers_of(member_), outsider = transfers_of(outsider_);
    // Each of the member's Polls reads the status and the position; beside them only the idle
    // head's looks (a few transfers a second) count.
    EXPECT_GE(member, 2u * POLLS);
    EXPECT_LT(outsider * 3, member) << outsider << " transfers for the outsider's Polls, " << member
                                    << " for the member's";
}

// The tool's status through the service, run by a member of the group: it reads only what the
// service publishes to its callers, never the registers that are root's alone.
TEST_F(Policy, AMembersStatusThroughTheServiceNeedsNoRegisters)
{
    std::vector<std::string> argv = {"--reuid=" + std::to_string(member_.uid),
                                     "--regid=" + std::to_string(member_.gid),
                                     "--clear-groups",
                                     MCPT_TOOL,
                                     "--sim",
                                     "--service",
                                     "status",
                                     "--json"};
    const std::map<std::string, std::string> env = {{"LD_PRELOAD", ""},
                                                    {"MCPT_SIM_STATE", dir + "/head.state"},
                                                    {"MCPT_SIM_IPC_PREFIX", prefix},
                                                    {"MCPT_SERVICE_ADDRESS", address},
                                                    {"MCPT_CONFIG", MCPT_EXAMPLE_CONF},
                                                    {"DBUS_SESSION_BUS_ADDRESS", ""}};
    simtest::Child c = simtest::spawn(MCPT_SETPRIV, argv, env, dir, "status");
    const int status = simtest::finish(c, 60);
    const std::string out = simtest::read_file(c.out_path), err = simtest::read_file(c.err_path);
    EXPECT_EQ(status, 0) << out << err;
    EXPECT_EQ(err.find("AccessDenied"), std::string::npos) << err;
    EXPECT_EQ(err.find("Rejected"), std::string::npos) << err;
    EXPECT_NE(out.find("\"pan\": {\"position\": 0, \"status\": \"ok\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"speed\": null"), std::string::npos) << out;
}
