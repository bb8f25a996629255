// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// A service that starts again: it keeps the reference on a head that kept its registers, starts
// not homed after a controller reset or once the library's shared records are gone (and says which
// it found), and homes at start only when its key file asks and the head
// had to be set up.
#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "service_fixture.h"

using namespace servicetest;

namespace {
constexpr int PAN = 0, TILT = 1;

struct Restart {
    const char *name;
    bool reset;            // the controller is reset while no service runs
    bool records_removed;  // the library's shared records and locks are removed meanwhile
    const char *said;      // what the new service logs about the head it found
};

class KillAndStart : public ServiceTest, public ::testing::WithParamInterface<Restart> {
protected:
    // What a unit with RemoveIPC= does when it stops: every shared-memory object and semaphore of
    // the service's user goes (here: those under the test's IPC names).
    void remove_records()
    {
        DIR *shm = opendir("/dev/shm");
        ASSERT_NE(shm, nullptr);
        int removed = 0;
        while (dirent *e = readdir(shm)) {
            const std::string name = e->d_name;
            if (name.rfind(prefix, 0) == 0 || name.rfind("sem." + prefix, 0) == 0)
                removed += unlink(("/dev/shm/" + name).c_str()) == 0 ? 1 : 0;
        }
        closedir(shm);
        EXPECT_EQ(removed, 4) << "two records and two locks";
    }
};
}  // namespace

TEST_P(KillAndStart, KeepsTheReferenceUnlessTheHeadOrItsRecordsLostIt)
{
    ASSERT_EQ(client->home(), "");
    const uint32_t width = client->axis_uint(PAN, "SensorWidth");
    ASSERT_GT(width, 0u);
    ASSERT_NE(client->move(TILT, "MoveTo", g_variant_new("(ius)", 16000, 20000u, "short")), 0u);
    ASSERT_TRUE(client->wait_for([&] { return client->axis_int(TILT, "Position") == 16000; }));
    // The pan axis is on its way when the service dies.
    ASSERT_NE(client->move(PAN, "MoveTo", g_variant_new("(ius)", 20000, 5000u, "positive")), 0u);
    ASSERT_TRUE(client->wait_for([&] { return client->axis_int(PAN, "Position") > 2000; }));
    kill_service();
    if (GetParam().reset)
        head().reset_controller();
    if (GetParam().records_removed)
        remove_records();
    start_service();
    EXPECT_NE(service_log().find(GetParam().said), std::string::npos) << service_log();

    if (GetParam().reset || GetParam().records_removed) {
        for (int axis : {PAN, TILT}) {
            EXPECT_FALSE(client->axis_bool(axis, "Homed"));
            EXPECT_TRUE(client->axis_bool(axis, "SetUp")) << "set up again from the key file";
            EXPECT_EQ(client->axis_uint(axis, "SensorWidth"), 0u);
        }
        EXPECT_EQ(client->fails(axis_path(TILT), AXIS, "MoveTo", g_variant_new("(ius)", 100, 1000u, "short")),
                  MCPT_BUS_NAME ".Error.NotHomed");
        return;
    }
    for (int axis : {PAN, TILT}) {
        EXPECT_TRUE(client->axis_bool(axis, "Homed"));
        EXPECT_EQ(client->axis_string(axis, "Status"), "ok");
    }
    EXPECT_EQ(client->axis_uint(PAN, "SensorWidth"), width);
    EXPECT_EQ(client->axis_int(TILT, "Position"), 16000);
    // The controller finishes the move it was given; the new service follows it.
    EXPECT_TRUE(client->wait_for([&] { return client->axis_int(PAN, "Position") == 20000; })) << service_log();
    // Across the sensor, which the step-loss check measures with the restored width, and down
    // through the tilt axis's level position: no position error.
    const uint64_t pan = client->move(PAN, "MoveTo", g_variant_new("(ius)", 40000, 20000u, "negative"));
    const uint64_t tilt = client->move(TILT, "MoveTo", g_variant_new("(ius)", 6400, 20000u, "short"));
    EXPECT_EQ(client->finished(PAN, pan).result, "reached");
    EXPECT_EQ(client->finished(TILT, tilt).result, "reached");
    for (int axis : {PAN, TILT})
        EXPECT_EQ(client->axis_string(axis, "Status"), "ok") << service_log();
}

INSTANTIATE_TEST_SUITE_P(
    Heads, KillAndStart,
    ::testing::Values(
        Restart{"KeptItsRegisters", false, false, "Attached to a head that kept its registers (pan homed, tilt homed)"},
        Restart{"WasReset", true, false, "but the head did not keep its registers"},
        // The homing results are still stored, but the records that
        // vouched for them are gone: the reference is not restored.
        Restart{"LostItsRecords", false, true, "Setting the head up afresh: homing results are stored in "}),
    [](const ::testing::TestParamInfo<Restart> &p) { return p.param.name; });

// HomeOnStart homes a head that had to be set up; a restart after a crash finds it set up and
// homed, and does not home again.
class HomeOnStart : public ServiceTest {
protected:
    HomeOnStart()
    {
        std::ifstream example(MCPT_EXAMPLE_CONF);
        std::stringstream text;
        text << example.rdbuf() << "\n[Service]\nHomeOnStart=true\n";
        service_key_text = text.str();
    }
};

TEST_F(HomeOnStart, HomesANewHeadButNotAfterACrash)
{
    ASSERT_TRUE(client->wait_for([&] { return client->axis_bool(PAN, "Homed") && client->axis_bool(TILT, "Homed"); }))
        << service_log();
    const uint32_t latches = head().physical(mcpt_sim::Axis::Pan).latches;
    kill_service();
    const size_t from = client->signals().size();
    start_service();
    EXPECT_TRUE(client->axis_bool(PAN, "Homed"));
    EXPECT_TRUE(client->axis_bool(TILT, "Homed"));
    EXPECT_LT(client->wait_signal(MCPT_BUS_MANAGER_PATH, "HomingFinished", from, 1000), 0) << "no second homing";
    EXPECT_EQ(head().physical(mcpt_sim::Axis::Pan).latches, latches) << "the head was not homed again";
}
