# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
"""mcpt.ServiceHead drives the head through the head service as mcpt.Head drives it directly.

Each test starts the front-ends' rig (tests/rig): a private bus and the head service on a
simulated head of its own, on its virtual clock.
"""

import glob
import itertools
import os
import re
import subprocess
import sys
import time

import pytest

import mcpt
from conftest import IPC_PREFIX, SOURCE_DIR
from mcpt.service import AXIS, AXIS_PATHS

if not os.environ.get("MCPT_RIG"):
    pytest.skip("the head service or the rig's bus programs are not there", allow_module_level=True)
pytest.importorskip("gi", reason="python3-gi is not installed")
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "rig"))
from rig_client import HeadRig  # noqa: E402

PAN, TILT = 0, 1
_rigs = itertools.count()


class Service:
    """The rig's service on its head."""

    def __init__(self, rig, folder):
        self.rig = rig
        self.address = rig.address
        self.state = rig.state
        self.log_path = str(folder / "mcptd.log")

    def log(self):
        with open(self.log_path) as f:
            return f.read()

    def head(self):
        """A ServiceHead on this service, once it has set the head up (it takes its name first)."""
        deadline = time.monotonic() + 30
        while True:
            assert time.monotonic() < deadline, self.log()
            head = mcpt.ServiceHead(self.address)
            try:
                if all(head._property(AXIS_PATHS[axis], AXIS, "SetUp") for axis in (PAN, TILT)):
                    return head
            except mcpt.McptError:
                pass  # the objects are not there yet
            head.close()
            time.sleep(0.05)

    def sim(self, *args):
        done = subprocess.run([os.environ["MCPT_TEST_SIM_TOOL"], "--state", self.state, *args],
                              capture_output=True, text=True, env=dict(os.environ, LD_PRELOAD=""))
        assert done.returncode == 0, done.stderr


@pytest.fixture
def service(tmp_path, monkeypatch):
    # The rig and its service run without this interpreter's shim: `mcptd --sim` brings its own.
    prefix = f"{IPC_PREFIX}svc{next(_rigs)}_"
    with monkeypatch.context() as m:
        m.setenv("LD_PRELOAD", "")
        rig = HeadRig(str(tmp_path), clock="virtual", ipc_prefix=prefix)
    try:
        yield Service(rig, tmp_path)
    finally:
        rig.close()
        # The library's records outlive the service (as on a real head): this head's go with it.
        for path in glob.glob(f"/dev/shm/{prefix}*") + glob.glob(f"/dev/shm/sem.{prefix}*"):
            os.unlink(path)


def test_the_same_calls_as_a_direct_head(service):
    with service.head() as head:
        assert isinstance(head.pan, mcpt.ServiceAxis) and head.axes == (head.pan, head.tilt)
        head.home()
        assert head.tilt.position == 12800 and head.pan.status == mcpt.AxisStatus(ok=True, moving=False)
        head.pan.move_to(12800, speed=20000, direction="positive")
        assert head.pan.wait(timeout=30).ok and head.pan.position == 12800
        head.tilt.move_by(-3200, 10000)
        followed = list(head.tilt.follow(timeout=30))
        assert followed[-1] == (9600, mcpt.AxisStatus(ok=True, moving=False))
        assert head.tilt.read_register("XACTUAL") == 9600
        assert head.pan.read_register("GCONF") == head.tilt.read_register(0x00)  # the manager's register
        head.pan.write_register("XTARGET", 12800)
        assert head.pan.power_modes == mcpt.PowerMode.DEFAULT
        head.tilt.power_modes = mcpt.PowerMode.LIMITED
        assert head.tilt.power_modes == mcpt.PowerMode.LIMITED
        head.tilt.power_modes = mcpt.PowerMode.DEFAULT
        assert 0 < head.pan.default_speed <= head.pan.max_speed
        head.pan.run(-head.pan.max_speed)  # the axis with joined ends: it runs until stopped
        assert head.pan.status.moving
        head.stop()
        assert head.pan.wait(timeout=30).ok
    assert head.closed
    with pytest.raises(mcpt.McptError, match="closed"):
        head.pan.position


