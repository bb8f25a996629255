// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The simulated camera's world: a 360-degree panorama around the head, made by the program once
// (sky and ground, a horizon with a mark at every degree and the angle written at every tenth,
// elevation scales every 45 degrees, coloured landmarks), and the lens that crops a frame out of it.
// The lens maps angles linearly: a pixel is HorizontalFov/width degrees wide wherever it lies, so a
// pan of d degrees moves the whole scene by d/HorizontalFov of the frame's width.
//
// The panorama holds palette indices; a frame is rendered straight into I420 (the capture format).
// Magenta is in no part of the scene: it is the target's colour.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "camera_config.h"

namespace camera {

struct I420 {
    int width = 0, height = 0;
    uint8_t *y = nullptr, *u = nullptr, *v = nullptr;  // strides width, width/2, width/2
};

class Scene {
public:
    Scene(int width, int height, double hfov, double vfov);

    // The view centred at azimuth `pan` (degrees, any value) and elevation `tilt` (degrees).
    void render(const I420 &frame, double pan, double tilt) const;
    // The target: a magenta disc of `radius` degrees at (azimuth, elevation), over a rendered view.
    void draw_target(const I420 &frame, double pan, double tilt, double azimuth, double elevation, double radius) const;
    // The placeholder: grey, with `text` (digits, space and the letters of the service's words).
    void render_placeholder(const I420 &frame, const std::string &text) const;
    // A line of large text at the frame's bottom (e.g. "NO HEAD").
    void draw_caption(const I420 &frame, const std::string &text) const;

    int panorama_width() const { return pw_; }
    int panorama_height() const { return ph_; }

private:
    void paint(double az0, double az1, double el0, double el1, uint8_t colour);
    void write(const std::string &text, double az, double el, double height_deg, uint8_t colour);
    void build();

    int width_, height_;
    double hfov_, vfov_;
    double ppd_x_, ppd_y_;  // panorama pixels per degree
    int pw_, ph_;
    std::vector<uint8_t> pano_;
};

// Where the target stands `seconds` after the start: along the path and back, at `speed` degrees a
// second.
PathPoint target_at(const std::vector<PathPoint> &path, double speed, double seconds);

// Draws `text` in the glyphs of the scene's font at (x, y) with `scale` frame pixels per font pixel.
void draw_text(const I420 &frame, const std::string &text, int x, int y, int scale, uint8_t luma);

}  // namespace camera
