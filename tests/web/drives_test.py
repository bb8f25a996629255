# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
"""The page's drives with a WebSocket and HTTP client of the test's own against mcpt-web on
127.0.0.1 and the head service on the simulated head: a stop latches a held drive until it is let
go, the dead-man is held only by the driver's own heartbeats, a flood of drives keeps one call per
axis in flight with STOP ahead, every drive (the tilt's too) ends when mcpt-web leaves the bus, and
the page is found next to the program."""
import os
import shutil
import signal
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import rig  # noqa: E402
from protocol_test import WebSocket, request  # noqa: E402
from server_test import rss_kib  # noqa: E402  (it also turns the sanitizer's quarantine off)


class DrivesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.rig = rig.Rig()
        cls.rig.set_up()

    @classmethod
    def tearDownClass(cls):
        code = cls.rig.tear_down()
        if code not in (0, -signal.SIGKILL):
            raise AssertionError(f'mcpt-web exited with {code}:\n{cls.rig.log("web")}')

    def setUp(self):
        self.sockets = []

    def tearDown(self):
        for ws in self.sockets:
            ws.close()
        self.rig.api('POST', '/api/stop')
        for name in ('pan', 'tilt'):
            self.standing(name)

    def socket(self):
        ws = WebSocket(self.rig.port)
        self.sockets.append(ws)
        return ws

    def moving(self, name):
        return rig.until(f'{name} to move', lambda: self.rig.axis(name)['moving'], 5)

    def standing(self, name, timeout=5):
        return rig.until(f'{name} standing', lambda: not self.rig.axis(name)['moving'], timeout)

    def drive(self, ws, pan, tilt=0):
        ws.send(f'{{"type": "drive", "pan": {pan}, "tilt": {tilt}}}')

    def hold(self, ws, seconds, pan=3000, tilt=0):
        """Drives as the page does, every 100 ms."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            self.drive(ws, pan, tilt)
            time.sleep(0.1)

    def test_every_stop_latches_a_held_drive_until_it_is_let_go(self):
        stops = {
            "the API's STOP": lambda other: self.rig.api('POST', '/api/stop'),
            "an axis's stop": lambda other: self.rig.api('POST', '/api/axes/pan/stop'),
            "another operator's STOP": lambda other: request(self.rig.port, 'POST', '/api/stop'),
        }
        for name, stop in stops.items():
            with self.subTest(name):
                ws, other = self.socket(), self.socket()
                self.drive(ws, 3000)
                self.moving('pan')
                stop(other)
                self.assertIn("STOP" if 'STOP' in name else 'stop', other.receive('stopped')['by'])
                # Held on: every drive is refused, and the head stands.
                self.hold(ws, 0.5)
                self.assertEqual(ws.receive('refusal')['answer']['error'], 'Latched')
                self.standing('pan')
                self.hold(ws, 0.3)
                self.assertFalse(self.rig.axis('pan')['moving'])
                # Let go and grab again: it drives.
                self.drive(ws, 0)
                self.drive(ws, 3000)
                self.moving('pan')
                self.drive(ws, 0)
                self.standing('pan')

    def test_the_dead_man_trips_for_good_and_only_the_driver_holds_it(self):
        ws, other = self.socket(), self.socket()
        self.drive(ws, 3000)
        self.moving('pan')
        # The driver falls silent while another page beats and another client beats over the API:
        # neither holds the drive.
        end = time.monotonic() + 1.0
        while time.monotonic() < end:
            other.send('{"type": "heartbeat"}')
            self.rig.api('POST', '/api/heartbeat')
            time.sleep(0.1)
        self.standing('pan', 1)
        self.assertIn('dead-man', other.receive('stopped')['by'])
        # The page comes back and drives on: nothing moves until it lets go and grabs again.
        self.hold(ws, 0.4)
        self.assertFalse(self.rig.axis('pan')['moving'])
        self.drive(ws, 0)
        self.drive(ws, 3000)
        self.moving('pan')

    def test_a_flood_of_drives_keeps_stop_ahead(self):
        ws = self.socket()
        flooding = True

        def flood():
            n = 0
            try:
                while flooding:
                    self.drive(ws, 3000 if n % 2 else -3000)
                    n += 1
            except OSError:
                pass  # closed by the server

        before = rss_kib(self.rig)
        t = threading.Thread(target=flood)
        t.start()
        try:
            time.sleep(2)
            # Nothing queues up behind the flood: a drive replaces the one waiting, and a socket
            # that floods is closed (a flood once took the program past a gigabyte in seconds).
            self.assertLess(rss_kib(self.rig) - before, 16 * 1024)
            asked = time.monotonic()
            self.assertEqual(self.rig.api('POST', '/api/stop')[0], 200)
            self.assertLess(time.monotonic() - asked, 3)
            self.standing('pan', 3)
        finally:
            flooding = False
            t.join()
        self.assertIsNone(self.rig.children['web'].poll())
        self.assertIn('its WebSocket is closed', self.rig.log('web'))
        # A page of the usual pace drives at once: no backlog before it.
        ws = self.socket()
        self.drive(ws, 3000)
        self.moving('pan')
        self.drive(ws, 0)
        self.standing('pan', 2)

    def test_zz_every_drive_ends_when_the_front_end_leaves_the_bus(self):
        status, _ = self.rig.api('POST', '/api/home')
        self.assertEqual(status, 200)
        rig.until('homed', lambda: not self.rig.head()['homing'] and self.rig.axis('tilt')['homed'], 60)
        self.assertEqual(self.rig.api('POST', '/api/goto', {'pan': 0, 'tilt': 10, 'speed': 20000})[0], 200)
        rig.until('at 10 degrees', lambda: not self.rig.axis('tilt')['moving'], 10)
        ws = self.socket()
        self.drive(ws, 0, 2000)
        self.moving('tilt')
        before = self.rig.axis('tilt')['position']
        self.rig.children['web'].kill()
        self.rig.children['web'].wait()
        self.sockets.remove(ws)
        # The head service's state read on the bus: the rig's own client is gone with mcpt-web.
        self.rig.start_web()
        rig.until('the page again', lambda: self.rig.head().get('available'))
        self.standing('tilt', 3)
        position = self.rig.axis('tilt')['position']
        self.assertLess(position - before, 2000 * 3, 'the tilt ran on after mcpt-web died')
        self.assertLess(position, self.rig.axis('tilt')['max_position'])

    def test_the_page_is_found_next_to_the_program(self):
        folder = os.path.join(self.rig.dir, 'prefix')
        os.makedirs(os.path.join(folder, 'bin'), exist_ok=True)
        program = os.path.join(folder, 'bin', 'mcpt-web')
        shutil.copy(os.environ['MCPT_WEB'], program)
        port = self.rig.port
        try:
            # A copy without a page beside it refuses to start and says where it looked.
            self.rig.port = rig.free_port()
            self.rig.start_web(program, page_dir=False, name='bare')
            self.assertEqual(self.rig.children['bare'].wait(20), 1)
            self.assertIn(os.path.join(folder, 'share', 'mcpt', 'web'), self.rig.log('bare'))
            # Installed under a prefix of its own; and the build tree's program with its copy.
            shutil.copytree(os.environ['MCPT_WEB_PAGE'], os.path.join(folder, 'share', 'mcpt', 'web'))
            for name, binary in (('prefix', program), ('tree', None)):
                self.rig.port = rig.free_port()
                self.rig.url = f'http://127.0.0.1:{self.rig.port}'
                self.rig.start_web(binary, page_dir=False, name=name)
                try:
                    status = rig.until('the page', lambda: self.page_status(), 20)
                    self.assertEqual(status, 200, name)
                finally:
                    self.rig.children[name].terminate()
                    self.rig.children[name].wait(10)
        finally:
            self.rig.port = port
            self.rig.url = f'http://127.0.0.1:{port}'

    def page_status(self):
        try:
            return request(self.rig.port, 'GET', '/')[0]
        except OSError:
            return None


if __name__ == '__main__':
    unittest.main()
