# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
"""Fixtures of the Python tests: one simulated head on the virtual clock for this interpreter.

CTest starts each test file in its own interpreter with the shim preloaded. The shim attaches to
the head that the environment names on the first device access, so the environment is set here,
before any test runs: a fresh state file, the virtual clock, and semaphore and shared-memory names of
this process's own.
"""

import glob
import os
import shutil
import subprocess
import tempfile

import pytest

REQUIRED = ("MCPT_TEST_SIM_TOOL", "MCPT_TEST_SOURCE_DIR", "MCPT_TEST_BUILD_LIBRARY")
if any(not os.environ.get(name) for name in REQUIRED) or "mcpt_sim_shim" not in os.environ.get("LD_PRELOAD", ""):
    pytest.exit("run the Python tests through CTest: ctest --test-dir build -L python", returncode=4)

SOURCE_DIR = os.environ["MCPT_TEST_SOURCE_DIR"]
EXAMPLE_CONF = os.path.join(SOURCE_DIR, "examples", "pantilt.conf")
SCRATCH = tempfile.mkdtemp(prefix="mcpt-py-")
STATE = os.path.join(SCRATCH, "head.state")
IPC_PREFIX = f"mcpt_py_{os.getpid()}_"
os.environ.update(MCPT_SIM_STATE=STATE, MCPT_SIM_CLOCK="virtual", MCPT_SIM_IPC_PREFIX=IPC_PREFIX)
os.environ.pop("MCPT_SIM_CONFIG", None)
os.environ.pop("MCPT_SIM_TRACE", None)

import mcpt  # noqa: E402  (after the environment is set)


def pytest_unconfigure(config):
    shutil.rmtree(SCRATCH, ignore_errors=True)
    for path in glob.glob(f"/dev/shm/{IPC_PREFIX}*") + glob.glob(f"/dev/shm/sem.{IPC_PREFIX}*"):
        os.unlink(path)


def sim(*args: str) -> str:
    """Runs mcpt-sim on this process's head (faults, state) and returns its output."""
    done = subprocess.run([os.environ["MCPT_TEST_SIM_TOOL"], "--state", STATE, *args],
                          capture_output=True, text=True, env=dict(os.environ, LD_PRELOAD=""))
    assert done.returncode == 0, done.stderr
    return done.stdout


sim("new", "--clock", "virtual")


def key_file(tmp_path, replace=None, text=None):
    """A copy of the example key file with some lines replaced ({old line: new line}), or given text."""
    if text is None:
        with open(EXAMPLE_CONF) as f:
            text = f.read()
        for old, new in (replace or {}).items():
            assert old in text
            text = text.replace(old, new)
    path = tmp_path / "head.conf"
    path.write_text(text)
    return str(path)


@pytest.fixture
def head():
    """A head without faults, set up from the example key file and homed; closed afterwards."""
    sim("fault", "clear")
    h = mcpt.Head(EXAMPLE_CONF)
    try:
        h.home()
        yield h
    finally:
        sim("fault", "clear")
        if not h.closed:
            for axis in h.axes:
                axis.stop()
                axis.wait(timeout=30)
                axis.power_modes = mcpt.PowerMode.DEFAULT
        h.close()


@pytest.fixture(params=["pan", "tilt"])
def axis(request, head):
    """Each axis of the homed head in turn."""
    return getattr(head, request.param)
