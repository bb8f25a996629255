// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace camera {

namespace {
// The scene's colours, palette index = position. Magenta (the target's colour) is not among them.
struct Rgb {
    int r, g, b;
};
// Other code relies on these positions: build() computes 1 + b for the sky, 5 to 7 for the ground
// and 8 + n for landmarks, and the constants below name 0, 16 and 17. Inserting an entry in the
// middle would recolour the scene.
const Rgb PALETTE[] = {
    {20, 20, 20},                                                      // 0 marks and writing
    {90, 150, 225},                                                    // 1..4 the sky, from the zenith down
    {115, 170, 230}, {140, 190, 235}, {170, 205, 240}, {70, 120, 50},  // 5, 6 the ground's two greens
    {95, 140, 60},   {120, 95, 60},                                    // 7 earth, far below
    {200, 40, 40},                                                     // 8..15 landmarks
    {230, 200, 40},  {230, 130, 30},  {240, 240, 240}, {40, 60, 170},
    {110, 70, 40},   {80, 80, 80},    {40, 180, 180},  {250, 250, 250},  // 16 writing on dark
    {128, 128, 128},                                                     // 17 the placeholder's grey
};
constexpr int COLOURS = sizeof PALETTE / sizeof PALETTE[0];
constexpr uint8_t INK = 0, LIGHT_INK = 16, GREY = 17;

// The palette converted once to YUV, so that rendering a pixel is a table lookup and not a
// calculation.
struct Yuv {
    uint8_t y[COLOURS], u[COLOURS], v[COLOURS];
    Yuv()
    {
        for (int i = 0; i < COLOURS; ++i) {
            const double r = PALETTE[i].r, g = PALETTE[i].g, b = PALETTE[i].b;
            // BT.601 in video range: the luma weights add up to 219, so black gives 16 and white
            // 235. The weights of u and of v each add up to 0, so any grey gives 128. Grey 128
            // becomes y = 16 + 219 * 128 / 255, rounded to 126.
            y[i] = static_cast<uint8_t>(std::lround(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255));
            u[i] = static_cast<uint8_t>(std::lround(128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255));
            v[i] = static_cast<uint8_t>(std::lround(128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255));
        }
    }
};
const Yuv &yuv()
{
    // Built on the first call; C++ makes this initialisation happen once even if several threads
    // arrive together.
    static const Yuv table;
    return table;
}

// A 3x5 font: the digits, the minus sign, space and the letters of the service's words.
const char *glyph(char c)
{
    // Each glyph is 15 characters, five rows of three from the top down, read as g[row * 3 + col].
    // A character without a case is drawn blank but still takes up its width.
    switch (c) {
    case '0':
        return "111101101101111";
    case '1':
        return "010110010010111";
    case '2':
        return "111001111100111";
    case '3':
        return "111001111001111";
    case '4':
        return "101101111001001";
    case '5':
        return "111100111001111";
    case '6':
        return "111100111101111";
    case '7':
        return "111001010010010";
    case '8':
        return "111101111101111";
    case '9':
        return "111101111001111";
    case '-':
        return "000000111000000";
    case 'A':
        return "010101111101101";
    case 'C':
        return "111100100100111";
    case 'D':
        return "110101101101110";
    case 'E':
        return "111100111100111";
    case 'H':
        return "101101111101101";
    case 'M':
        return "101111111101101";
    case 'N':
        return "111101101101101";
    case 'O':
        return "111101101101111";
    case 'R':
        return "110101110101101";
    default:
        return "000000000000000";
    }
}

// A fixed pseudo-random sequence (the scene is the same on every run).
uint32_t next(uint32_t *state)
{
    *state = *state * 1664525u + 1013904223u;
    // The low bits of such a generator repeat after short periods, and callers take remainders, so
    // the lowest eight are dropped.
    return *state >> 8;
}

double wrap360(double a)
{
    // fmod keeps the sign of its argument: 725 gives 5, while -10 stays -10 and becomes 350 below.
    a = std::fmod(a, 360.0);
    return a < 0 ? a + 360.0 : a;
}
}  // namespace

// The panorama's size follows from the lens: 640 pixels over 64 degrees is 10 a degree, so 3600
// columns, while 1280 over 60 would be 21.3 and is held to 16, so 5760. pw_ and ph_ are computed
// from ppd_x_ and ppd_y_, which must stay declared before them in the class.
Scene::Scene(int width, int height, double hfov, double vfov)
    : width_(width), height_(height), hfov_(hfov), vfov_(vfov),
      // The panorama is as fine as the frame (at most 16 pixels a degree; a finer lens samples it).
      ppd_x_(std::min(16.0, width / hfov)), ppd_y_(std::min(16.0, height / vfov)),
      pw_(static_cast<int>(std::lround(360.0 * ppd_x_))), ph_(static_cast<int>(std::lround(180.0 * ppd_y_)))
{
    pano_.assign(static_cast<size_t>(pw_) * ph_, 0);
    build();
}

