// The bus policy file: root and the members of one group may call methods; anyone may read the
// properties and introspect. The callers of other users are run through setpriv, which needs root.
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
        std::vector<std::string> argv = {"--reuid=" + std::to_string(who.uid), "--regid=" + std::to_string(who.gid),
                                         "--clear-groups", MCPT_GDBUS, "call", "--address", address,
                                         "--dest", MCPT_BUS_NAME, "--object-path", path, "--method", method};
        argv.insert(argv.end(), args.begin(), args.end());
        simtest::Child c = simtest::spawn(MCPT_SETPRIV, argv, {}, dir, "caller");
        int status = simtest::finish(c, 60);
        *out = simtest::read_file(c.out_path) + simtest::read_file(c.err_path);
        return status;
    }

    Caller member_{}, outsider_{};
};
}  // namespace

TEST_F(Policy, OnlyRootAndTheGroupMayCallMethods)
{
    const std::string pan = axis_path(0), stop = std::string(AXIS) + ".Stop";
    std::string out;
    EXPECT_NE(call_as(outsider_, pan, stop, {}, &out), 0);
    EXPECT_NE(out.find("AccessDenied"), std::string::npos) << out;
    EXPECT_NE(call_as(outsider_, MCPT_BUS_MANAGER_PATH, std::string(MANAGER) + ".Home", {}, &out), 0);
    EXPECT_NE(out.find("AccessDenied"), std::string::npos) << out;

    // Reading is open to everyone.
    EXPECT_EQ(call_as(outsider_, pan, "org.freedesktop.DBus.Properties.Get", {AXIS, "Position"}, &out), 0) << out;
    EXPECT_NE(out.find("<0>"), std::string::npos) << out;
    EXPECT_EQ(call_as(outsider_, pan, "org.freedesktop.DBus.Introspectable.Introspect", {}, &out), 0) << out;

    // A member of the group may call, and so may root (this test's own client).
    EXPECT_EQ(call_as(member_, pan, stop, {}, &out), 0) << out;
    EXPECT_EQ(call_as(member_, pan, std::string(AXIS) + ".MoveTo", {"100", "1000", "short"}, &out), 0) << out;
    GVariant *r = client->ok(pan.c_str(), AXIS, "Stop");
    if (r != nullptr)
        g_variant_unref(r);
    // What the outsider was refused never reached the service: it is still whole and idle of homing.
    EXPECT_TRUE(client->axis_bool(0, "SetUp"));
}
