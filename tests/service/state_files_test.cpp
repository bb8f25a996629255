// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The service's state files refused whole when their version, checksum or contents fail: the
// presets and the homing results, cut at every byte, with every byte's bit flipped, and with
// positions outside the travel; the files of the format before versions taken once when they pass
// the checks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "homing_store.h"
#include "preset_store.h"

namespace {
// Opened in binary, so the text compares byte for byte with what was written. A file that cannot
// be opened reads as an empty string.
std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The temporary stream closes at the end of the statement, so the bytes are in the file before a
// store opens it. An earlier file of that name is replaced whole.
void write_file(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

bool exists(const std::string &path)
{
    return access(path.c_str(), F_OK) == 0;
}

// The example head's travel: pan one turn, tilt 0..25600.
bool inside(const PresetPositions &p, std::string *why)
{
    // The pan range leaves out its upper end, since 51200 is the same direction as 0 after one
    // turn. The tilt range includes both ends, so 25600 passes for tilt.
    if (p[0] >= 0 && p[0] < 51200 && p[1] >= 0 && p[1] <= 25600)
        return true;
    *why = "outside the travel";
    return false;
}

// Each test gets a fresh directory, so no state file or rejected copy carries over from another
// test.
class StateFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A writable array and not a pointer to a literal, because mkdtemp() puts the chosen name
        // in place of the X characters.
        char name[] = "/tmp/mcpt-state-files-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override
    {
        // rmdir() removes only an empty directory, so the state files and their rejected copies go
        // first. Unlinking one that a test never made just fails, and the result is ignored.
        for (const char *f : {"/presets", "/presets.rejected", "/homing", "/homing.rejected"})
            unlink((dir + f).c_str());
        rmdir(dir.c_str());
    }
    // A file as damaged: loading it gives an empty set and moves it aside.
    void expect_presets_refused(const std::string &text, const std::string &what)
    {
        const std::string path = dir + "/presets";
        // Called in loops over one path: without this, the copy left by the previous call could
        // pass for the one that this load has to make.
        unlink((path + ".rejected").c_str());
        write_file(path, text);
        PresetStore store(path);
        EXPECT_FALSE(store.load(inside)) << what;
        EXPECT_TRUE(store.all().empty()) << what;
        EXPECT_FALSE(exists(path)) << what;
        EXPECT_EQ(read_file(path + ".rejected"), text) << what;
    }
    void expect_homing_refused(const std::string &text, const std::string &what)
    {
        const std::string path = dir + "/homing";
        unlink((path + ".rejected").c_str());
        write_file(path, text);
        mcpt_homing_result out[MCPT_NUM_AXES];
        // Starts as true, so the check below passes only if a refused load clears both flags.
        bool failed[MCPT_NUM_AXES] = {true, true};
        EXPECT_FALSE(HomingStore(path).load(out, failed)) << what;
        EXPECT_FALSE(out[0].homed || out[1].homed || failed[0] || failed[1]) << what;
        EXPECT_FALSE(exists(path)) << what;
        EXPECT_EQ(read_file(path + ".rejected"), text) << what;
    }
    // Returns the bytes as the store itself writes them: put() saves at once, so no separate save
    // comes before the read. Both presets lie inside the travel, so a refusal of a damaged copy
    // comes from the damage and not from a position.
    std::string presets_file()
    {
        PresetStore store(dir + "/presets");
        std::string why;
        EXPECT_TRUE(store.put("window", {25600, 20000}, &why)) << why;
        EXPECT_TRUE(store.put("door", {100, 12800}, &why)) << why;
        return read_file(dir + "/presets");
    }
    // The two axes get different values, and only tilt is marked failed, so axes swapped on the
    // way to the file or back would show in the round trip.
    std::string homing_file()
    {
        mcpt_homing_result in[MCPT_NUM_AXES] = {};
        in[0].homed = in[1].homed = 1;
        in[0].sensor_width = 1024;
        in[0].speed_comp = 2100;
        in[1].sensor_width = 1000;
        in[1].speed_comp = 2050;
        const bool failed[MCPT_NUM_AXES] = {false, true};
        EXPECT_TRUE(HomingStore(dir + "/homing").save(in, failed));
        return read_file(dir + "/homing");
    }
    std::string dir;
};
}  // namespace

TEST_F(StateFiles, PresetsRoundTripWithTheirVersionAndChecksum)
{
    const std::string text = presets_file();
    // rfind() with position 0 matches only at the start of the text, so this tests a prefix.
    EXPECT_EQ(text.rfind("# mcptd-state presets 1 sha256=", 0), 0u) << text;
    PresetStore store(dir + "/presets");
    ASSERT_TRUE(store.load(inside));
    ASSERT_EQ(store.all().size(), 2u);
    EXPECT_EQ(*store.find("window"), (PresetPositions{25600, 20000}));
}

