# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
"""The page's HTTP server on a LAN that cannot be trusted: half-closed and idle connections
beyond the limit, the deadline for a request, memory per connection, a low descriptor limit. A
logged-in stop must get through during each."""
import os
import re
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rig  # noqa: E402

LIMITS = '[Limits]\nConnections=64\nRequestSeconds=2\n'
# In the sanitizer build freed memory is held back (quarantined) to catch its use: not here, where
# what stays behind is measured.
os.environ['ASAN_OPTIONS'] = ':'.join(filter(None, [os.environ.get('ASAN_OPTIONS'), 'quarantine_size_mb=0',
                                                     'thread_local_quarantine_size_kb=0']))


def descriptors(r):
    return len(os.listdir(f'/proc/{r.children["web"].pid}/fd'))


def rss_kib(r):
    with open(f'/proc/{r.children["web"].pid}/status') as f:
        return int(re.search(r'VmRSS:\s+(\d+)', f.read()).group(1))


def assert_stop_goes_through(test, r, during):
    started = time.monotonic()
    status, answer = r.api('POST', '/api/stop')
    test.assertEqual(status, 200, f'stop during {during}: {answer}')
    test.assertLess(time.monotonic() - started, 2.0, f'stop during {during}')


class ServerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.rig = rig.Rig(extra_conf=LIMITS)
        cls.rig.set_up()

    @classmethod
    def tearDownClass(cls):
        code = cls.rig.tear_down()
        assert code == 0, f'mcpt-web exited with {code}'

    def test_half_closed_and_idle_connections_hold_no_place_and_are_closed(self):
        base = descriptors(self.rig)
        held = []
        try:
            for _ in range(300):  # connect, send, half-close: as a scanner does
                s = socket.create_connection(('127.0.0.1', self.rig.port))
                s.sendall(b'GET / HTTP/1.1\r\nHost: x\r\n\r\n')
                s.shutdown(socket.SHUT_WR)
                held.append(s)
            for _ in range(200):
                held.append(socket.create_connection(('127.0.0.1', self.rig.port)))
            trickler = socket.create_connection(('127.0.0.1', self.rig.port))
            trickler.sendall(b'GET / HTTP/1.1\r\n')
            held.append(trickler)
            assert_stop_goes_through(self, self.rig, '500 half-closed and idle connections')
            self.assertLess(descriptors(self.rig), base + 64 + 8)
            # However slowly it trickles, the request is cut off at the deadline.
            started = time.monotonic()
            trickler.settimeout(0.2)
            closed = False
            while not closed and time.monotonic() - started < 6:
                try:
                    trickler.sendall(b'X')
                    closed = trickler.recv(4096) == b''
                except socket.timeout:
                    pass
                except OSError:
                    closed = True
            self.assertTrue(closed, 'the trickler was not cut off')
            self.assertLess(time.monotonic() - started, 4.5)
        finally:
            for s in held:
                s.close()
        rig.until('the descriptors closed', lambda: descriptors(self.rig) <= base + 2, timeout=5)

    def test_memory_stays_flat_over_thousands_of_connections(self):
        def connections(n):
            for _ in range(n):
                with socket.create_connection(('127.0.0.1', self.rig.port)) as s:
                    s.sendall(b'GET /api/head HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n')
                    while s.recv(65536):
                        pass
        connections(1000)
        before = rss_kib(self.rig)
        n = 6000
        connections(n)
        per_connection = (rss_kib(self.rig) - before) * 1024 / n
        # Measured: 0 bytes with the front-end's own accept; libsoup's listener kept about 340.
        self.assertLess(per_connection, 100, f'{per_connection:.0f} bytes kept per connection')

    def test_below_a_low_descriptor_limit(self):
        low = rig.Rig(extra_conf='[Limits]\nConnections=1000\nRequestSeconds=2\n',
                      wrapper=('prlimit', '--nofile=64:64', '--'))
        low.set_up()
        try:
            self.assertIn('At most 32 HTTP connections instead of 1000: the descriptor limit is 64', low.log('web'))
            held = [socket.create_connection(('127.0.0.1', low.port)) for _ in range(200)]
            try:
                assert_stop_goes_through(self, low, '200 connections past the descriptor limit')
            finally:
                for s in held:
                    s.close()
            self.assertIsNone(low.children['web'].poll(), low.log('web'))
            self.assertNotIn('HTTP server stops', low.log('web'))
        finally:
            self.assertEqual(low.tear_down(), 0)


if __name__ == '__main__':
    unittest.main()
