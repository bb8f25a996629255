#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
"""The camera's benchmark: glass-to-glass latency through RTSP and MJPEG (from a change of the head's
position to the first decoded frame that shows it, and from a frame's render to its decoding), the
camera's CPU with no viewer, per stream and per extra viewer, and the frames that viewers miss with
10 RTSP clients at once. It runs the head service on the simulated head, mcpt-camera at 1280x720 and
15 frames a second, and ffmpeg as the viewers (low-delay decoding), all on 127.0.0.1.

  bench/camera_bench.py [--build build] [--write docs/performance.md] [--moves 60]

With --write it puts its tables into the file between the camera benchmark's marks."""
import argparse
import os
import statistics
import subprocess
import sys
import threading
import time

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
sys.path.insert(0, os.path.join(ROOT, 'tests', 'camera'))
WIDTH, HEIGHT, FPS = 1280, 720, 15


class Viewer:
    """ffmpeg decoding one stream (grey frames), each frame's mark kept with the time it was decoded."""

    def __init__(self, rig, url, mjpeg=False):
        import numpy as np
        self.np, self.rig, self.frames = np, rig, []
        source = ['-f', 'mpjpeg', '-i', url] if mjpeg else ['-rtsp_transport', 'tcp', '-i', url]
        self.process = subprocess.Popen(['ffmpeg', '-v', 'error', '-fflags', 'nobuffer', '-flags', 'low_delay',
                                         '-threads', '1', *source, '-f', 'rawvideo', '-pix_fmt', 'gray', '-'],
                                        stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()

    def read(self):
        size = WIDTH * HEIGHT
        while True:
            data = self.process.stdout.read(size)
            if len(data) < size:
                return
            now = self.rig.monotonic_ms24()
            # The mark is in the top rows: only they are decoded.
            top = self.np.frombuffer(data[:WIDTH * 2 * (WIDTH // 64)], self.np.uint8).reshape(-1, WIDTH)
            self.frames.append((time.monotonic(), now, self.rig.frame_mark(top)))

    def close(self):
        self.process.kill()
        self.process.wait()


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))]


def cpu_seconds(pid):
    with open(f'/proc/{pid}/stat') as f:
        fields = f.read().rsplit(')', 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf('SC_CLK_TCK')


def cpu_share(pid, seconds):
    start, t0 = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    return 100 * (cpu_seconds(pid) - start) / (time.monotonic() - t0)


def latency(rig, bus, viewer, moves):
    """(head change -> decoded frame, render -> decoded) in ms, over `moves` pan moves of 1 degree."""
    from gi.repository import GLib
    changes, renders = [], []
    step = 51200 // 360
    time.sleep(2.0)  # the viewer's start-up
    for i in range(moves):
        before = len(viewer.frames)
        shown = viewer.frames[-1][2]['pan'] if viewer.frames and viewer.frames[-1][2] else None
        # MoveBy answers once the move has started: the head's position changes from then on.
        bus.call_sync('io.wrenfall.PanTilt1', '/io/wrenfall/PanTilt1/Pan', 'io.wrenfall.PanTilt1.Axis', 'MoveBy',
                      GLib.Variant('(iu)', (step, 40000)), None, 0, 5000, None)
        started = time.monotonic()
        end = started + 2.0
        while time.monotonic() < end:
            new = [f for f in viewer.frames[before:] if f[2] and f[2]['pan'] != shown]
            if new:
                changes.append(1000 * (new[0][0] - started))
                break
            time.sleep(0.002)
        time.sleep(0.3 + (i % 7) * 0.01)  # the move's end, and a phase that differs from move to move
    renders = [((now - f['time_ms']) & 0xFFFFFF) for _, now, f in viewer.frames if f]
    return changes, renders


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--build', default=os.path.join(ROOT, 'build'))
    parser.add_argument('--write')
    parser.add_argument('--moves', type=int, default=60)
    args = parser.parse_args()
    b = os.path.abspath(args.build)
    os.environ.update(MCPT_SERVICE=f'{b}/service/mcptd', MCPT_CAMERA=f'{b}/camera/mcpt-camera',
                      MCPT_DBUS_DAEMON='/usr/bin/dbus-daemon', MCPT_GDBUS='/usr/bin/gdbus',
                      MCPT_HEAD_CONF=os.path.join(ROOT, 'examples', 'pantilt.conf'))
    import rig as camera_rig
    from gi.repository import Gio
    camera_rig.Rig.monotonic_ms24 = staticmethod(camera_rig.monotonic_ms24)
    camera_rig.Rig.frame_mark = staticmethod(camera_rig.frame_mark)
    rig = camera_rig.Rig(WIDTH, HEIGHT, FPS, Video={'Bitrate': 2048})
    lines = []
    try:
        rig.set_up()
        bus = Gio.DBusConnection.new_for_address_sync(
            rig.address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)
        pid = rig.children['camera'].pid
        mjpeg_url = rig.http.replace('http://', f'http://{camera_rig.USER}:{camera_rig.PASSWORD}@') + '/mjpeg'
        rows = []
        for name, url, mjpeg in (('RTSP (H.264)', rig.rtsp, False), ('MJPEG over HTTP', mjpeg_url, True)):
            viewer = Viewer(rig, url, mjpeg)
            changes, renders = latency(rig, bus, viewer, args.moves)
            viewer.close()
            rows.append(f'| {name} | {len(changes)} | {statistics.median(changes):.0f} | {percentile(changes, 99):.0f} | '
                        f'{statistics.median(renders):.0f} | {percentile(renders, 99):.0f} |')
        lines += ['| Stream | Moves | Head change to decoded frame, median (ms) | p99 (ms) | '
                  'Render to decoded frame, median (ms) | p99 (ms) |', '|---|---|---|---|---|---|', *rows, '']

        cpu = [('no viewer', [], False), ('1 RTSP viewer', [rig.rtsp], False), ('1 MJPEG viewer', [mjpeg_url], True),
               ('1 RTSP + 1 MJPEG viewer', [rig.rtsp, mjpeg_url], None), ('2 RTSP viewers', [rig.rtsp] * 2, False),
               ('10 RTSP viewers', [rig.rtsp] * 10, False), ('10 MJPEG viewers', [mjpeg_url] * 10, True)]
        rows = []
        for name, urls, mjpeg in cpu:
            viewers = [Viewer(rig, u, u == mjpeg_url) for u in urls]
            time.sleep(3.0)
            share = cpu_share(pid, 10.0)
            rows.append(f'| {name} | {share:.1f} |')
            if name == '10 RTSP viewers':
                dropped = []
                for v in viewers:
                    marks = [f[2]['number'] for f in v.frames if f[2]]
                    seen = len(marks)
                    expected = ((marks[-1] - marks[0]) % 65536) + 1 if marks else 0
                    dropped.append((expected - seen, expected))
                drops = ', '.join(f'{d}/{e}' for d, e in dropped)
                missed = sum(d for d, _ in dropped)
                total = sum(e for _, e in dropped)
            for v in viewers:
                v.close()
        lines += ['| Viewers | mcpt-camera CPU (% of one core) |', '|---|---|', *rows, '',
                  f'Frames missed with 10 RTSP viewers at once (13 s each): {missed} of {total} '
                  f'({100 * missed / max(1, total):.2f} %); per viewer (missed/expected): {drops}.']
    finally:
        rig.tear_down()
    text = '\n'.join(lines)
    print(text)
    if args.write:
        begin, end = '<!-- camera benchmark: begin -->', '<!-- camera benchmark: end -->'
        with open(args.write) as f:
            doc = f.read()
        head, rest = doc.split(begin, 1)
        doc = head + begin + '\n' + text + '\n' + end + rest.split(end, 1)[1]
        with open(args.write, 'w') as f:
            f.write(doc)


if __name__ == '__main__':
    main()
