// Presets and the home position: kept across a reload, refused when full or a name repeats, and
// never half-saved.
#include <gtest/gtest.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "presets.h"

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
        file = dir + "/presets.conf";
    }
    void TearDown() override
    {
        g_remove(file.c_str());
        g_rmdir(dir.c_str());
    }
    std::string dir, file;
};
}  // namespace

TEST_F(PresetsTest, SurviveAReloadWithTheirTokensAndHome)
{
    std::string a, b, c;
    {
        PresetStore s(file, 8);
        ASSERT_EQ(s.set("home", "", Pose{100, 200}, &a), PresetStore::Result::ok);
        ASSERT_EQ(s.set("door [left]=x", "", Pose{-5, 7}, &b), PresetStore::Result::ok);
        ASSERT_EQ(s.set_home(Pose{1, 2}), PresetStore::Result::ok);
        ASSERT_EQ(s.remove(a), PresetStore::Result::ok);
    }
    PresetStore s(file, 8);
    std::string error;
    ASSERT_TRUE(s.load(&error)) << error;
    ASSERT_EQ(s.presets().size(), 1u);
    EXPECT_EQ(s.presets()[0].name, "door [left]=x");
    EXPECT_EQ(s.presets()[0].pose.pan, -5);
    ASSERT_TRUE(s.home());
    EXPECT_EQ(s.home()->tilt, 2);
    // A new preset never reuses a token that was handed out before.
    ASSERT_EQ(s.set("", "", Pose{0, 0}, &c), PresetStore::Result::ok);
    EXPECT_NE(c, a);
    EXPECT_NE(c, b);
    EXPECT_EQ(s.find(c)->name, "Preset " + c);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST_F(PresetsTest, RefusesWhatItCannotKeep)
{
    PresetStore s(file, 2);
    std::string t1, t2, t3;
    ASSERT_EQ(s.set("a", "", Pose{1, 1}, &t1), PresetStore::Result::ok);
    EXPECT_EQ(s.set("a", "", Pose{2, 2}, &t2), PresetStore::Result::name_taken);
    EXPECT_EQ(s.set("bad\nname", "", Pose{2, 2}, &t2), PresetStore::Result::bad_name);
    EXPECT_EQ(s.set(std::string(65, 'x'), "", Pose{2, 2}, &t2), PresetStore::Result::bad_name);
    EXPECT_EQ(s.set("b", "99", Pose{2, 2}, &t2), PresetStore::Result::unknown_token);
    ASSERT_EQ(s.set("b", "", Pose{2, 2}, &t2), PresetStore::Result::ok);
    EXPECT_EQ(s.set("c", "", Pose{3, 3}, &t3), PresetStore::Result::full);
    // Updating one by its token keeps its name unless a new one is given.
    ASSERT_EQ(s.set("", t1, Pose{9, 9}, &t3), PresetStore::Result::ok);
    EXPECT_EQ(t3, t1);
    EXPECT_EQ(s.find(t1)->name, "a");
    EXPECT_EQ(s.find(t1)->pose.pan, 9);
    EXPECT_EQ(s.remove("nope"), PresetStore::Result::unknown_token);
}

TEST_F(PresetsTest, AFailedSaveChangesNothing)
{
    PresetStore s(file, 8);
    std::string t;
    ASSERT_EQ(s.set("kept", "", Pose{1, 1}, &t), PresetStore::Result::ok);
    // A folder where the file belongs: no save can replace it, not even root's.
    const std::string aside = file + ".aside";
    ASSERT_EQ(g_rename(file.c_str(), aside.c_str()), 0);
    ASSERT_EQ(g_mkdir(file.c_str(), 0700), 0);
    std::string t2;
    EXPECT_EQ(s.set("lost", "", Pose{2, 2}, &t2), PresetStore::Result::not_saved);
    EXPECT_EQ(s.remove(t), PresetStore::Result::not_saved);
    EXPECT_EQ(s.set_home(Pose{3, 3}), PresetStore::Result::not_saved);
    EXPECT_EQ(s.presets().size(), 1u);
    EXPECT_FALSE(s.home());
    ASSERT_EQ(g_rmdir(file.c_str()), 0);
    ASSERT_EQ(g_rename(aside.c_str(), file.c_str()), 0);
    PresetStore reread(file, 8);
    std::string error;
    ASSERT_TRUE(reread.load(&error));
    ASSERT_EQ(reread.presets().size(), 1u);
    EXPECT_EQ(reread.presets()[0].name, "kept");
}
