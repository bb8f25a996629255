// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The row of blocks at the top of every frame the service makes (the simulated camera's and the
// placeholder's): what the frame shows, machine-readably, so that tests and the latency benchmark
// read it back from decoded frames.
//
// 16 bytes, 128 bits, most significant bit first, one block per bit (white 1, black 0) from the left
// in rows of 64 blocks of W/64 pixels square at the top left: byte 0 the mark 0xC5, 1 the flags, 2-3
// the frame's number, 4-7 the pan position and 8-11 the tilt position (microsteps, signed), 12-14 the
// render time (the low 24 bits of the monotonic clock in milliseconds), 15 a CRC-8 (polynomial 0x07)
// of bytes 0-14. All numbers big-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace camera {

enum FrameFlag : uint8_t {
    FRAME_HEAD = 1,         // the head service reported the position shown
    FRAME_SIMULATED = 2,    // the simulated camera's scene
    FRAME_PLACEHOLDER = 4,  // no picture from the camera: the placeholder
    FRAME_TARGET = 8,       // the simulated target is in the picture
};

struct FrameMark {
    uint8_t flags = 0;
    uint16_t number = 0;
    int32_t pan = 0, tilt = 0;
    uint32_t time_ms = 0;  // low 24 bits kept
};

constexpr uint8_t FRAME_MARK_MAGIC = 0xC5;
constexpr int FRAME_MARK_BITS = 128;
constexpr int FRAME_MARK_PER_ROW = 64;

// The side of a block for a frame `width` pixels wide (at least 4: frames are 256 pixels wide or more).
inline int frame_mark_block(int width)
{
    return width / FRAME_MARK_PER_ROW;
}

// Writes the blocks into the luma plane (stride bytes a row); the chroma under them is the caller's.
void write_frame_mark(const FrameMark &mark, uint8_t *luma, int stride, int width);
// Reads them back from a decoded luma plane; false when the mark or the check does not match.
bool read_frame_mark(const uint8_t *luma, int stride, int width, FrameMark *mark);

uint8_t crc8(const uint8_t *data, size_t size);

}  // namespace camera
