// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The presets: kept where both axes stood or at given positions inside the travel, gone to with one
// move per axis, kept across a restart of the service, and refused while they would mean nothing.
#include <algorithm>
#include <string>

#include "preset_names.h"
#include "service_fixture.h"

using namespace servicetest;

namespace {
const char PRESETS[] = "io.wrenfall.PanTilt1.Presets";
const std::string INVALID_ARGS = "org.freedesktop.DBus.Error.InvalidArgs";
const std::string ERROR = MCPT_BUS_NAME ".Error.";
constexpr int PAN = 0, TILT = 1;

// Each helper that calls the interface sends to the manager's path, since one preset covers both
// axes. Moves made to prepare a test go to the single axes.
class Presets : public ServiceTest {
protected:
    // Returns only once the move has finished as reached, so a SavePreset sent next finds the axis
    // standing. A failed ASSERT leaves this helper alone; the test itself runs on.
    void move_to(int axis, int32_t position)
    {
        const uint64_t id = client->move(axis, "MoveTo", g_variant_new("(ius)", position, 40000u, "short"));
        ASSERT_NE(id, 0u);
        ASSERT_EQ(client->finished(axis, id).result, "reached");
    }
    std::string fails(const char *method, GVariant *args, std::string *message = nullptr)
    {
        return client->fails(MCPT_BUS_MANAGER_PATH, PRESETS, method, args, message);
    }
    void ok(const char *method, GVariant *args)
    {
        GVariant *r = client->ok(MCPT_BUS_MANAGER_PATH, PRESETS, method, args);
        ASSERT_NE(r, nullptr) << method;
        g_variant_unref(r);
    }
    // The Presets property as "name=pan,tilt;" in name order.
    std::string listed()
    {
        GVariant *v = client->property(MCPT_BUS_MANAGER_PATH, PRESETS, "Presets");
        std::string s;
        GVariantIter it;
        g_variant_iter_init(&it, v);
        const gchar *name = nullptr;
        gint pan = 0, tilt = 0;
        // The &s lends a pointer into the variant, so the name is copied into the string here,
        // before v is released below.
        while (g_variant_iter_next(&it, "{&s(ii)}", &name, &pan, &tilt))
            s += std::string(name) + "=" + std::to_string(pan) + "," + std::to_string(tilt) + ";";
        g_variant_unref(v);
        return s;
    }
};
}  // namespace

TEST_F(Presets, APresetTakesTheHeadBackAndOutlivesTheService)
{
    ASSERT_EQ(client->home(), "");
    move_to(PAN, 40000);
    move_to(TILT, 3200);
    ok("SavePreset", g_variant_new("(s)", "Desk 2"));
    EXPECT_EQ(listed(), "Desk 2=40000,3200;");

    // The client stays while the service is replaced, so the list read next must come from what
    // the service kept.
    stop_service();
    start_service();
    EXPECT_EQ(listed(), "Desk 2=40000,3200;");
    // Both axes leave the preset first, so that reaching it again takes a real move of each.
    move_to(PAN, 1000);
    move_to(TILT, 20000);
    GVariant *r = client->ok(MCPT_BUS_MANAGER_PATH, PRESETS, "GotoPreset", g_variant_new("(su)", "Desk 2", 30000u));
    ASSERT_NE(r, nullptr);
    guint64 pan_id = 0, tilt_id = 0;
    // One reply carries two move ids, pan first; each is waited for on its own axis.
    g_variant_get(r, "(tt)", &pan_id, &tilt_id);
    g_variant_unref(r);
    const Client::Finish pan = client->finished(PAN, pan_id), tilt = client->finished(TILT, tilt_id);
    EXPECT_EQ(pan.result, "reached");
    EXPECT_EQ(pan.position, 40000);
    EXPECT_EQ(tilt.result, "reached");
    EXPECT_EQ(tilt.position, 3200);
    // 1000 to 40000 the shorter way round is backwards across zero.
    EXPECT_NEAR(static_cast<double>(head().physical(mcpt_sim::Axis::Pan).physical), 40000 - 51200, 40);

    // Saving under a name that exists moves the preset.
    move_to(TILT, 6400);
    ok("SavePreset", g_variant_new("(s)", "Desk 2"));
    ok("SavePreset", g_variant_new("(s)", "a.b-c_d"));
    // Capitals sort before small letters, so "Desk 2" comes ahead of "a.b-c_d".
    EXPECT_EQ(listed(), "Desk 2=40000,6400;a.b-c_d=40000,6400;");
    ok("RemovePreset", g_variant_new("(s)", "Desk 2"));
    EXPECT_EQ(listed(), "a.b-c_d=40000,6400;");
    stop_service();
    start_service();
    EXPECT_EQ(listed(), "a.b-c_d=40000,6400;");
    EXPECT_EQ(fails("GotoPreset", g_variant_new("(su)", "Desk 2", 30000u)), INVALID_ARGS);
    EXPECT_EQ(fails("RemovePreset", g_variant_new("(s)", "Desk 2")), INVALID_ARGS);
}

