# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
"""A private message bus, the head service on the simulated head (in real time) and mcpt-web on
127.0.0.1, each in a folder of the test's own; the head's state read back through the API."""
import json
import os
import secrets
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'rig'))
from rig_client import HeadRig  # noqa: E402

USER, PASSWORD = 'operator', secrets.token_hex(8)


def env(name):
    value = os.environ.get(name)
    if not value:
        raise RuntimeError(f'{name} is not set (the test runs under CTest)')
    return value


def until(what, done, timeout=20.0, step=0.05):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = done()
        if value:
            return value
        time.sleep(step)
    raise AssertionError(f'timed out waiting for {what}')


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


class Rig:
    def __init__(self, extra_conf='', wrapper=()):
        self.extra_conf = extra_conf  # more groups of the key file
        self.wrapper = list(wrapper)  # a command mcpt-web runs under (prlimit)
        self.dir = tempfile.mkdtemp(prefix='mcpt-web-')
        self.children = {}
        self.port = free_port()
        self.url = f'http://127.0.0.1:{self.port}'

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

    def set_up(self):
        # The bus and the head service: the rig of every front-end's tests.
        self.head_rig = HeadRig(self.dir, ipc_prefix=f'/mcpt-web-{os.getpid()}-')
        self.address = self.head_rig.address
        users = os.path.join(self.dir, 'users')
        with open(os.open(users, os.O_WRONLY | os.O_CREAT, 0o600), 'w') as f:
            f.write(f'{USER}:{PASSWORD}\n')
        self.start_web()
        until('the page', lambda: self.head().get('available') and self.head()['axes'].get('pan'))

    def start_web(self, program=None, page_dir=True, name='web'):
        """mcpt-web (a copy of it at `program`), with the test's page folder or none named."""
        conf = os.path.join(self.dir, f'{name}.conf')
        with open(conf, 'w') as f:
            f.write(f'[Server]\nListen=127.0.0.1:{self.port}\n' + (f'PageDir={env("MCPT_WEB_PAGE")}\n' if page_dir else '')
                    + f'[Security]\nUsersFile={os.path.join(self.dir, "users")}\n{self.extra_conf}')
        self.start(name, [*self.wrapper, program or env('MCPT_WEB'), '--config', conf, '--bus-address', self.address])

    def tear_down(self):
        for name in ('web',):
            child = self.children.get(name)
            if child and child.poll() is None:
                child.terminate()
                try:
                    child.wait(10)
                except subprocess.TimeoutExpired:
                    child.kill()
        if getattr(self, 'head_rig', None):
            self.head_rig.close()
        code = self.children['web'].returncode if 'web' in self.children else 0
        prefix = f'mcpt-web-{os.getpid()}-'
        for name in os.listdir('/dev/shm'):
            if name.startswith(prefix) or name.startswith('sem.' + prefix):
                os.remove(os.path.join('/dev/shm', name))
        if os.environ.get("MCPT_WEB_KEEP") is None:
            shutil.rmtree(self.dir, ignore_errors=True)
        return code

    def opener(self, password=PASSWORD):
        manager = urllib.request.HTTPPasswordMgrWithDefaultRealm()
        manager.add_password(None, self.url, USER, password)
        return urllib.request.build_opener(urllib.request.HTTPDigestAuthHandler(manager))

    def api(self, method, path, body=None):
        """(status, answer) of an API call, logged in."""
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(self.url + path, data=data, method=method,
                                         headers={'Content-Type': 'application/json'} if data else {})
        try:
            with self.opener().open(request, timeout=10) as r:
                return r.status, json.loads(r.read() or b'{}')
        except urllib.error.HTTPError as e:
            text = e.read()
            return e.code, json.loads(text) if text.startswith(b'{') else {}

    def head(self):
        try:
            return self.api('GET', '/api/head')[1]
        except OSError:
            return {}

    def axis(self, name):
        return self.head()['axes'][name]
