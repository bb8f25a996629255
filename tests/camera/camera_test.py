# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
"""mcpt-camera with real clients: ffprobe and ffmpeg on the RTSP stream, the snapshot and the MJPEG
stream over HTTP with Digest login, the simulated camera following the head service's head, the
head service coming, going and coming back under it, and a camera that is missing or fails."""
import json
import os
import shutil
import subprocess
import sys
import time
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(__file__))
import rig as camera_rig  # noqa: E402
from rig import FLAG_HEAD, FLAG_PLACEHOLDER, FLAG_SIMULATED, USER, PASSWORD, frame_mark, until  # noqa: E402

try:
    import cv2
    import numpy as np
except ImportError:
    cv2 = None
if cv2 is None or not shutil.which('ffmpeg') or not shutil.which('ffprobe'):
    print('OpenCV (python3-opencv) or ffmpeg missing: skipped')
    sys.exit(77)

HFOV = 60.0  # the camera's default


def probe(url):
    r = subprocess.run(['ffprobe', '-v', 'error', '-rtsp_transport', 'tcp', '-print_format', 'json', '-show_streams',
                        url], capture_output=True, text=True, timeout=20)
    return r.returncode, (json.loads(r.stdout)['streams'] if r.returncode == 0 else r.stderr)


def horizontal_shift(before, after):
    """How far the scene moved from `before` to `after`, in pixels (positive: to the right), below the mark."""
    a, b = (np.float32(cv2.cvtColor(f, cv2.COLOR_BGR2GRAY)[f.shape[0] // 8:]) for f in (before, after))
    (dx, _dy), _ = cv2.phaseCorrelate(a, b)
    return dx


class Stream(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.rig = camera_rig.Rig()
        cls.rig.set_up()

    @classmethod
    def tearDownClass(cls):
        code = cls.rig.tear_down()
        if code != 0:
            raise AssertionError(f'mcpt-camera exited with {code}')

    def test_rtsp_stream_is_h264_of_the_configured_size_and_rate(self):
        code, streams = probe(self.rig.rtsp)
        self.assertEqual(code, 0, streams)
        video = streams[0]
        self.assertEqual((video['codec_name'], video['width'], video['height']), ('h264', 320, 180))
        # The frames are stamped as they leave the live source, so on a loaded machine ffprobe's
        # guess of the rate from the first timestamps may be a near fraction (181/12) of the 15 set.
        num, den = (int(part) for part in video['r_frame_rate'].split('/'))
        self.assertAlmostEqual(num / den, 15, delta=15 * 0.05, msg=video['r_frame_rate'])
        self.assertEqual(video['profile'], 'Constrained Baseline')

    def test_rtsp_needs_the_login(self):
        for url in (self.rig.rtsp.replace(f'{USER}:{PASSWORD}@', ''), self.rig.rtsp.replace(PASSWORD, 'wrong')):
            code, error = probe(url)
            self.assertNotEqual(code, 0)
            self.assertIn('401', error)

    def test_snapshot_is_a_jpeg_of_the_configured_size(self):
        kind, jpeg = self.rig.snapshot()
        self.assertEqual(kind, 'image/jpeg')
        self.assertEqual(jpeg[:2], b'\xff\xd8')
        image = cv2.imdecode(np.frombuffer(jpeg, np.uint8), cv2.IMREAD_COLOR)
        self.assertEqual(image.shape, (180, 320, 3))
        mark = frame_mark(image)
        self.assertIsNotNone(mark)
        self.assertEqual(mark['flags'] & (FLAG_HEAD | FLAG_SIMULATED), FLAG_HEAD | FLAG_SIMULATED)

    def test_http_needs_the_login(self):
        for path in ('/snapshot.jpg', '/mjpeg'):
            with self.assertRaises(urllib.error.HTTPError) as e:
                urllib.request.urlopen(self.rig.http + path, timeout=10)
            self.assertEqual(e.exception.code, 401)
        manager = urllib.request.HTTPPasswordMgrWithDefaultRealm()
        manager.add_password(None, self.rig.http, USER, 'wrong')
        with self.assertRaises(urllib.error.HTTPError) as e:
            urllib.request.build_opener(urllib.request.HTTPDigestAuthHandler(manager)).open(
                self.rig.http + '/snapshot.jpg', timeout=10)
        self.assertEqual(e.exception.code, 401)

    def test_mjpeg_stream_is_read_by_ffmpeg(self):
        url = self.rig.http.replace('http://', f'http://{USER}:{PASSWORD}@') + '/mjpeg'
        start = time.monotonic()
        r = subprocess.run(['ffmpeg', '-v', 'error', '-f', 'mpjpeg', '-i', url, '-frames:v', '10', '-f', 'rawvideo',
                            '-pix_fmt', 'bgr24', '-'], capture_output=True, timeout=20)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        frames = [np.frombuffer(r.stdout[i:i + 320 * 180 * 3], np.uint8).reshape(180, 320, 3)
                  for i in range(0, len(r.stdout), 320 * 180 * 3)]
        self.assertEqual(len(frames), 10)
        numbers = [frame_mark(f)['number'] for f in frames]
        self.assertEqual(numbers, sorted(numbers))
        # At the frame rate (15 a second), not in a burst of old ones.
        self.assertGreater(time.monotonic() - start, 0.5)

    def test_a_pan_of_ten_degrees_moves_the_scene_by_a_sixth_of_the_width(self):
        before = self.rig.rtsp_frames(3)[-1]
        self.rig.move_pan(1422)  # 9.998 degrees
        until('the moved head in the picture', lambda: frame_mark(self.rig.decoded_snapshot())['pan'] ==
              self.rig.axis_property('pan', 'Position'))
        after = self.rig.rtsp_frames(3)[-1]
        turned = (frame_mark(after)['pan'] - frame_mark(before)['pan']) * 360.0 / camera_rig.ROTATION
        self.assertAlmostEqual(turned, 10.0, delta=0.01)
        expected = -turned / HFOV * 320  # the scene moves left as the head turns right
        self.assertAlmostEqual(horizontal_shift(before, after), expected, delta=abs(expected) * 0.02)

    def test_onvif_names_the_camera_s_streams_and_its_real_picture(self):
        onvif = self.rig.start_onvif()
        try:
            stream = onvif.media_uri('GetStreamUri')
            self.assertEqual(stream, f'rtsp://127.0.0.1:{self.rig.rtsp_port}/stream')
            # What video software does with it: the address with the login, opened.
            code, streams = probe(stream.replace('rtsp://', f'rtsp://{USER}:{PASSWORD}@'))
            self.assertEqual(code, 0, streams)
            self.assertEqual((streams[0]['width'], streams[0]['height']), (320, 180))
            snapshot = onvif.media_uri('GetSnapshotUri')
            self.assertEqual(snapshot, f'{self.rig.http}/snapshot.jpg')
            with self.rig.opener().open(snapshot, timeout=10) as r:
                self.assertEqual(r.read()[:2], b'\xff\xd8')
            profile = onvif.profile()
            for element in ('<tt:Width>320</tt:Width>', '<tt:Height>180</tt:Height>',
                            '<tt:FrameRateLimit>15</tt:FrameRateLimit>', '<tt:BitrateLimit>800</tt:BitrateLimit>',
                            '<tt:H264Profile>Baseline</tt:H264Profile>'):
                self.assertIn(element, profile)
        finally:
            self.assertEqual(self.rig.stop('onvifd'), 0)

    def test_onvif_keeps_the_configured_stream_of_a_camera_another_program_serves(self):
        onvif = self.rig.start_onvif(camera_key_file=False, StreamUri='rtsp://192.0.2.10:554/main', Resolution='1920x1080')
        try:
            self.assertEqual(onvif.media_uri('GetStreamUri'), 'rtsp://192.0.2.10:554/main')
            with self.assertRaises(urllib.error.HTTPError) as e:  # no snapshot address known
                onvif.media_uri('GetSnapshotUri')
            self.assertIn('NoSnapshot', e.exception.read().decode())
            self.assertIn('<tt:Width>1920</tt:Width>', onvif.profile())
        finally:
            self.assertEqual(self.rig.stop('onvifd'), 0)


class HeadService(unittest.TestCase):
    """The camera started before the head service, and the head service restarted under it."""

    def test_frames_go_on_and_say_no_head_while_the_service_is_away(self):
        rig = camera_rig.Rig()
        reader = None
        try:
            rig.set_up(head=False)
            reader = camera_rig.RtspReader(rig)
            reader.wait_for('a frame without the head', lambda m: not m['flags'] & FLAG_HEAD)
            rig.start_head()
            reader.wait_for('a frame with the head', lambda m: m['flags'] & FLAG_HEAD)
            rig.stop('mcptd')
            reader.wait_for('no head again', lambda m: not m['flags'] & FLAG_HEAD)
            image = rig.decoded_snapshot()
            self.assertFalse(frame_mark(image)['flags'] & FLAG_HEAD)
            rig.start_head()
            reader.wait_for('the head back', lambda m: m['flags'] & FLAG_HEAD)
            # One stream all along, its frames numbered on without a gap of more than a second.
            marks = [(t, m) for t, m in reader.marks if m is not None]
            self.assertGreater(len(marks), 30)
            gaps = [b[0] - a[0] for a, b in zip(marks, marks[1:])]
            self.assertLess(max(gaps), 1.0)
        finally:
            if reader:
                reader.close()
            self.assertEqual(rig.tear_down(), 0)


class MissingCamera(unittest.TestCase):
    """A camera that is missing or fails: the service says so, keeps running and shows the placeholder;
    a source description that works is converted to the configured size."""

    def run_camera(self, video, what):
        rig = camera_rig.Rig(Video=video)
        try:
            rig.set_up(head=False)
            if what is not None:
                until('the reason in the log', lambda: what in rig.log('camera'))
                image = rig.decoded_snapshot()
            else:
                # The placeholder stands until the camera's first frame.
                until('the camera in the log', lambda: 'The camera delivers frames' in rig.log('camera'))
                until('the camera\'s picture', lambda: frame_mark(rig.decoded_snapshot()) is None)
                image = rig.decoded_snapshot()
            self.assertEqual(image.shape, (180, 320, 3))
            code, streams = probe(rig.rtsp)
            self.assertEqual(code, 0, streams)
            self.assertIsNone(rig.children['camera'].poll())
            return image, rig.log('camera')
        finally:
            self.assertEqual(rig.tear_down(), 0)

    def test_missing_or_failing_camera_shows_the_placeholder(self):
        cases = [('v4l2 device missing', {'Source': 'v4l2', 'Device': '/dev/video-none'},
                  'The camera /dev/video-none fails'),
                 ('source that fails', {'Source': 'pipeline', 'Pipeline': 'filesrc location=/nonexistent ! decodebin'},
                  'The camera fails'),
                 ('description that does not parse', {'Source': 'pipeline', 'Pipeline': 'nosuchelement'},
                  'cannot be used')]
        for name, video, what in cases:
            with self.subTest(name):
                image, log = self.run_camera(video, what)
                mark = frame_mark(image)
                self.assertIsNotNone(mark)
                self.assertEqual(mark['flags'], FLAG_PLACEHOLDER)
                self.assertIn('showing the placeholder', log)

    def test_a_source_description_is_converted_to_the_configured_picture(self):
        image, _ = self.run_camera({'Source': 'pipeline', 'Pipeline': 'videotestsrc is-live=true pattern=smpte'}, None)
        self.assertIsNone(frame_mark(image))  # a real picture: no frame mark
        self.assertGreater(float(image.std()), 30)  # the test pattern's bars, not the grey placeholder


if __name__ == '__main__':
    unittest.main()
