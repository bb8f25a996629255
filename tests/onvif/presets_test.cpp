// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The home position kept across a reload and never half-saved; the front-end's presets of earlier
// releases brought over to the head service once, with their poses exactly, under names the
// service takes.
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fake_head.h"
#include "home_store.h"
#include "preset_migration.h"
#include "preset_names.h"

using namespace onvif;

namespace {
class PresetsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gchar *d = g_dir_make_tmp("mcpt-presets-XXXXXX", nullptr);
        ASSERT_NE(d, nullptr);
        dir = d;
        g_free(d);
    }
    void TearDown() override
    {
        GDir *d = g_dir_open(dir.c_str(), 0, nullptr);
        for (const gchar *n = d != nullptr ? g_dir_read_name(d) : nullptr; n != nullptr; n = g_dir_read_name(d))
            g_remove((dir + "/" + n).c_str());
        if (d != nullptr)
            g_dir_close(d);
        g_rmdir(dir.c_str());
    }
    bool exists(const char *name) const { return g_file_test((dir + "/" + name).c_str(), G_FILE_TEST_EXISTS); }
    std::string dir;
};

// presets.conf as the front-end wrote it: a home position and presets by token, one name the
// service refuses, one that clashes with the service's own, one outside the travel.
const char OLD_PRESETS[] = "[Home]\nPan=5\nTilt=6\n\n"
                           "[Preset 1]\nName=Door\nPan=12800\nTilt=6400\n\n"
                           "[Preset 3]\nName=door [left]=x\nPan=51199\nTilt=0\n\n"
                           "[Preset 4]\nName=Desk\nPan=3\nTilt=4\n\n"
                           "[Preset 7]\nName=Far\nPan=1\nTilt=99999\n";
}  // namespace

TEST_F(PresetsTest, TheHomePositionSurvivesAReloadAndAFailedSaveChangesNothing)
{
    const std::string file = dir + "/home.conf";
    {
        HomeStore s(file);
        std::string error;
        ASSERT_TRUE(s.load(&error)) << error;
        EXPECT_FALSE(s.home());
        ASSERT_TRUE(s.set_home(Pose{-5, 7}));
    }
    HomeStore s(file);
    std::string error;
    ASSERT_TRUE(s.load(&error)) << error;
    ASSERT_TRUE(s.home());
    EXPECT_EQ(*s.home(), (Pose{-5, 7}));
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);

    // A folder where the file belongs: no save can replace it, not even root's.
    ASSERT_EQ(g_remove(file.c_str()), 0);
    ASSERT_EQ(g_mkdir(file.c_str(), 0700), 0);
    EXPECT_FALSE(s.set_home(Pose{3, 3}));
    EXPECT_EQ(*s.home(), (Pose{-5, 7}));
    ASSERT_EQ(g_rmdir(file.c_str()), 0);
}

TEST_F(PresetsTest, OldNamesBecomeNamesTheServiceTakes)
{
    const std::string e32 = [] {
        std::string s;
        for (int i = 0; i < 32; ++i)
            s += "\xc3\xa9";
        return s;
    }();
    struct Case {
        std::string name, token, expected;
    };
    const Case cases[] = {
        {"Door 2", "1", "Door 2"},
        {"a.b-c_d", "2", "a.b-c_d"},
        {"door [left]=x", "3", "door _left__x"},
        {"caf\xc3\xa9", "4", "caf_"},
        {"\xe6\x97\xa5\xe6\x9c\xac", "5", "__"},  // two characters of three bytes each
        {"  spaced\tout ", "6", "spaced_out"},
        {"   ", "7", "Preset 7"},
        {"", "8", "Preset 8"},
        {e32, "9", std::string(32, '_')},
        {"\xff"
         "bad",
         "10", "_bad"},
    };
    for (const Case &c : cases) {
        const std::string got = service_name_for(OldPreset{c.token, c.name, {}});
        EXPECT_EQ(got, c.expected) << c.name;
        std::string why;
        EXPECT_TRUE(mcpt_preset_name_valid(got, &why)) << got << ": " << why;
    }
}

TEST_F(PresetsTest, OldPresetsAreBroughtOverOnceWithTheirPoses)
{
    const std::string file = dir + "/presets.conf";
    ASSERT_TRUE(g_file_set_contents(file.c_str(), OLD_PRESETS, -1, nullptr));
    // An earlier migration's file is never overwritten.
    ASSERT_TRUE(g_file_set_contents((file + ".migrated").c_str(), "[Preset 9]\n", -1, nullptr));
    std::vector<OldPreset> old;
    std::optional<Pose> home;
    std::string error;
    ASSERT_TRUE(read_old_presets(file, &old, &home, &error)) << error;
    ASSERT_EQ(old.size(), 4u);
    ASSERT_TRUE(home);
    EXPECT_EQ(*home, (Pose{5, 6}));

    FakeHead head;
    head.kept = {{"Desk", Pose{1, 2}}};
    head.refused["Far"] = {HeadError::invalid, "tilt position 99999 outside 0..25600"};
    PresetMigration migration(head, file, old);

    // No service, or one that goes away meanwhile: nothing is lost, the file stays for next time.
    head.there = false;
    migration.attempt();
    EXPECT_TRUE(head.preset_calls.empty());
    head.there = true;
    head.preset_answer = {HeadError::gone, ""};
    migration.attempt();
    EXPECT_FALSE(migration.done());
    EXPECT_TRUE(exists("presets.conf"));

    head.preset_answer = {};
    head.preset_calls.clear();
    migration.attempt();
    EXPECT_TRUE(migration.done());
    EXPECT_EQ(head.preset_calls, (std::vector<std::string>{"save at Door", "save at door _left__x", "save at Far"}));
    const std::map<std::string, Pose> expected = {
        {"Desk", Pose{1, 2}}, {"Door", Pose{12800, 6400}}, {"door _left__x", Pose{51199, 0}}};
    EXPECT_EQ(head.kept, expected);
    EXPECT_FALSE(exists("presets.conf"));
    EXPECT_TRUE(exists("presets.conf.migrated.1"));
    gchar *earlier = nullptr;
    ASSERT_TRUE(g_file_get_contents((file + ".migrated").c_str(), &earlier, nullptr, nullptr));
    EXPECT_STREQ(earlier, "[Preset 9]\n");
    g_free(earlier);

    // Done once: the service's presets are its own from now on.
    head.kept.erase("Door");
    head.preset_calls.clear();
    migration.attempt();
    EXPECT_TRUE(head.preset_calls.empty());
}
