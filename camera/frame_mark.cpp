// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "frame_mark.h"

namespace camera {

namespace {
constexpr uint8_t WHITE = 235, BLACK = 16;  // video levels

// Lays the mark out byte by byte, so the result does not depend on the machine's byte order. The
// CRC comes last because it covers the 15 bytes before it.
void pack(const FrameMark &m, uint8_t out[16])
{
    out[0] = FRAME_MARK_MAGIC;
    out[1] = m.flags;
    out[2] = static_cast<uint8_t>(m.number >> 8);
    out[3] = static_cast<uint8_t>(m.number);
    // Shifting as unsigned keeps the sign bits: a pan of -2 becomes FF FF FF FE.
    const auto pan = static_cast<uint32_t>(m.pan), tilt = static_cast<uint32_t>(m.tilt);
    for (int i = 0; i < 4; ++i) {
        out[4 + i] = static_cast<uint8_t>(pan >> (24 - 8 * i));
        out[8 + i] = static_cast<uint8_t>(tilt >> (24 - 8 * i));
    }
    // The top byte is lost: 0x12345678 is stored as 34 56 78.
    for (int i = 0; i < 3; ++i)
        out[12 + i] = static_cast<uint8_t>(m.time_ms >> (16 - 8 * i));
    out[15] = crc8(out, 15);
}
}  // namespace

uint8_t crc8(const uint8_t *data, size_t size)
{
    // Starts at 0 and takes the high bit first. The single byte 0x01 is shifted to 0x80 in seven
    // steps, and the eighth gives 0x07.
    uint8_t crc = 0;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int b = 0; b < 8; ++b)
            crc = static_cast<uint8_t>((crc & 0x80) != 0 ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

void write_frame_mark(const FrameMark &mark, uint8_t *luma, int stride, int width)
{
    uint8_t bytes[16];
    pack(mark, bytes);
    const int side = frame_mark_block(width);
    for (int bit = 0; bit < FRAME_MARK_BITS; ++bit) {
        const bool one = (bytes[bit / 8] >> (7 - bit % 8) & 1) != 0;
        // At width 1280 a block is 20 pixels, so bit 65 (byte 8, mask 0x40) starts at x 20, y 20.
        const int x0 = (bit % FRAME_MARK_PER_ROW) * side, y0 = (bit / FRAME_MARK_PER_ROW) * side;
        for (int y = y0; y < y0 + side; ++y)
            for (int x = x0; x < x0 + side; ++x)
                luma[y * stride + x] = one ? WHITE : BLACK;
    }
}

bool read_frame_mark(const uint8_t *luma, int stride, int width, FrameMark *mark)
{
    const int side = frame_mark_block(width);
    // Below 64 pixels of width a block has no pixels.
    if (side < 1)
        return false;
    uint8_t b[16] = {};
    for (int bit = 0; bit < FRAME_MARK_BITS; ++bit) {
        // The middle of the block is sampled, away from edges blurred by lossy coding; 128 lies
        // about halfway between the two levels.
        const int x = (bit % FRAME_MARK_PER_ROW) * side + side / 2, y = (bit / FRAME_MARK_PER_ROW) * side + side / 2;
        if (luma[y * stride + x] >= 128)
            b[bit / 8] = static_cast<uint8_t>(b[bit / 8] | 1 << (7 - bit % 8));
    }
    // *mark is left untouched on failure.
    if (b[0] != FRAME_MARK_MAGIC || crc8(b, 15) != b[15])
        return false;
    mark->flags = b[1];
    mark->number = static_cast<uint16_t>(b[2] << 8 | b[3]);
    uint32_t pan = 0, tilt = 0;
    for (int i = 0; i < 4; ++i) {
        pan = pan << 8 | b[4 + i];
        tilt = tilt << 8 | b[8 + i];
    }
    mark->pan = static_cast<int32_t>(pan);
    mark->tilt = static_cast<int32_t>(tilt);
    mark->time_ms = static_cast<uint32_t>(b[12]) << 16 | static_cast<uint32_t>(b[13]) << 8 | b[14];
    return true;
}

}  // namespace camera