// Fills the panorama's pixels between two azimuths (wrapping at 360) and two elevations.
void Scene::paint(double az0, double az1, double el0, double el1, uint8_t colour)
{
    // Row 0 is the zenith, so the upper elevation gives the first row. At 10 pixels a degree,
    // elevations 0 to 5 fill rows 850 to 899. Rounding outwards keeps a thin line at least one row
    // high.
    const int y0 = std::max(0, static_cast<int>(std::floor((90.0 - el1) * ppd_y_)));
    const int y1 = std::min(ph_, static_cast<int>(std::ceil((90.0 - el0) * ppd_y_)));
    // Both edges are rounded alike, so neighbouring areas meet without a gap. The loop paints at
    // least one column, however narrow the range, and its double remainder wraps negative columns:
    // -1 becomes pw_ - 1.
    const long x0 = std::lround(az0 * ppd_x_), x1 = std::lround(az1 * ppd_x_);
    for (int y = y0; y < y1; ++y)
        for (long x = x0; x < std::max(x1, x0 + 1); ++x)
            pano_[static_cast<size_t>(y) * pw_ + static_cast<size_t>(((x % pw_) + pw_) % pw_)] = colour;
}

// Writes text centred at (az, el), its glyphs height_deg high.
void Scene::write(const std::string &text, double az, double el, double height_deg, uint8_t colour)
{
    const double cell = height_deg / 5.0;  // degrees of one font pixel
    // Each character takes four cells, three for the glyph and one of space, with no space after
    // the last. "90" at 2 degrees high has cells of 0.4 and is 7 cells, or 2.8 degrees, wide, so
    // it starts 1.4 degrees before az.
    const double start = az - (static_cast<double>(text.size()) * 4 - 1) * cell / 2;
    for (size_t i = 0; i < text.size(); ++i) {
        const char *g = glyph(text[i]);
        for (int row = 0; row < 5; ++row)
            for (int col = 0; col < 3; ++col)
                if (g[row * 3 + col] == '1') {
                    const double a = start + (static_cast<double>(i) * 4 + col) * cell;
                    // The lower edge of the font pixel; row 0 is the top row and so has the
                    // highest elevation.
                    const double e = el + height_deg / 2 - (row + 1) * cell;
                    paint(a, a + cell, e, e + cell, colour);
                }
    }
}

// Later painting covers earlier painting, so the order matters: background, landmarks, horizon,
// then scales. Marks painted before the landmarks would vanish behind them.
void Scene::build()
{
    // Sky in bands, ground in 5-degree squares of two greens, earth far below.
    const double sky[] = {90, 45, 25, 10, 0};
    for (int b = 0; b < 4; ++b)
        paint(0, 360, sky[b + 1], sky[b], static_cast<uint8_t>(1 + b));
    // The sum of the square's column and row decides its green. An odd negative sum leaves
    // remainder -1, which still counts as not 0, so the pattern holds below the horizon.
    for (int a = 0; a < 360; a += 5)
        for (int e = -60; e < 0; e += 5)
            paint(a, a + 5, e, e + 5, static_cast<uint8_t>(((a + e) / 5) % 2 == 0 ? 5 : 6));
    paint(0, 360, -90, -60, 7);
    // Landmarks standing on the horizon: buildings of random widths, heights and colours, with
    // windows.
    uint32_t seed = 20250101;
    for (int i = 0; i < 40; ++i) {
        // The draws come in a fixed order: azimuth 0 to 359.9, width 2.0 to 9.9, height 4.0 to
        // 23.9, then colour 8 to 15. Adding or moving a draw changes every landmark after it.
        const double az = (next(&seed) % 3600) / 10.0;
        const double w = 2.0 + (next(&seed) % 80) / 10.0, h = 4.0 + (next(&seed) % 200) / 10.0;
        const auto colour = static_cast<uint8_t>(8 + next(&seed) % 8);
        paint(az, az + w, 0, h, colour);
        // A window is painted only if it fits below the roof and inside the far wall. The smallest
        // building, 2.0 by 4.0, gets one; the next would end at 3.5 across or 5.5 up. Colour 14 is
        // dark, so its windows are light.
        for (double wy = 1.5; wy + 1.0 < h; wy += 3.0)
            for (double wx = 0.7; wx + 0.8 < w; wx += 2.0)
                paint(az + wx, az + wx + 0.8, wy, wy + 1.0, colour == 14 ? LIGHT_INK : INK);
    }
    // The horizon and its marks: every degree, taller every 5, the angle every 10.
    paint(0, 360, -0.15, 0.15, INK);
    for (int a = 0; a < 360; ++a) {
        // Tens are tested before fives, as every multiple of ten is also one of five.
        const double h = a % 10 == 0 ? 3.0 : a % 5 == 0 ? 1.6 : 0.8;
        paint(a - 0.1, a + 0.1, -h, 0, INK);
        if (a % 10 == 0)
            write(std::to_string(a), a, -5.0, 2.0, LIGHT_INK);
    }
    // Elevation scales every 45 degrees of azimuth: a pole, a mark every 10 degrees, the angle.
    for (int a = 0; a < 360; a += 45) {
        // The pole leaves the horizon's angle free.
        paint(a - 0.1, a + 0.1, -80, -6.5, INK);
        // The angle is 2 degrees high around -5, so it covers -6 to -4, inside the gap from -6.5
        // to -3.5.
        paint(a - 0.1, a + 0.1, -3.5, 80, INK);
        for (int e = -80; e <= 80; e += 10) {
            // The horizon already marks elevation 0.
            if (e == 0)
                continue;
            paint(a - 1.0, a + 1.0, e - 0.1, e + 0.1, INK);
            write(std::to_string(e), a + 3.5, e, 1.5, e > 0 ? INK : LIGHT_INK);
        }
    }
}

