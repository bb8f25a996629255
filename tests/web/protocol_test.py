# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
"""The page's protocol with a WebSocket and HTTP client of the test's own against mcpt-web on
127.0.0.1 and the head service on the simulated head: every malformed message is refused without
harm, a stop is taken in any form, a go-to moves both axes or neither."""
import base64
import hashlib
import json
import os
import re
import secrets
import shutil
import socket
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import rig  # noqa: E402


def digest_header(challenge, method, uri):
    """The Authorization header answering a Digest challenge (MD5, qop auth when offered)."""
    fields = dict(re.findall(r'(\w+)="?([^",]*)"?', challenge))
    ha1 = hashlib.md5(f'{rig.USER}:{fields["realm"]}:{rig.PASSWORD}'.encode()).hexdigest()
    ha2 = hashlib.md5(f'{method}:{uri}'.encode()).hexdigest()
    cnonce, nc = secrets.token_hex(8), '00000001'
    if 'qop' in fields:
        response = hashlib.md5(f'{ha1}:{fields["nonce"]}:{nc}:{cnonce}:auth:{ha2}'.encode()).hexdigest()
        return (f'Digest username="{rig.USER}", realm="{fields["realm"]}", nonce="{fields["nonce"]}", uri="{uri}", '
                f'response="{response}", qop=auth, nc={nc}, cnonce="{cnonce}", algorithm=MD5')
    response = hashlib.md5(f'{ha1}:{fields["nonce"]}:{ha2}'.encode()).hexdigest()
    return f'Digest username="{rig.USER}", realm="{fields["realm"]}", nonce="{fields["nonce"]}", uri="{uri}", response="{response}"'