TEST_F(StateFiles, APresetsFileCutAtAnyByteOrWithAnyBitFlippedIsRefusedWhole)
{
    const std::string text = presets_file();
    // Starts at 0, the empty file, and ends one byte short of the whole, which is the only length
    // that must load.
    for (size_t cut = 0; cut < text.size(); ++cut)
        expect_presets_refused(text.substr(0, cut), "cut at " + std::to_string(cut));
    for (size_t at = 0; at < text.size(); ++at) {
        std::string flipped = text;
        // Flips one bit in each byte, and the bit moves on with the position: byte 0 turns '#'
        // (0x23) into '"' (0x22) with mask 1, byte 10 gets mask 4 because 10 % 8 is 2.
        flipped[at] = static_cast<char>(flipped[at] ^ (1 << (at % 8)));
        expect_presets_refused(flipped, "bit " + std::to_string(at % 8) + " of byte " + std::to_string(at));
    }
}

TEST_F(StateFiles, PresetsOutsideTheTravelRefuseTheWholeFile)
{
    // Written whole, with a valid checksum, by a service with another travel.
    PresetStore wide(dir + "/presets");
    std::string why;
    // put() takes positions without the travel check, which only load() is given. That is how a
    // file with a valid checksum can hold a position that this head must refuse.
    ASSERT_TRUE(wide.put("ok", {100, 100}, &why));
    ASSERT_TRUE(wide.put("far", {99999999, -5000000}, &why));
    // The preset "ok" would pass by itself, but the helper expects an empty set: one bad position
    // drops the good ones too.
    expect_presets_refused(read_file(dir + "/presets"), "a preset outside the travel");
}

TEST_F(StateFiles, AnOlderPresetsFileIsTakenOnceWhenItPassesTheChecks)
{
    const std::string older = "# Presets of the head service: name=pan;tilt (microsteps)\n[Presets]\n"
                              "window=25600;20000\ndoor=100;12800\n";
    write_file(dir + "/presets", older);
    PresetStore store(dir + "/presets");
    // The load also rewrites the file: nothing else writes it before the header is checked below.
    ASSERT_TRUE(store.load(inside));
    EXPECT_EQ(store.all().size(), 2u);
    // Written again in the current format.
    EXPECT_EQ(read_file(dir + "/presets").rfind("# mcptd-state presets 1 ", 0), 0u);
    // An older file is refused when it fails the checks, or is cut short.
    expect_presets_refused(older + "far=99999999;-5000000\n", "an older file with a preset outside the travel");
    // Taking three bytes off the end leaves "door=100;128". 128 is still inside the tilt travel,
    // so the position check alone would accept it, and the cut itself has to be noticed.
    expect_presets_refused(older.substr(0, older.size() - 3), "an older file cut inside a number");
    // No group is left here, and the file must count as damaged, not as a valid set without
    // presets.
    expect_presets_refused("# Presets of the head service: name=pan;tilt (microsteps)\n",
                           "an older file cut down to its comment line");
}

TEST_F(StateFiles, HomingResultsRoundTripAndAreRefusedWholeWhenDamaged)
{
    const std::string text = homing_file();
    mcpt_homing_result out[MCPT_NUM_AXES];
    // Each flag starts as the opposite of what homing_file() saved, so both checks below fail
    // unless load() writes them.
    bool failed[MCPT_NUM_AXES] = {true, false};
    ASSERT_TRUE(HomingStore(dir + "/homing").load(out, failed));
    EXPECT_EQ(out[0].speed_comp, 2100u);
    EXPECT_EQ(out[1].sensor_width, 1000u);
    EXPECT_FALSE(failed[0]);
    EXPECT_TRUE(failed[1]) << "a failure is kept";
    for (size_t cut = 0; cut < text.size(); ++cut)
        expect_homing_refused(text.substr(0, cut), "cut at " + std::to_string(cut));
    for (size_t at = 0; at < text.size(); ++at) {
        std::string flipped = text;
        flipped[at] = static_cast<char>(flipped[at] ^ (1 << (at % 8)));
        expect_homing_refused(flipped, "bit " + std::to_string(at % 8) + " of byte " + std::to_string(at));
    }
}

TEST_F(StateFiles, AnOlderHomingFileIsTakenOnce)
{
    write_file(dir + "/homing", "[Head]\nId=\n\n[Pan]\nHomed=true\nSensorWidth=1024\nSpeedCompensation=2147\n\n"
                                "[Tilt]\nHomed=false\nSensorWidth=0\nSpeedCompensation=0\n");
    mcpt_homing_result out[MCPT_NUM_AXES];
    // The caller may leave out the failure flags.
    ASSERT_TRUE(HomingStore(dir + "/homing").load(out));
    EXPECT_EQ(out[0].speed_comp, 2147u);
    EXPECT_EQ(read_file(dir + "/homing").rfind("# mcptd-state homing 1 ", 0), 0u);
    // Asked of a new store object, so the answer does not depend on anything held by the one that
    // loaded the file.
    EXPECT_TRUE(HomingStore(dir + "/homing").kept());
}
