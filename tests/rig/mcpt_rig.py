#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
"""The test rig of every front-end: a private message bus and the head service (`mcptd --sim`) on
a simulated head of its own, in a folder of the caller's. It prints what the tests need, one
`NAME=VALUE` a line, then `ready`:

    bus=unix:path=DIR/bus      the bus address (for --bus-address)
    state=DIR/head.state       the simulated head's state file (MCPT_SIM_STATE)
    service=PID                the service's process

and then takes commands on stdin, one a line, each answered on stdout:

    stop      SIGTERM to the service, answered `stopped STATUS` (its exit status)
    kill      SIGKILL to the service, answered `stopped -9` once the bus has seen it go
    start     the service again on the same bus and head, answered `service=PID` and `ready`

At the end of stdin (or on SIGTERM) the service and the bus are ended and the rig exits 0.

    mcpt_rig.py --dir DIR --service MCPTD --dbus-daemon DBUS_DAEMON --gdbus GDBUS --config HEAD_CONF
                [--clock real|virtual] [--ipc-prefix PREFIX]

The bus lets anyone connect, call and own names: it is the test's own.
"""
import argparse
import os
import signal
import subprocess
import sys
import time

NAME = 'io.wrenfall.PanTilt1'


def until(what, done, timeout=30.0, step=0.02):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if done():
            return
        time.sleep(step)
    raise SystemExit(f'mcpt_rig: timed out waiting for {what}')


class Rig:
    def __init__(self, args):
        self.args = args
        self.dir = args.dir
        self.socket = os.path.join(self.dir, 'bus')
        self.address = f'unix:path={self.socket}'
        self.state = os.path.join(self.dir, 'head.state')
        self.bus = None
        self.service = None

    def log(self, name):
        return open(os.path.join(self.dir, f'{name}.log'), 'a')

    def start_bus(self):
        conf = os.path.join(self.dir, 'bus.conf')
        with open(conf, 'w') as f:
            f.write(f'''<busconfig><listen>{self.address}</listen><auth>EXTERNAL</auth>
<policy context="default"><allow user="*"/><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
<allow own="*"/></policy>
</busconfig>\n''')
        env = {**os.environ, 'LD_PRELOAD': ''}
        with self.log('bus') as out:
            self.bus = subprocess.Popen([self.args.dbus_daemon, f'--config-file={conf}', '--nofork', '--nopidfile'],
                                        stdout=out, stderr=out, stdin=subprocess.DEVNULL, env=env)
        until('the bus socket', lambda: os.path.exists(self.socket))

    def owned(self):
        r = subprocess.run([self.args.gdbus, 'call', '--address', self.address, '--dest', 'org.freedesktop.DBus',
                            '--object-path', '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.NameHasOwner',
                            NAME], capture_output=True, text=True)
        return r.returncode == 0 and 'true' in r.stdout

    def start_service(self):
        env = {**os.environ, 'MCPT_SIM_STATE': self.state, 'MCPT_SIM_CLOCK': self.args.clock, 'MCPT_CONFIG': ''}
        if self.args.ipc_prefix:
            env['MCPT_SIM_IPC_PREFIX'] = self.args.ipc_prefix
        with self.log('mcptd') as out:
            self.service = subprocess.Popen([self.args.service, '--sim', '--address', self.address, '--config',
                                             self.args.config], stdout=out, stderr=out, stdin=subprocess.DEVNULL,
                                            env=env)
        until('the head service on the bus', lambda: self.owned() or self.service.poll() is not None)
        if self.service.poll() is not None:
            raise SystemExit(f'mcpt_rig: the service exited with {self.service.returncode}')
        say(f'service={self.service.pid}')

    def stop_service(self, sig):
        if self.service is None:
            return None
        if self.service.poll() is None:
            self.service.send_signal(sig)
        try:
            status = self.service.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.service.kill()
            status = self.service.wait()
        until('the bus to see the service go', lambda: not self.owned())
        self.service = None
        return status

    def end(self):
        self.stop_service(signal.SIGTERM)
        if self.bus is not None and self.bus.poll() is None:
            self.bus.terminate()
            self.bus.wait()


def say(line):
    sys.stdout.write(line + '\n')
    sys.stdout.flush()


def main():
    p = argparse.ArgumentParser(description='a private bus and mcptd --sim on a head of its own')
    p.add_argument('--dir', required=True)
    p.add_argument('--service', required=True)
    p.add_argument('--dbus-daemon', required=True)
    p.add_argument('--gdbus', required=True)
    p.add_argument('--config', required=True)
    p.add_argument('--clock', default='real', choices=['real', 'virtual'])
    p.add_argument('--ipc-prefix', default='')
    args = p.parse_args()
    rig = Rig(args)
    signal.signal(signal.SIGTERM, lambda *_: (rig.end(), sys.exit(0)))
    try:
        rig.start_bus()
        say(f'bus={rig.address}')
        say(f'state={rig.state}')
        rig.start_service()
        say('ready')
        for line in sys.stdin:
            command = line.strip()
            if command == 'stop':
                say(f'stopped {rig.stop_service(signal.SIGTERM)}')
            elif command == 'kill':
                say(f'stopped {rig.stop_service(signal.SIGKILL)}')
            elif command == 'start':
                rig.start_service()
                say('ready')
            else:
                say(f'unknown command: {command}')
    finally:
        rig.end()


if __name__ == '__main__':
    main()