class Raw:
    """One HTTP/1.1 connection of raw bytes."""

    def __init__(self, port):
        self.sock = socket.create_connection(('127.0.0.1', port), timeout=10)
        self.buffer = b''

    def send(self, data):
        self.sock.sendall(data)

    def read_exactly(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError('closed')
            self.buffer += chunk
        data, self.buffer = self.buffer[:n], self.buffer[n:]
        return data

    def response(self):
        """(status, headers, body) of one response."""
        while b'\r\n\r\n' not in self.buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError('closed')
            self.buffer += chunk
        head, self.buffer = self.buffer.split(b'\r\n\r\n', 1)
        lines = head.decode('latin-1').split('\r\n')
        headers = {k.strip().lower(): v.strip() for k, v in (line.split(':', 1) for line in lines[1:])}
        length = int(headers.get('content-length', '0'))
        return int(lines[0].split()[1]), headers, self.read_exactly(length) if length else b''

    def close(self):
        self.sock.close()


def request(port, method, path, headers='', body=b''):
    """(status, body) of a logged-in request sent as given: headers are raw lines, the body as is."""
    base = f'{method} {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n{headers}'
    c = Raw(port)
    try:
        c.send(f'{base}\r\n'.encode() + body)
        status, h, _ = c.response()
        if status != 401:
            return status, b''
    finally:
        c.close()
    c = Raw(port)
    try:
        c.send(f'{base}Authorization: {digest_header(h["www-authenticate"], method, path)}\r\n\r\n'.encode() + body)
        status, _, answer = c.response()
        return status, answer
    finally:
        c.close()


class WebSocket:
    def __init__(self, port):
        key = base64.b64encode(secrets.token_bytes(16)).decode()
        upgrade = (f'GET /ws HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nOrigin: http://127.0.0.1:{port}\r\n'
                   f'Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n')
        c = Raw(port)
        c.send(f'{upgrade}\r\n'.encode())
        status, h, _ = c.response()
        assert status == 401, status
        c.close()
        self.c = Raw(port)
        self.c.send(f'{upgrade}Authorization: {digest_header(h["www-authenticate"], "GET", "/ws")}\r\n\r\n'.encode())
        status, _, _ = self.c.response()
        assert status == 101, status

    def send(self, text):
        data = text.encode()
        mask = secrets.token_bytes(4)
        header = bytes([0x81]) + (bytes([0x80 | len(data)]) if len(data) < 126 else bytes([0x80 | 126]) + struct.pack('>H', len(data)))
        self.c.send(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def receive(self, kind=None):
        """The next text message (of that type when given), as JSON."""
        while True:
            first, second = self.c.read_exactly(2)
            n = second & 0x7F
            if n == 126:
                n = struct.unpack('>H', self.c.read_exactly(2))[0]
            elif n == 127:
                n = struct.unpack('>Q', self.c.read_exactly(8))[0]
            payload = self.c.read_exactly(n)
            if first & 0x0F == 0x1:
                message = json.loads(payload)
                if kind is None or message.get('type') == kind:
                    return message

    def close(self):
        self.c.close()


class ProtocolTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.rig = rig.Rig()
        cls.rig.set_up()

    @classmethod
    def tearDownClass(cls):
        code = cls.rig.tear_down()
        if code != 0:
            raise AssertionError(f'mcpt-web exited with {code}:\n{cls.rig.log("web")}')

    def alive(self):
        self.assertIsNone(self.rig.children['web'].poll(), self.rig.log('web'))
        self.assertEqual(self.rig.api('GET', '/api/head')[0], 200)

    def test_malformed_messages_are_refused_and_nothing_moves(self):
        ws = WebSocket(self.rig.port)
        try:
            for text in ['{"type": 1}', '{"type": true}', '{"type": 2.5}', '{"type": null}', '[]', '"drive"', 'nonsense',
                         '{"type": "drive", "pan": 1e19, "tilt": 0}', '{"type": "drive", "pan": -1e19, "tilt": 0}',
                         '{"type": "drive", "pan": 9.3e18, "tilt": 0}', '{"type": "drive", "pan": true, "tilt": 0}',
                         '{"type": "drive", "pan": 2000.7, "tilt": 0}', '{"type": "drive", "pan": 0, "tilt": 99999999999999999999}',
                         '{"type": "drive", "pan": 10, "tilt": 0, "pan": -10}']:
                ws.send(text)
                answer = ws.receive('refusal')['answer']
                self.assertEqual(answer['error'], 'org.freedesktop.DBus.Error.InvalidArgs', text)
                self.assertTrue(answer['message'], text)
            self.alive()
            for name in ('pan', 'tilt'):
                self.assertFalse(self.rig.axis(name)['moving'], name)
        finally:
            ws.close()

    def test_a_stop_is_taken_in_any_form(self):
        port = self.rig.port
        cases = [
            ('no body at all', ''),
            ('an empty body', 'Content-Length: 0\r\n'),
            ('a body of another type', 'Content-Type: text/plain\r\nContent-Length: 4\r\n'),
            ('a body that is not JSON', 'Content-Type: application/json\r\nContent-Length: 4\r\n'),
            ('a chunked body', 'Transfer-Encoding: chunked\r\n'),
        ]
        for name, headers in cases:
            body = b'4\r\nstop\r\n0\r\n\r\n' if 'chunked' in headers else b'stop' if 'Length: 4' in headers else b''
            for path in ('/api/stop', '/api/axes/pan/stop'):
                status, answer = request(port, 'POST', path, headers, body)
                self.assertEqual(status, 200, f'{path}, {name}: {answer}')
        self.alive()

    @unittest.skipUnless(shutil.which('curl'), 'curl is missing')
    def test_curl_stops_without_a_body(self):
        # As a user types it: no body, no content type.
        out = subprocess.run(['curl', '-sS', '--digest', '-u', f'{rig.USER}:{rig.PASSWORD}', '-X', 'POST', '-o', '/dev/null',
                              '-w', '%{http_code}', f'{self.rig.url}/api/stop'], capture_output=True, text=True, timeout=30)
        self.assertEqual(out.stdout, '200', out.stderr)

    def test_go_to_moves_both_axes_or_neither(self):
        status, answer = self.rig.api('POST', '/api/goto', {'pan': 300, 'tilt': 250, 'speed': 1000})
        self.assertEqual(status, 400, answer)
        self.assertEqual(answer['message'], "'tilt' 250\u00b0 is outside the travel 0\u00b0..180\u00b0")
        for body in ({'pan': 300, 'speed': 1000}, {'pan': True, 'tilt': 10, 'speed': 1000},
                     {'pan': 10, 'tilt': 10, 'speed': 1000.5}):
            self.assertEqual(self.rig.api('POST', '/api/goto', body)[0], 400, body)
        for name in ('pan', 'tilt'):
            self.assertFalse(self.rig.axis(name)['moving'], name)


if __name__ == '__main__':
    unittest.main()
