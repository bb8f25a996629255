# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
"""A test tracker that does what an autotracker such as Frigate's does: it reads the camera's RTSP
stream as Frigate reads its detection stream (ffmpeg decoding with low delay, frames handed over as
raw pictures), finds the target in each frame with OpenCV (the magenta disc: a colour the scene
does not use), and steers the head through the ONVIF front-end with RelativeMoves in the
field-of-view space, one at a time: it waits for MoveStatus IDLE before it looks again.

OpenCV's own capture (cv2.VideoCapture with its FFmpeg back end, Debian's 4.6) holds an RTSP
picture about a second behind the camera and takes no low-delay options (docs/performance.md): a
tracker that steers on second-old frames overshoots, so it is not used to read the stream.

Run alone: tracker.py RTSP_URL ONVIF_BASE USER PASSWORD WIDTH HEIGHT SECONDS."""
import os
import subprocess
import sys
import time

import cv2  # noqa: E402
import numpy as np  # noqa: E402

sys.path.insert(0, os.path.dirname(__file__))
from onvif_client import OnvifClient  # noqa: E402

# Magenta in OpenCV's HSV (hue 0..180).
LOW, HIGH = np.array([140, 120, 120]), np.array([165, 255, 255])
DEAD_BAND = 0.1  # an offset smaller than this share of half the field of view is left alone
# After a move the tracker looks again only at frames that show the head standing: those that come
# this long after MoveStatus said IDLE (the stream's delay, with room to spare).
SETTLE_S = 0.3


def find_target(frame):
    """The target's centre (x, y) in pixels, or None."""
    mask = cv2.inRange(cv2.cvtColor(frame, cv2.COLOR_BGR2HSV), LOW, HIGH)
    m = cv2.moments(mask, binaryImage=True)
    if m['m00'] < 20:
        return None
    return m['m10'] / m['m00'], m['m01'] / m['m00']


class Stream:
    """The RTSP stream's frames (BGR), decoded by ffmpeg as they come."""

    def __init__(self, url, width, height):
        self.size, self.shape = width * height * 3, (height, width, 3)
        self.process = subprocess.Popen(['ffmpeg', '-v', 'error', '-fflags', 'nobuffer', '-flags', 'low_delay',
                                         '-rtsp_transport', 'tcp', '-i', url, '-f', 'rawvideo', '-pix_fmt', 'bgr24',
                                         '-'], stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)

    def read(self):
        data = self.process.stdout.read(self.size)
        return np.frombuffer(data, np.uint8).reshape(self.shape) if len(data) == self.size else None

    def close(self):
        self.process.kill()
        self.process.wait()
        self.process.stdout.close()


class Tracker:
    def __init__(self, rtsp_url, onvif, width, height, speed=0.1):
        self.stream = Stream(rtsp_url, width, height)
        self.width = width
        self.onvif, self.speed = onvif, speed
        self.frames = []  # (seconds since start, target centre or None, frame)
        self.moves = 0

    def run(self, seconds, keep=lambda frame: None):
        start = time.monotonic()
        moving, settled = False, start
        while time.monotonic() - start < seconds:
            frame = self.stream.read()
            if frame is None:
                raise RuntimeError('the stream ended')
            now = time.monotonic()
            centre = find_target(frame)
            self.frames.append((now - start, centre, keep(frame)))
            if moving:
                moving = self.onvif.move_status() == 'MOVING'
                settled = time.monotonic() + SETTLE_S
                continue
            if now < settled or centre is None:
                continue  # nothing to follow: the tracker stays where it is
            height, width = frame.shape[:2]
            dx = (centre[0] - width / 2) / (width / 2)
            dy = -(centre[1] - height / 2) / (height / 2)
            dx, dy = (d if abs(d) > DEAD_BAND else 0.0 for d in (dx, dy))
            if dx or dy:
                self.onvif.relative_move_fov(dx, dy, speed=self.speed)
                self.moves += 1
                # The move has started when the front-end answers; MoveStatus follows it from here.
                moving = True
        self.stream.close()

    def in_middle_third(self, after=2.0):
        """The share of the frames after `after` seconds with the target in the frame's middle third."""
        frames = [(t, c) for t, c, _ in self.frames if t >= after]
        width = self.width
        inside = sum(1 for _, c in frames if c is not None and width / 3 <= c[0] <= 2 * width / 3)
        return inside / max(1, len(frames))


if __name__ == '__main__':
    url, base, user, password, width, height, seconds = sys.argv[1:8]
    tracker = Tracker(url, OnvifClient(base, user, password), int(width), int(height))
    tracker.run(float(seconds))
    print(f'{len(tracker.frames)} frames, {tracker.moves} moves, '
          f'target in the middle third in {100 * tracker.in_middle_third():.1f} % after 2 s')
