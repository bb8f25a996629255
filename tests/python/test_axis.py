# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
"""Every method of an axis, on both axes of a homed simulated head."""

import pytest

import mcpt
from conftest import sim

SPEED = 20000


def path_of(axis, timeout=30):
    """Positions seen while following the axis to standstill, and its final status."""
    seen = list(axis.follow(timeout=timeout))
    return [p for p, _ in seen], seen[-1][1]


@pytest.mark.parametrize("name, target, direction, expected, on_path", [
    # pan turns endlessly: the way is the one asked for, or the shorter one
    ("pan", 12800, "positive", 12800, lambda p: 0 <= p <= 12800),
    ("pan", 12800, mcpt.Direction.NEGATIVE, 12800, lambda p: p == 0 or p >= 12800),
    ("pan", 46080, None, 46080, lambda p: p == 0 or p >= 46080),
    ("pan", 46080, "p", 46080, lambda p: 0 <= p <= 46080),
    # tilt starts at its level position 12800 and is clamped to its travel 0..25600
    ("tilt", 20000, None, 20000, lambda p: 12800 <= p <= 20000),
    ("tilt", 30000, "positive", 25600, lambda p: 12800 <= p <= 25600),
])
def test_move_to(head, name, target, direction, expected, on_path):
    axis = getattr(head, name)
    axis.move_to(target, SPEED, direction)
    positions, status = path_of(axis)
    assert status == mcpt.AxisStatus(ok=True, moving=False)
    assert axis.position == expected
    assert all(on_path(p) for p in positions), positions


def test_move_to_refuses_an_unknown_direction(head):
    with pytest.raises(ValueError, match="direction"):
        head.pan.move_to(100, SPEED, "up")


@pytest.mark.parametrize("name, distance, expected", [
    ("pan", 3200, 3200),
    ("pan", -3200, 48000),       # across the end of the turn
    ("tilt", -3200, 9600),
    ("tilt", 30000, 25600),      # clamped to the travel limit
])
def test_move_by(head, name, distance, expected):
    axis = getattr(head, name)
    start = axis.position
    axis.move_by(distance, SPEED)
    assert axis.wait(timeout=30).ok
    assert axis.position == expected, start


@pytest.mark.parametrize("speed", [4000, -4000])
def test_run_stop_and_wait_with_a_timeout(axis, speed):
    start = axis.position
    axis.run(speed)
    began = mcpt.monotonic()
    with pytest.raises(mcpt.WaitTimeout, match=axis.name):
        axis.wait(timeout=0.5)
    waited = mcpt.monotonic() - began
    assert 0.5 <= waited < 0.7
    status = axis.status
    assert status.moving and status.ok
    axis.stop()
    assert axis.wait(timeout=5) == mcpt.AxisStatus(ok=True, moving=False)
    travelled = (axis.position - start) % 51200
    if speed < 0:
        travelled = 51200 - travelled
    assert 2000 < travelled < 4000  # about 0.6 s at 4000 usteps/s, with the ramps


def test_wait_on_a_standing_axis_returns_its_status(axis):
    assert axis.wait() == mcpt.AxisStatus(ok=True, moving=False)
    assert str(axis.status) == "ok, stopped"


def test_power_modes(axis):
    assert axis.power_modes == mcpt.PowerMode.DEFAULT
    start = axis.position
    axis.move_by(6400, 8000)
    mcpt.sleep(0.2)
    axis.power_modes = mcpt.PowerMode.LIMITED  # halts the move and holds
    assert axis.power_modes == mcpt.PowerMode.LIMITED
    assert axis.wait(timeout=5).ok
    halted = axis.position
    assert start < halted < start + 6400
    mcpt.sleep(0.5)
    assert axis.position == halted
    axis.power_modes = mcpt.PowerMode.DEFAULT  # leaving the mode resumes the move
    assert axis.wait(timeout=5).ok
    assert axis.position == start + 6400
    axis.power_modes = mcpt.PowerMode.MAX | mcpt.PowerMode.DEFAULT
    assert axis.power_modes == mcpt.PowerMode.MAX | mcpt.PowerMode.DEFAULT


def test_registers_by_name_and_address(head):
    head.pan.write_register("VSTART", 7)
    head.tilt.write_register(0x43, 9)  # the tilt axis's VSTART
    assert head.pan.read_register(0x23) == 7
    assert head.tilt.read_register("vstart") == 9
    assert head.pan.read_register("XACTUAL") == head.pan.position
    # controller-wide registers read alike through either axis
    assert head.pan.read_register("GCONF") == head.tilt.read_register(0x00) == 0x208
    head.tilt.write_register("VSTART", -1)  # a 32-bit word, written as its two's complement
    assert head.tilt.read_register("VSTART") in (0xFFFFFFFF, 0x3FFFF)


@pytest.mark.parametrize("register, error", [("NOPE", "unknown register"), (256, "outside 0..255"),
                                             (-1, "outside 0..255")], ids=["name", "256", "-1"])
def test_unknown_registers_refused(head, register, error):
    with pytest.raises(ValueError, match=error):
        head.pan.read_register(register)
    with pytest.raises(ValueError, match=error):
        head.pan.write_register(register, 0)


@pytest.mark.parametrize("call", [lambda a: a.move_to(2 ** 31, 1000), lambda a: a.move_by(1, -1),
                                  lambda a: a.run(2 ** 31), lambda a: a.write_register("VSTART", 2 ** 32)],
                         ids=["position", "speed", "run-speed", "value"])
def test_numbers_outside_the_c_types_refused(head, call):
    with pytest.raises(ValueError, match="outside"):
        call(head.pan)
    assert head.pan.read_register("XTARGET") == 0  # nothing was written
