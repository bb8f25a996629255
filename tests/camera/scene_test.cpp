// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The simulated camera without a pipeline: the frame mark reads back what was written, the lens
// moves the scene by exactly the pan's share of the field of view, the target runs its path and
// back, and the key file's bad values are refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <vector>

#include "camera_config.h"
#include "frame_mark.h"
#include "scene.h"

namespace camera {
namespace {

// Checks the simulated camera's parts on plain memory frames: the mark is written and read back,
// two renders are compared pixel by pixel, the target's position is computed for given times, and
// configuration texts are loaded from a temporary file. A Frame owns one buffer, and its i420
// holds raw pointers into it. A copied Frame would therefore still point into the buffer of the
// first, so frames are passed on by their i420 and not copied.
struct Frame {
    std::vector<uint8_t> data;
    I420 i420;
    Frame(int w, int h) : data(static_cast<size_t>(w) * h * 3 / 2)
    {
        // The U and V planes follow Y, each a quarter of its size: at 320x180, Y takes 57600
        // bytes, U starts there, V starts at 72000 and the buffer ends at 86400.
        i420 = {w, h, data.data(), data.data() + w * h, data.data() + w * h + w * h / 4};
    }
};

TEST(FrameMark, ReadsBackWhatWasWritten)
{
    // The values sit at the edges of their fields. The lowest 32-bit number is written as a
    // subtraction because 2147483648 does not fit an int literal.
    const FrameMark cases[] = {
        {FRAME_HEAD | FRAME_SIMULATED, 0, 0, 0, 0},
        {FRAME_PLACEHOLDER, 65535, -1, -51200, 0xFFFFFF},
        {FRAME_HEAD | FRAME_TARGET, 1234, 2147483647, -2147483647 - 1, 0x123456},
    };
    for (int width : {256, 320, 1280}) {
        Frame f(width, 180);
        // The frame is reused, so each mark must fully replace the one before it.
        for (const FrameMark &m : cases) {
            write_frame_mark(m, f.i420.y, width, width);
            FrameMark back;
            ASSERT_TRUE(read_frame_mark(f.i420.y, width, width, &back)) << width;
            EXPECT_EQ(back.flags, m.flags);
            EXPECT_EQ(back.number, m.number);
            EXPECT_EQ(back.pan, m.pan);
            EXPECT_EQ(back.tilt, m.tilt);
            // The mark carries 24 bits of the time, so only those are compared.
            EXPECT_EQ(back.time_ms, m.time_ms & 0xFFFFFF);
        }
        // One block flipped: the check refuses it.
        const int side = frame_mark_block(width);
        // Inverts one pixel in the middle of the block at index 40 of the top row; with a side of
        // 4, that is row 2, column 162.
        f.i420.y[(side / 2) * width + 40 * side + side / 2] ^= 0xFF;
        FrameMark back;
        EXPECT_FALSE(read_frame_mark(f.i420.y, width, width, &back));
    }
}

// A pan of d degrees moves every row of the picture by d/HFOV of its width, whatever the lens.
TEST(Scene, PanMovesTheSceneByItsShareOfTheFieldOfView)
{
    struct Lens {
        int width, height;
        double hfov, vfov, pan, turn;
    };
    // The second lens turns from 355 to 370 degrees, across the panorama's seam, and the third
    // turns backwards.
    for (const Lens l :
         {Lens{320, 180, 60, 34, 0, 10}, Lens{640, 360, 45, 25, 355, 15}, Lens{1280, 720, 90, 50, 100, -30}}) {
        Scene scene(l.width, l.height, l.hfov, l.vfov);
        Frame a(l.width, l.height), b(l.width, l.height);
        scene.render(a.i420, l.pan, 2);
        scene.render(b.i420, l.pan + l.turn, 2);
        // 10 of 60 degrees over 320 pixels is 53.3, so 53; -30 of 90 over 1280 is -426.7, so -427.
        const int shift = static_cast<int>(std::lround(l.turn / l.hfov * l.width));
        int same = 0, compared = 0;
        // The column limits keep x + shift inside the picture: a shift of 53 compares columns 0 to
        // 266 of 320, and one of -427 compares 427 to 1279 of 1280.
        for (int y = 0; y < l.height; ++y)
            for (int x = std::max(0, -shift); x < std::min(l.width, l.width - shift); ++x) {
                ++compared;
                same += a.i420.y[y * l.width + x + shift] == b.i420.y[y * l.width + x];
            }
        // Rounding to the panorama's pixels may differ along the edges of the scene's shapes.
        EXPECT_GT(same, compared * 97 / 100) << l.width << " turn " << l.turn;
    }
}

TEST(Scene, HasNoMagentaButTheTarget)
{
    Scene scene(320, 180, 60, 34);
    Frame f(320, 180);
    int magenta = 0;
    // Steps of 30 degrees with a 60 degree view cover the full circle, each direction in more than
    // one picture.
    for (double pan = 0; pan < 360; pan += 30) {
        scene.render(f.i420, pan, 0);
        // A sixth of the buffer is one chroma plane, 14400 samples here. Magenta is high in both U
        // and V, so both must pass.
        for (size_t i = 0; i < f.data.size() / 6; ++i)
            magenta += f.i420.u[i] > 190 && f.i420.v[i] > 200;
    }
    EXPECT_EQ(magenta, 0);
    // Drawn over the last picture of the loop, which was rendered at pan 330.
    scene.draw_target(f.i420, 330, 0, 330, 0, 2);
    for (size_t i = 0; i < f.data.size() / 6; ++i)
        magenta += f.i420.u[i] > 190 && f.i420.v[i] > 200;
    EXPECT_GT(magenta, 10);
}

TEST(Target, RunsItsPathAndBack)
{
    Config c;
    // The path is 90 + 30 = 120 degrees long, 12 s one way at 10 degrees per second and 24 s there
    // and back. At 13.5 s the target is 1.5 s into its return, so at elevation 15; at 28.5 s it is
    // 4.5 s into the second round, at azimuth 45.
    c.target_path = {{0, 0}, {90, 0}, {90, 30}};
    c.target_speed = 10;
    const struct {
        double t, az, el;
    } cases[] = {{0, 0, 0},    {4.5, 45, 0},   {9, 90, 0}, {10.5, 90, 15},
                 {12, 90, 30}, {13.5, 90, 15}, {24, 0, 0}, {28.5, 45, 0}};
    for (const auto &k : cases) {
        const PathPoint p = target_at(c.target_path, c.target_speed, k.t);
        EXPECT_NEAR(p.azimuth, k.az, 1e-9) << k.t;
        EXPECT_NEAR(p.elevation, k.el, 1e-9) << k.t;
    }
}

TEST(Config, RefusesBadValues)
{
    // The last TargetPath has two points but is refused for the elevation of 95, with the same
    // message as a path that is too short.
    const struct {
        const char *text, *error;
    } cases[] = {
        {"[Video]\nSource=webcam\n", "[Video] Source is not simulated, v4l2 or pipeline"},
        {"[Video]\nWidth=321\n", "[Video] Width and Height are even numbers"},
        {"[Video]\nFramerate=0\n", "[Video] Framerate is not a number in 1..120"},
        {"[Video]\nProfile=extended\n", "[Video] Profile is not baseline, main or high"},
        {"[Video]\nSource=pipeline\n", "[Video] Pipeline is not set (Source=pipeline)"},
        {"[Simulation]\nTargetPath=0,0\n", "[Simulation] TargetPath is not two or more points"},
        {"[Simulation]\nTargetPath=0,0;10,95\n", "[Simulation] TargetPath is not two or more points"},
        {"[Lens]\nHorizontalFov=0\n", "[Lens] HorizontalFov is not a number in 1..180"},
    };
    // A writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/mcpt-camera-config-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/camera.conf";
    for (const auto &k : cases) {
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // load_config reads it, and each case truncates the file of the last.
        std::ofstream(path) << k.text << "[Security]\nUsersFile=/nonexistent\n";
        Config c;
        std::string error;
        EXPECT_FALSE(load_config(path, &c, &error)) << k.text;
        EXPECT_NE(error.find(k.error), std::string::npos) << error;
    }
    // The spaces around the second point must be accepted.
    std::ofstream(path) << "[Simulation]\nTargetPath=10,0; 20,5 ;30,-5\n[Security]\nUsersFile=/u\n";
    Config c;
    std::string error;
    ASSERT_TRUE(load_config(path, &c, &error)) << error;
    // Must stop the test on a mismatch, since the next check indexes the third point.
    ASSERT_EQ(c.target_path.size(), 3u);
    EXPECT_EQ(c.target_path[2].elevation, -5);
    // The file goes first, as rmdir removes only an empty directory.
    std::remove(path.c_str());
    rmdir(dir);
}

}  // namespace
}  // namespace camera
