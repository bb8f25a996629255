# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
"""The library's messages reach Python's logging (logger "mcpt") and the exception of the call."""

import logging

import pytest

import mcpt
from conftest import EXAMPLE_CONF, key_file, sim


def records(caplog):
    return [(r.name, r.levelno, r.getMessage()) for r in caplog.records]


def test_a_failing_call_logs_and_raises_the_librarys_message(head, caplog):
    caplog.set_level(logging.DEBUG, logger="mcpt")
    sim("fault", "transfers", "0", hex(mcpt.AXIS_REGISTERS["VMAX"][1]))
    with pytest.raises(mcpt.RegisterError) as raised:
        head.tilt.run(1000)
    logged = records(caplog)
    assert logged and all(name == "mcpt" and level == logging.ERROR for name, level, _ in logged), logged
    assert raised.value.messages == [text for _, _, text in logged]
    assert "Failed to set move speed" in str(raised.value)
    assert "syslog" not in str(raised.value) and "journal" not in str(raised.value)


def test_a_call_that_logs_nothing_says_so(head, caplog):
    caplog.set_level(logging.DEBUG, logger="mcpt")
    with pytest.raises(mcpt.InvalidRequestError) as raised:
        head.pan.move_to(-1, 1000)
    assert raised.value.messages == records(caplog) == []
    assert "logged nothing" in str(raised.value)


@pytest.mark.parametrize("act, level, text", [
    # The reset that a set-up meets after a power-on is a notice.
    (lambda tmp_path: (sim("fault", "reset"), mcpt.Head(EXAMPLE_CONF).close()), logging.INFO,
     "Pan set-up: the motion controller reports a reset"),
    # A key the library cannot use is an error, and the set-up fails.
    (lambda tmp_path: mcpt.Head(key_file(tmp_path, {"[Tilt]\nRotationSteps=51200\n": "[Tilt]\n"})),
     logging.ERROR, "RotationSteps"),
], ids=["notice", "error"])
def test_priorities_become_logging_levels(tmp_path, caplog, act, level, text):
    sim("fault", "clear")
    caplog.set_level(logging.DEBUG, logger="mcpt")
    try:
        act(tmp_path)
    except mcpt.McptError:
        pass
    assert any(lvl == level and text in message for _, lvl, message in records(caplog)), records(caplog)