TEST_F(Presets, NamesAreChecked)
{
    ASSERT_EQ(client->home(), "");
    // The last name has 65 characters, one more than the longest accepted below. The accented one
    // is valid UTF-8, so it can travel as a D-Bus string and is refused as a name.
    const char *const bad[] = {
        "",    " lead",       "trail ",
        "a/b", "new\nline",   "[group]",
        "x=y", "caf\xc3\xa9", "12345678901234567890123456789012345678901234567890123456789012345"};
    for (const char *name : bad)
        EXPECT_EQ(fails("SavePreset", g_variant_new("(s)", name)), INVALID_ARGS) << name;
    EXPECT_EQ(listed(), "");
    ok("SavePreset", g_variant_new("(s)", "1234567890123456789012345678901234567890123456789012345678901234"));
    // This preset exists, so it is the speed of 0 that is refused.
    EXPECT_EQ(fails("GotoPreset",
                    g_variant_new("(su)", "1234567890123456789012345678901234567890123456789012345678901234", 0u)),
              INVALID_ARGS);
}

TEST_F(Presets, RefusedWhileThePositionsWouldMeanNothing)
{
    // Not homed: nothing to save, nothing to go to.
    EXPECT_EQ(fails("SavePreset", g_variant_new("(s)", "p")), ERROR + "NotHomed");
    ASSERT_EQ(client->home(), "");
    ok("SavePreset", g_variant_new("(s)", "p"));
    // Moving: where it stands changes.
    const uint64_t run = client->move(PAN, "Run", g_variant_new("(i)", 20000));
    ASSERT_NE(run, 0u);
    EXPECT_EQ(fails("SavePreset", g_variant_new("(s)", "q")), ERROR + "Busy");
    GVariant *r = client->ok(axis_path(PAN), "io.wrenfall.PanTilt1.Axis", "Stop");
    if (r != nullptr)
        g_variant_unref(r);
    // The run must have ended before the set-up, which is answered Busy while an axis moves.
    client->finished(PAN, run);
    GVariant *s = client->ok(MCPT_BUS_MANAGER_PATH, "io.wrenfall.PanTilt1.Manager", "SetUp");
    if (s != nullptr)
        g_variant_unref(s);
    // The set-up takes the homing away but not the preset: going to it is refused, yet it stays
    // listed.
    EXPECT_EQ(fails("GotoPreset", g_variant_new("(su)", "p", 1000u)), ERROR + "NotHomed");
    // Homing left pan at 0 and tilt at 12800, the middle of its travel. The refused "q" left no
    // trace.
    EXPECT_EQ(listed(), "p=0,12800;");
}

TEST_F(Presets, SavePresetAtKeepsGivenPositionsInsideEachAxissTravel)
{
    // Not homed, not even read: the positions are taken as they are given.
    struct Case {
        const char *name;
        gint pan, tilt;
        bool kept;
    };
    // Pan takes 0 to 51199 and tilt 0 to 25600, both ends included. A pan of 51200, a full turn,
    // is refused rather than wrapped to 0.
    const Case cases[] = {
        {"Door", 0, 0, true},
        {"Far edge", 51199, 25600, true},
        {"Door", 12800, 6400, true},  // replaces the first
        {"", 1, 1, false},
        {"a/b", 1, 1, false},
        {" lead", 1, 1, false},
        {"pan below", -1, 0, false},
        {"pan a turn", 51200, 0, false},
        {"tilt below", 0, -1, false},
        {"tilt above", 0, 25601, false},
        {"both out", G_MININT32, G_MAXINT32, false},
    };
    for (const Case &c : cases) {
        if (c.kept) {
            ok("SavePresetAt", g_variant_new("(sii)", c.name, c.pan, c.tilt));
        } else {
            EXPECT_EQ(fails("SavePresetAt", g_variant_new("(sii)", c.name, c.pan, c.tilt)), INVALID_ARGS) << c.name;
        }
    }
    EXPECT_EQ(listed(), "Door=12800,6400;Far edge=51199,25600;");

    // The limit holds as for SavePreset; a preset that exists may still be replaced.
    for (size_t i = 2; i < MCPT_MAX_PRESETS; ++i)
        ok("SavePresetAt", g_variant_new("(sii)", ("p" + std::to_string(i)).c_str(), 1, 2));
    EXPECT_EQ(fails("SavePresetAt", g_variant_new("(sii)", "one more", 1, 2)), INVALID_ARGS);
    ok("SavePresetAt", g_variant_new("(sii)", "Door", 3, 4));
    stop_service();
    start_service();
    const std::string after = listed();
    // The numbered presets sort last, so the cut at the first ";p" keeps what precedes them; a
    // stored "one more" would show up here.
    EXPECT_EQ(after.substr(0, after.find(";p") + 1), "Door=3,4;Far edge=51199,25600;");
    // Each entry ends in one semicolon and no name used here holds one, so counting them counts
    // the presets: replacing "Door" added none.
    EXPECT_EQ(std::count(after.begin(), after.end(), ';'), static_cast<long>(MCPT_MAX_PRESETS));
}