def fail_pan_vmax(service, head):
    service.sim("fault", "transfers", "0", hex(mcpt.AXIS_REGISTERS["VMAX"][PAN]))
    head.pan.run(1000)


def fail_pan_xactual(service, head):
    service.sim("fault", "transfers", "0", hex(mcpt.AXIS_REGISTERS["XACTUAL"][PAN]))
    head.pan.read_register("XACTUAL")


INVALID_ARGS = "org.freedesktop.DBus.Error.InvalidArgs"


@pytest.mark.parametrize("act, error, name", [
    (lambda s, h: h.tilt.move_to(100, 1000), mcpt.NotHomedError, "NotHomed"),
    (lambda s, h: h.pan.run(0), mcpt.InvalidArgumentError, INVALID_ARGS),
    (lambda s, h: h.pan.run(-h.pan.max_speed - 1), mcpt.InvalidArgumentError, INVALID_ARGS),
    (lambda s, h: h.tilt.read_register(0x80), mcpt.InvalidArgumentError, INVALID_ARGS),
    (fail_pan_xactual, mcpt.DeviceIOError, "Device"),
    (lambda s, h: (s.sim("fault", "transfers", "0", hex(mcpt.AXIS_REGISTERS["XACTUAL"][PAN])), h.pan.position),
     mcpt.HeadUnreachableError, "HeadUnreachable"),
    (lambda s, h: (setattr(h.pan, "power_modes", mcpt.PowerMode.LIMITED), h.pan.run(1000)), mcpt.LimitedError,
     "Limited"),
    (fail_pan_vmax, mcpt.RegisterError, "Register"),
    (lambda s, h: (s.sim("fault", "sensor", "tilt", "dead"), h.home()), mcpt.HomingError, "Homing"),
], ids=["not-homed", "run-0", "above-max-speed", "no-such-register", "device", "unreachable", "limited", "register", "homing"])
def test_the_services_errors_raise_their_exceptions(service, act, error, name):
    with service.head() as head:
        with pytest.raises(error) as raised:
            act(service, head)
    full = name if "." in name else f"io.wrenfall.PanTilt1.Error.{name}"
    assert raised.value.bus_error == full
    assert "GDBus.Error" not in str(raised.value)
    if not issubclass(error, mcpt.ServiceError) and error.code is not None:
        # A library result: its code, and the service's words for it.
        assert raised.value.code == error.code
        assert f"library result {error.code}:" in str(raised.value)
    service.sim("fault", "clear")


def test_every_registered_error_has_its_exception():
    with open(os.path.join(SOURCE_DIR, "bus", "bus_names.cpp")) as f:
        names = re.findall(r'MCPT_BUS_NAME "(\.Error\.\w+)"', f.read())
    assert names, "no error names found"
    registered = {"io.wrenfall.PanTilt1" + name for name in names}
    assert registered <= set(mcpt.BUS_ERRORS), registered - set(mcpt.BUS_ERRORS)
    classes = [mcpt.BUS_ERRORS[name] for name in registered]
    assert len(set(classes)) == len(classes) and mcpt.McptError not in classes


def test_leaving_the_block_normally_stops_its_run_and_nothing_else(service):
    with service.head() as watcher:
        watcher.home()
        with service.head() as head:
            head._own_connection = False  # stays on the bus, as the system bus's shared connection does
            connection = head._connection
            head.pan.run(8000)
            head.tilt.move_by(-12000, 2000)
        assert watcher.pan.wait(timeout=5).ok, "the run ended with the block"
        assert watcher.tilt.wait(timeout=30).ok and watcher.tilt.position == 800, "the positioning move ran on"
        connection.close_sync(None)


def test_no_service_says_where_it_looked(tmp_path):
    with pytest.raises(mcpt.ServiceUnavailableError, match="not running") as raised:
        mcpt.ServiceHead(f"unix:path={tmp_path}/none")
    assert str(tmp_path) in str(raised.value)
