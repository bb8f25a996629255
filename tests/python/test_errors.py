# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
"""Each library result reaches Python as its own exception, raised where the library reports it."""

import os
import re

import pytest

import mcpt
from conftest import EXAMPLE_CONF, SOURCE_DIR, key_file, sim

PAN, TILT = 0, 1


def addr(name, axis):
    return hex(mcpt.AXIS_REGISTERS[name][axis])


def set_limited(axis):
    axis.power_modes = mcpt.PowerMode.LIMITED


def case(name, fault, act, error, call):
    return pytest.param(fault, act, error, call, id=name)


@pytest.mark.parametrize("fault, act, error, call", [
    case("position-read", ["fault", "transfers", "0", addr("XACTUAL", PAN)], lambda h: h.pan.position, mcpt.DeviceIOError,
         "mcpt_get_pos"),
    case("register-read", ["fault", "transfers", "0", addr("VSTART", TILT)], lambda h: h.tilt.read_register("VSTART"),
         mcpt.DeviceIOError, "mcpt_read_reg"),
    case("register-write", ["fault", "transfers", "0", addr("VSTART", PAN)], lambda h: h.pan.write_register("VSTART", 1),
         mcpt.DeviceIOError, "mcpt_write_reg"),
    case("dead-sensor", ["sensor", "pan", "dead"], lambda h: h.home(), mcpt.HomingError, "mcpt_home_position"),
    case("reset-homing", ["reset"], lambda h: h.home(), mcpt.HomingError, "mcpt_home_position"),
    case("move-to", ["fault", "transfers", "0", addr("XTARGET", TILT)], lambda h: h.tilt.move_to(100, 1000),
         mcpt.RegisterError, "mcpt_move_dest"),
    case("move-by", ["fault", "transfers", "0", addr("XTARGET", PAN)], lambda h: h.pan.move_by(100, 1000),
         mcpt.RegisterError, "mcpt_move_dist"),
    case("run", ["fault", "transfers", "0", addr("VMAX", TILT)], lambda h: h.tilt.run(1000), mcpt.RegisterError,
         "mcpt_move_cont"),
    case("stop", ["fault", "transfers", "0", addr("VMAX", PAN)], lambda h: h.pan.stop(), mcpt.RegisterError, "mcpt_move_stop"),
    case("limited", ["fault", "transfers", "0", addr("VMAX", TILT)], lambda h: set_limited(h.tilt), mcpt.RegisterError,
         "mcpt_set_power_modes"),
    case("below-0", [], lambda h: h.pan.move_to(-1, 1000), mcpt.InvalidRequestError, "mcpt_move_dest"),
    case("past-turn", [], lambda h: h.tilt.move_to(51200, 1000), mcpt.InvalidRequestError, "mcpt_move_dest"),
    case("no-mode", [], lambda h: setattr(h.pan, "power_modes", 0), mcpt.InvalidRequestError,
         "mcpt_set_power_modes"),
])
def test_result_raises_its_exception(head, fault, act, error, call):
    if fault:
        sim(*fault)
    with pytest.raises(error) as raised:
        act(head)
    assert isinstance(raised.value, mcpt.McptError)
    assert raised.value.call == call
    assert raised.value.code == error.code
    assert call in str(raised.value) and error.macro in str(raised.value)


def test_nothing_is_written_for_a_refused_destination(head):
    with pytest.raises(mcpt.InvalidRequestError):
        head.pan.move_to(2 ** 31 - 1, 1000)
    assert head.pan.read_register("XTARGET") == 0
    assert head.pan.wait(timeout=1).ok and head.pan.position == 0


def test_reset_fails_both_axes_until_set_up_again(head):
    sim("fault", "reset")
    assert not head.pan.status.ok and not head.tilt.status.ok
    head.close()
    with mcpt.Head(EXAMPLE_CONF) as again:  # set-up plus homing recovers
        again.home()
        assert again.pan.status.ok and again.tilt.status.ok


@pytest.mark.parametrize("replace", [
    pytest.param({"[Tilt]\nRotationSteps=51200\n": "[Tilt]\n"}, id="missing"),
    pytest.param({"[Pan]\nRotationSteps=51200\n": "[Pan]\nRotationSteps=0\n"}, id="not-positive"),
])
def test_a_bad_key_fails_the_set_up(tmp_path, replace):
    sim("fault", "clear")
    with pytest.raises(mcpt.DeviceIOError) as raised:
        mcpt.Head(key_file(tmp_path, replace))
    assert raised.value.call == "mcpt_setup"
    with mcpt.Head(EXAMPLE_CONF):  # the failed head is not left open
        pass


def test_one_class_per_result_code_of_the_header():
    with open(os.path.join(SOURCE_DIR, "include", "mcpt.h")) as f:
        header = dict(re.findall(r"#define (MCPT_ERR_\w+)\s+\((-\d+)\)", f.read()))
    assert header, "no result codes found in the header"
    assert {cls.macro: str(code) for code, cls in mcpt.RESULT_ERRORS.items()} == header
    assert len(set(mcpt.RESULT_ERRORS.values())) == len(header)
    for code, cls in mcpt.RESULT_ERRORS.items():
        assert issubclass(cls, mcpt.McptError) and cls is not mcpt.McptError and cls.code == code
