# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
"""Autotracking end to end: the test tracker (tracker.py, what Frigate's autotracker does) reads the
camera's RTSP stream, finds the simulated target and steers the head through the ONVIF front-end
with field-of-view RelativeMoves, waiting on MoveStatus. A target at 5 degrees a second across 90
degrees of pan stays in the middle third of the picture; one at 20 degrees a second outruns it. The tracker moves at a tenth of the head's MaxSpeed (28 degrees
a second here): its look-move-wait cycle leaves the fast target ahead of the middle third, and a
head slower than the target loses it from the picture."""
import os
import shutil
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
try:
    import cv2  # noqa: F401
    import rig as camera_rig
    import tracker
except ImportError:
    cv2 = None
if cv2 is None or not shutil.which('ffmpeg'):
    print('OpenCV (python3-opencv) or ffmpeg missing: skipped')
    sys.exit(77)

DELAY = 3.0  # the target waits this long at its start: the tracker is watching by then
WIDTH, HEIGHT = 320, 180


def track(speed, seconds, path='0,0;90,0', move_speed=0.1):
    """Runs the tracker on a target along `path` (0..90 degrees of pan) at `speed` degrees a second, until
    `seconds` after the target set off. Its frames are (seconds since the target set off, the
    target's centre or None, the camera's frame mark)."""
    rig = camera_rig.Rig(WIDTH, HEIGHT, Simulation={'Target': 'true', 'TargetPath': path, 'TargetSpeed': speed,
                                                    'TargetDelay': DELAY})
    try:
        rig.set_up()
        t = tracker.Tracker(rig.rtsp, rig.start_onvif(), WIDTH, HEIGHT, speed=move_speed)
        started = time.monotonic()
        set_off = rig.camera_started + DELAY - started
        t.run(set_off + seconds, keep=camera_rig.frame_mark)
        frames = [(at - set_off, centre, mark) for at, centre, mark in t.frames]
        pan = rig.axis_property('pan', 'Position') * 360.0 / camera_rig.ROTATION
        return frames, t.moves, pan
    finally:
        rig.tear_down()


def middle_third(frames):
    return sum(1 for _, c, _ in frames if c is not None and WIDTH / 3 <= c[0] <= 2 * WIDTH / 3) / max(1, len(frames))


class Tracking(unittest.TestCase):
    def assert_sees_what_the_camera_shows(self, frames):
        # The tracker finds the target exactly where the camera says it drew one (its frame mark: the
        # disc's centre in the picture), but for a disc cut by the picture's edge.
        edge = 2.0 / 60.0 * WIDTH  # the target's radius
        marked = [(c is not None, bool(m['flags'] & camera_rig.FLAG_TARGET)) for _, c, m in frames
                  if m is not None and (c is None or edge <= c[0] <= WIDTH - edge)]
        agree = sum(1 for found, shown in marked if found == shown)
        self.assertGreater(len(marked), len(frames) * 0.8)
        self.assertGreaterEqual(agree, len(marked) * 0.97)

    def test_a_slow_target_stays_in_the_middle_third(self):
        frames, moves, pan = track(5.0, 18.0)
        judged = [f for f in frames if f[0] >= 2.0]
        share = middle_third(judged)
        print(f'5 deg/s: {len(judged)} frames after the first 2 s, target in the middle third in '
              f'{100 * share:.1f} %, {moves} moves, the head at pan {pan:.1f} deg')
        self.assertGreaterEqual(share, 0.90)
        self.assertGreater(pan, 80.0)  # it followed the target across the 90 degrees
        self.assert_sees_what_the_camera_shows(frames)

    def test_a_fast_target_is_lost(self):
        # Once round the head: the target does not turn back to meet the tracker.
        frames, moves, pan = track(20.0, 8.0, '0,0;360,0')
        judged = [f for f in frames if f[0] >= 2.0]
        share = middle_third(judged)
        misses = [c for _, c, _ in judged if c is None or not WIDTH / 3 <= c[0] <= 2 * WIDTH / 3]
        ahead = sum(1 for c in misses if c is not None and c[0] > 2 * WIDTH / 3)
        print(f'20 deg/s, moves at 28 deg/s: target in the middle third in {100 * share:.1f} % of the frames after '
              f'2 s; of the others {ahead} of {len(misses)} show it ahead (right of the middle third); {moves} moves, '
              f'the head at pan {pan:.1f} deg')
        self.assertLess(share, 0.90)
        # The tracker falls behind: the target runs ahead of the middle of the picture.
        self.assertGreaterEqual(ahead, len(misses) * 0.9)
        self.assert_sees_what_the_camera_shows(frames)

    def test_a_target_faster_than_the_head_leaves_the_picture(self):
        # Moves at 5 % of MaxSpeed: 14 degrees a second, slower than the target's 20.
        frames, moves, pan = track(20.0, 6.0, '0,0;360,0', move_speed=0.05)
        lost = next((at for at, c, _ in frames if at > 0 and c is None), None)
        self.assertIsNotNone(lost)
        after = [(c, m) for at, c, m in frames if at > lost + 0.5]
        print(f'20 deg/s, moves at 14 deg/s: out of the picture {lost:.2f} s after it set off; {moves} moves, '
              f'the head stopped at pan {pan:.1f} deg; {len(after)} frames after that, none with the target')
        # What the tracker sees then: the scene without the target (as the camera says too), and it
        # stands still, having nothing to follow.
        self.assertTrue(after and all(c is None for c, _ in after))
        self.assertTrue(all(m is not None and not m['flags'] & camera_rig.FLAG_TARGET for _, m in after))
        self.assert_sees_what_the_camera_shows(frames)


if __name__ == '__main__':
    unittest.main()
