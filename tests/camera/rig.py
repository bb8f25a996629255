# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
"""The camera's test rig: a private message bus, the head service on the simulated head (in real
time), mcpt-camera and, where a test needs them, the ONVIF front-end and the control page, each on
127.0.0.1 with a login of the test's own; frames read back through real clients (ffmpeg, OpenCV) and
their frame marks decoded."""
import grp
import os
import shutil
import socket
import subprocess
import tempfile
import time
import urllib.request

import importlib.util

# The control page's rig: its helpers and its login.
_spec = importlib.util.spec_from_file_location('web_rig', os.path.join(os.path.dirname(__file__), '..', 'web', 'rig.py'))
web_rig = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(web_rig)
until, free_port, env, USER, PASSWORD = web_rig.until, web_rig.free_port, web_rig.env, web_rig.USER, web_rig.PASSWORD

try:
    import numpy as np
except ImportError:  # the test skips
    np = None

FLAG_HEAD, FLAG_SIMULATED, FLAG_PLACEHOLDER, FLAG_TARGET = 1, 2, 4, 8
ROTATION = 51200  # microsteps a turn of either axis (examples/pantilt.conf)


def crc8(data):
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = ((crc << 1) ^ 0x07) & 0xFF if crc & 0x80 else (crc << 1) & 0xFF
    return crc


def frame_mark(frame):
    """The frame mark of a decoded frame (BGR or grey, numpy): a dict, or None when it does not read."""
    grey = frame if frame.ndim == 2 else (0.114 * frame[:, :, 0] + 0.587 * frame[:, :, 1] + 0.299 * frame[:, :, 2])
    side = frame.shape[1] // 64
    bits = []
    for bit in range(128):
        x, y = (bit % 64) * side + side // 2, (bit // 64) * side + side // 2
        bits.append(1 if grey[y, x] >= 128 else 0)
    data = bytes(int(''.join(map(str, bits[i:i + 8])), 2) for i in range(0, 128, 8))
    if data[0] != 0xC5 or crc8(data[:15]) != data[15]:
        return None
    return {'flags': data[1], 'number': int.from_bytes(data[2:4], 'big'),
            'pan': int.from_bytes(data[4:8], 'big', signed=True), 'tilt': int.from_bytes(data[8:12], 'big', signed=True),
            'time_ms': int.from_bytes(data[12:15], 'big')}


def monotonic_ms24():
    return int(time.clock_gettime(time.CLOCK_MONOTONIC) * 1000) & 0xFFFFFF