// Finds the distance travelled, folds it into one trip out and back, then walks the segments to
// the point there. The path needs at least one point. Azimuths are subtracted as they stand: 350
// to 10 runs 340 degrees backwards, 350 to 370 runs 20 forwards.
PathPoint target_at(const std::vector<PathPoint> &p, double speed, double seconds)
{
    std::vector<double> lengths;
    double total = 0;
    for (size_t i = 1; i < p.size(); ++i) {
        lengths.push_back(std::hypot(p[i].azimuth - p[i - 1].azimuth, p[i].elevation - p[i - 1].elevation));
        total += lengths.back();
    }
    // A single point, or points that all coincide, means a target standing still; it also keeps
    // fmod from dividing by zero.
    if (total <= 0)
        return p.front();
    // Along the path and back again.
    double s = std::fmod(std::max(0.0, seconds) * speed, 2 * total);
    // On a path 10 long at 2 degrees a second, 7 seconds give 14, which folds to 6 on the way
    // back.
    if (s > total)
        s = 2 * total - s;
    for (size_t i = 0; i < lengths.size(); ++i) {
        // The last segment is taken whatever is left of s, since rounding may leave it slightly
        // too long; the min below then stops at the end point.
        if (s <= lengths[i] || i + 1 == lengths.size()) {
            const double f = lengths[i] > 0 ? std::min(1.0, s / lengths[i]) : 0;
            return {p[i].azimuth + f * (p[i + 1].azimuth - p[i].azimuth),
                    p[i].elevation + f * (p[i + 1].elevation - p[i].elevation)};
        }
        s -= lengths[i];
    }
    return p.back();
}

// Works out the column and row lookups once per frame, so each pixel costs only table reads. Luma
// is written for every pixel, chroma for every second one in both directions.
void Scene::render(const I420 &f, double pan, double tilt) const
{
    const Yuv &c = yuv();
    // The panorama's column of each frame column and row of each frame row.
    std::vector<int> col(static_cast<size_t>(f.width)), row(static_cast<size_t>(f.height));
    for (int x = 0; x < f.width; ++x) {
        // The half pixel measures from pixel centres, so the view is symmetrical about pan: at 640
        // pixels and 64 degrees, the first column lies 31.95 degrees to the left and the last
        // 31.95 to the right.
        const double az = wrap360(pan + ((x + 0.5) - f.width / 2.0) * hfov_ / f.width);
        // A tiny negative angle plus 360 can round to exactly 360, one column past the end, hence
        // the min.
        col[static_cast<size_t>(x)] = std::min(pw_ - 1, static_cast<int>(az * ppd_x_));
    }
    for (int y = 0; y < f.height; ++y) {
        const double el = tilt + (f.height / 2.0 - (y + 0.5)) * vfov_ / f.height;
        // A view reaching past the zenith or straight down repeats the panorama's edge row.
        row[static_cast<size_t>(y)] = std::clamp(static_cast<int>((90.0 - el) * ppd_y_), 0, ph_ - 1);
    }
    for (int y = 0; y < f.height; ++y) {
        const uint8_t *src = &pano_[static_cast<size_t>(row[static_cast<size_t>(y)]) * pw_];
        uint8_t *dst = f.y + static_cast<size_t>(y) * f.width;
        for (int x = 0; x < f.width; ++x)
            dst[x] = c.y[src[col[static_cast<size_t>(x)]]];
    }
    const int cw = f.width / 2;
    for (int y = 0; y < f.height / 2; ++y) {
        const uint8_t *src = &pano_[static_cast<size_t>(row[static_cast<size_t>(2 * y)]) * pw_];
        uint8_t *u = f.u + static_cast<size_t>(y) * cw, *v = f.v + static_cast<size_t>(y) * cw;
        for (int x = 0; x < cw; ++x) {
            // Chroma comes from the top left pixel of each 2x2 block, not from an average.
            const uint8_t p = src[col[static_cast<size_t>(2 * x)]];
            u[x] = c.u[p];
            v[x] = c.v[p];
        }
    }
}

