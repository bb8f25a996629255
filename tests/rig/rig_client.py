# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
"""The rig (mcpt_rig.py) from a Python test: started in a folder of the test's, its addresses read,
the service stopped and started again by command. The programs come from the environment CTest
sets: MCPT_RIG, MCPT_SERVICE, MCPT_DBUS_DAEMON, MCPT_GDBUS, MCPT_HEAD_CONF."""
import os
import subprocess
import sys


def env(name):
    value = os.environ.get(name)
    if not value:
        raise RuntimeError(f'{name} is not set (the test runs under CTest)')
    return value


class HeadRig:
    def __init__(self, folder, clock='real', ipc_prefix=''):
        self.process = subprocess.Popen(
            [sys.executable, env('MCPT_RIG'), '--dir', folder, '--service', env('MCPT_SERVICE'),
             '--dbus-daemon', env('MCPT_DBUS_DAEMON'), '--gdbus', env('MCPT_GDBUS'), '--config',
             env('MCPT_HEAD_CONF'), '--clock', clock, '--ipc-prefix', ipc_prefix],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.values = self._until_ready()
        self.address, self.state = self.values['bus'], self.values['state']

    def _until_ready(self):
        values = {}
        for line in self.process.stdout:
            line = line.strip()
            if line == 'ready':
                return values
            name, _, value = line.partition('=')
            values[name] = value
        raise RuntimeError(f'the rig ended before it was ready (exit {self.process.wait()})')

    def _command(self, command):
        self.process.stdin.write(command + '\n')
        self.process.stdin.flush()
        return self.process.stdout.readline().strip()

    def stop_service(self):
        """SIGTERM to the service; its exit status."""
        return int(self._command('stop').split()[1])

    def start_service(self):
        self._command('start')
        self.values.update(self._until_ready())

    def close(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            self.process.wait(30)