class Rig:
    def __init__(self, width=320, height=180, framerate=15, **camera_keys):
        self.dir = tempfile.mkdtemp(prefix='mcpt-camera-')
        self.children = {}
        self.width, self.height, self.framerate = width, height, framerate
        self.rtsp_port, self.http_port = free_port(), free_port()
        self.rtsp = f'rtsp://{USER}:{PASSWORD}@127.0.0.1:{self.rtsp_port}/stream'
        self.http = f'http://127.0.0.1:{self.http_port}'
        self.camera_keys = camera_keys
        self.users = os.path.join(self.dir, 'users')
        with open(os.open(self.users, os.O_WRONLY | os.O_CREAT, 0o600), 'w') as f:
            f.write(f'{USER}:{PASSWORD}\n')
        self.bus = os.path.join(self.dir, 'bus')
        self.local_socket = os.path.join(self.dir, 'camera.sock')
        self.address = f'unix:path={self.bus}'

    def log(self, name):
        try:
            with open(os.path.join(self.dir, f'{name}.log')) as f:
                return f.read()
        except OSError:
            return ''

    def start(self, name, args, extra=None):
        out = open(os.path.join(self.dir, f'{name}.log'), 'a')
        self.children[name] = subprocess.Popen(args, stdout=out, stderr=out, stdin=subprocess.DEVNULL,
                                               env={**os.environ, **(extra or {})})
        out.close()

    def stop(self, name):
        child = self.children.pop(name, None)
        if child is None:
            return 0
        if child.poll() is None:
            child.terminate()
            try:
                child.wait(10)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()
        return child.returncode

    def start_bus(self):
        with open(os.path.join(self.dir, 'bus.conf'), 'w') as f:
            f.write(f'''<busconfig><listen>unix:path={self.bus}</listen><auth>EXTERNAL</auth>
<policy context="default"><allow user="*"/><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
<allow own="*"/></policy>
</busconfig>\n''')
        self.start('bus', [env('MCPT_DBUS_DAEMON'), f'--config-file={self.dir}/bus.conf', '--nofork', '--nopidfile'])
        until('the bus socket', lambda: os.path.exists(self.bus))

    def start_head(self):
        self.start('mcptd', [env('MCPT_SERVICE'), '--sim', '--address', self.address, '--config', env('MCPT_HEAD_CONF')],
                   {'MCPT_SIM_STATE': os.path.join(self.dir, 'head.state'), 'MCPT_SIM_CLOCK': 'real',
                    'MCPT_SIM_IPC_PREFIX': f'/mcpt-camera-{os.getpid()}-', 'MCPT_CONFIG': ''})
        until('the head service', lambda: self.axis_property('pan', 'RotationSteps') == ROTATION)

    def camera_config(self):
        keys = {'Server': {'RtspListen': f'127.0.0.1:{self.rtsp_port}', 'HttpListen': f'127.0.0.1:{self.http_port}',
                           'LocalSocket': self.local_socket, 'LocalSocketGroup': grp.getgrgid(os.getgid()).gr_name},
                'Video': {'Width': self.width, 'Height': self.height, 'Framerate': self.framerate, 'Bitrate': 800},
                # The head stands at tilt 0 after set-up: there the camera looks level.
                'Simulation': {'Horizon': 0},
                'Security': {'UsersFile': self.users}}
        for group, values in self.camera_keys.items():
            keys.setdefault(group, {}).update(values)
        path = os.path.join(self.dir, 'camera.conf')
        with open(path, 'w') as f:
            for group, values in keys.items():
                f.write(f'[{group}]\n' + ''.join(f'{k}={v}\n' for k, v in values.items()))
        return path

    def start_camera(self):
        self.start('camera', [env('MCPT_CAMERA'), '--config', self.camera_config(), '--bus-address', self.address])
        self.camera_started = time.monotonic()
        until('the camera', lambda: 'Serving rtsp://' in self.log('camera'))

    def start_onvif(self, camera_key_file=True, **camera_keys):
        """The ONVIF front-end, told of this camera by its key file (or not: camera_keys then say it all)."""
        from onvif_client import OnvifClient
        keys = {'Camera': {**({'KeyFile': os.path.join(self.dir, 'camera.conf')} if camera_key_file else {}), **camera_keys},
                'Security': {'UsersFile': self.users}, 'Discovery': {'Enabled': 'false'}}
        path = os.path.join(self.dir, 'onvif.conf')
        with open(path, 'w') as f:
            for group, values in keys.items():
                f.write(f'[{group}]\n' + ''.join(f'{k}={v}\n' for k, v in values.items()))
        log = os.path.join(self.dir, 'onvifd.log')
        if os.path.exists(log):
            os.remove(log)
        self.start('onvifd', [env('MCPT_ONVIFD'), '--config', path, '--listen', '127.0.0.1:0', '--bus-address',
                              self.address, '--state-dir', os.path.join(self.dir, 'onvif-state')])
        import re
        port = until('the ONVIF front-end', lambda: re.search(r'Listening on 127\.0\.0\.1:(\d+)', self.log('onvifd')))
        self.onvif = OnvifClient(f'http://127.0.0.1:{port.group(1)}', USER, PASSWORD)
        return self.onvif

    def start_web(self):
        """The control page, with the camera's picture from the camera's socket file (LocalSocket)."""
        self.web_port = free_port()
        path = os.path.join(self.dir, 'web.conf')
        with open(path, 'w') as f:
            f.write(f'[Server]\nListen=127.0.0.1:{self.web_port}\nPageDir={env("MCPT_WEB_PAGE")}\n'
                    f'[Security]\nUsersFile={self.users}\n[Camera]\nLocalSocket={self.local_socket}\n')
        self.start('web', [env('MCPT_WEB'), '--config', path, '--bus-address', self.address])
        until('the page', lambda: 'Listening on' in self.log('web'))
        return f'http://127.0.0.1:{self.web_port}'

    def set_up(self, head=True):
        self.start_bus()
        if head:
            self.start_head()
        self.start_camera()

    def tear_down(self):
        codes = {name: self.stop(name) for name in ('web', 'onvifd', 'camera', 'mcptd', 'bus')}
        prefix = f'mcpt-camera-{os.getpid()}-'
        for name in os.listdir('/dev/shm'):
            if name.startswith(prefix) or name.startswith('sem.' + prefix):
                os.remove(os.path.join('/dev/shm', name))
        if os.environ.get('MCPT_CAMERA_KEEP') is None:
            shutil.rmtree(self.dir, ignore_errors=True)
        return codes.get('camera', 0)

    # --- the head, through the bus -------------------------------------------------------------

    def gdbus(self, *args):
        return subprocess.run([env('MCPT_GDBUS'), 'call', '--address', self.address, '--dest', 'io.wrenfall.PanTilt1',
                               *args], capture_output=True, text=True, timeout=10)

    def axis_property(self, axis, name):
        r = self.gdbus('--object-path', f'/io/wrenfall/PanTilt1/{axis.capitalize()}', '--method',
                       'org.freedesktop.DBus.Properties.Get', 'io.wrenfall.PanTilt1.Axis', name)
        if r.returncode != 0:
            return None
        text = r.stdout.strip().strip('(),<>').split()[-1].rstrip('>,')
        return int(text) if text.lstrip('-').isdigit() else text

    def move_pan(self, steps, speed=40000):
        r = self.gdbus('--object-path', '/io/wrenfall/PanTilt1/Pan', '--method', 'io.wrenfall.PanTilt1.Axis.MoveBy',
                       str(steps), str(speed))
        assert r.returncode == 0, r.stderr
        until('the pan move to end', lambda: self.axis_property('pan', 'Moving') == 'false', 30)

    # --- the picture ---------------------------------------------------------------------------

    def opener(self):
        manager = urllib.request.HTTPPasswordMgrWithDefaultRealm()
        manager.add_password(None, self.http, USER, PASSWORD)
        return urllib.request.build_opener(urllib.request.HTTPDigestAuthHandler(manager))

    def snapshot(self):
        with self.opener().open(self.http + '/snapshot.jpg', timeout=10) as r:
            return r.headers.get('Content-Type'), r.read()

    def decoded_snapshot(self):
        import cv2
        _, jpeg = self.snapshot()
        return cv2.imdecode(np.frombuffer(jpeg, np.uint8), cv2.IMREAD_COLOR)

    def rtsp_frames(self, count, timeout=20):
        """`count` frames of the RTSP stream, decoded by ffmpeg (BGR, numpy)."""
        size = self.width * self.height * 3
        r = subprocess.run(['ffmpeg', '-v', 'error', '-rtsp_transport', 'tcp', '-i', self.rtsp, '-frames:v', str(count),
                            '-f', 'rawvideo', '-pix_fmt', 'bgr24', '-'], capture_output=True, timeout=timeout)
        assert r.returncode == 0, r.stderr.decode()
        data = r.stdout
        return [np.frombuffer(data[i:i + size], np.uint8).reshape(self.height, self.width, 3)
                for i in range(0, len(data) - size + 1, size)]


class RtspReader:
    """ffmpeg reading the RTSP stream all along, each decoded frame's mark kept with the time it came."""

    def __init__(self, rig):
        import threading
        self.rig, self.marks, self.frames = rig, [], 0
        self.process = subprocess.Popen(['ffmpeg', '-v', 'error', '-rtsp_transport', 'tcp', '-i', rig.rtsp, '-f',
                                         'rawvideo', '-pix_fmt', 'gray', '-'], stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL)
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()

    def read(self):
        size = self.rig.width * self.rig.height
        while True:
            data = self.process.stdout.read(size)
            if len(data) < size:
                return
            self.frames += 1
            grey = np.frombuffer(data, np.uint8).reshape(self.rig.height, self.rig.width)
            self.marks.append((time.monotonic(), frame_mark(grey)))

    def wait_for(self, what, check, timeout=20):
        """Waits for a frame (after now) whose mark passes `check`."""
        start = len(self.marks)
        return until(what, lambda: any(m is not None and check(m) for _, m in self.marks[start:]), timeout)

    def close(self):
        self.process.terminate()
        self.process.wait(10)
        self.thread.join(10)