void Scene::draw_target(const I420 &f, double pan, double tilt, double azimuth, double elevation, double radius) const
{
    // Magenta in video levels.
    constexpr uint8_t Y = 105, U = 212, V = 234;
    // remainder takes the shorter way round: a target at 359 seen from pan 1 is -2 degrees away,
    // not 358. At 10 pixels a degree in a 640-pixel frame its centre is at 300.
    double dx = std::remainder(azimuth - pan, 360.0) * f.width / hfov_ + f.width / 2.0;
    double dy = f.height / 2.0 - (elevation - tilt) * f.height / vfov_;
    const double rx = radius * f.width / hfov_, ry = radius * f.height / vfov_;
    // The box is cut to the frame; for a target well outside it, the first bound exceeds the last
    // and nothing is drawn.
    const int x0 = std::max(0, static_cast<int>(dx - rx)), x1 = std::min(f.width - 1, static_cast<int>(dx + rx) + 1);
    const int y0 = std::max(0, static_cast<int>(dy - ry)), y1 = std::min(f.height - 1, static_cast<int>(dy + ry) + 1);
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            // Separate radii are used because pixels per degree may differ across and down; the
            // disc is then an ellipse in pixels.
            const double nx = (x + 0.5 - dx) / rx, ny = (y + 0.5 - dy) / ry;
            if (nx * nx + ny * ny > 1.0)
                continue;
            f.y[static_cast<size_t>(y) * f.width + x] = Y;
            // Even pixels only, the same ones render() takes its chroma from.
            if (x % 2 == 0 && y % 2 == 0) {
                f.u[static_cast<size_t>(y / 2) * (f.width / 2) + x / 2] = U;
                f.v[static_cast<size_t>(y / 2) * (f.width / 2) + x / 2] = V;
            }
        }
}

void draw_text(const I420 &f, const std::string &text, int x, int y, int scale, uint8_t luma)
{
    for (size_t i = 0; i < text.size(); ++i) {
        const char *g = glyph(text[i]);
        for (int row = 0; row < 5; ++row)
            for (int col = 0; col < 3; ++col) {
                if (g[row * 3 + col] != '1')
                    continue;
                for (int py = 0; py < scale; ++py)
                    for (int px = 0; px < scale; ++px) {
                        const int fx = x + (static_cast<int>(i) * 4 + col) * scale + px, fy = y + row * scale + py;
                        // Text may run over the frame's edge; pixels outside are skipped. Only
                        // luma is written, so the colour below shows through.
                        if (fx >= 0 && fy >= 0 && fx < f.width && fy < f.height)
                            f.y[static_cast<size_t>(fy) * f.width + fx] = luma;
                    }
            }
    }
}

void Scene::render_placeholder(const I420 &f, const std::string &text) const
{
    std::memset(f.y, yuv().y[GREY], static_cast<size_t>(f.width) * f.height);
    std::memset(f.u, 128, static_cast<size_t>(f.width / 2) * (f.height / 2));
    std::memset(f.v, 128, static_cast<size_t>(f.width / 2) * (f.height / 2));
    // Four cells a character plus four for margins: "NO HEAD" in 640 pixels gives 640 / 32 = 20,
    // so the text is 540 wide and starts at 50.
    const int scale = std::max(1, f.width / (static_cast<int>(text.size()) * 4 + 4));
    draw_text(f, text, (f.width - (static_cast<int>(text.size()) * 4 - 1) * scale) / 2, (f.height - 5 * scale) / 2,
              scale, 235);
}

void Scene::draw_caption(const I420 &f, const std::string &text) const
{
    // The scale depends on the frame's width, not on the text: 640 pixels give 8.
    const int scale = std::max(2, f.width / 80);
    const int w = (static_cast<int>(text.size()) * 4 - 1) * scale, h = 5 * scale;
    const int x0 = (f.width - w) / 2, y0 = f.height - h - 2 * scale;
    // A dark strip one font pixel larger than the text on each side keeps it legible over any
    // scene. It is painted before the text, which it would otherwise cover.
    for (int y = y0 - scale; y < y0 + h + scale; ++y)
        std::memset(f.y + static_cast<size_t>(y) * f.width + std::max(0, x0 - scale), 16,
                    static_cast<size_t>(std::min(f.width, w + 2 * scale)));
    draw_text(f, text, x0, y0, scale, 235);
}

}  // namespace camera
