# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
"""The head as a context manager, its key file, and finding the library."""

import os
import subprocess
import sys

import pytest

import mcpt
from mcpt import _library
from conftest import EXAMPLE_CONF, key_file, sim

NO_INITIALIZE = {"NoInitialize=false": "NoInitialize=true"}


def test_context_manager_opens_sets_up_and_closes():
    sim("fault", "clear")
    with mcpt.Head(EXAMPLE_CONF) as head:
        assert not head.closed
        head.home()
        assert head.tilt.position == 12800
    assert head.closed
    with pytest.raises(mcpt.McptError, match="closed"):
        head.pan.position
    with pytest.raises(mcpt.McptError, match="closed"):
        head.home()


def test_opening_a_head_closes_the_one_before():
    sim("fault", "clear")
    first = mcpt.Head(EXAMPLE_CONF)
    with mcpt.Head(EXAMPLE_CONF) as second:
        assert first.closed
        with pytest.raises(mcpt.McptError, match="newer Head"):
            first.pan.stop()
        second.home()
    first.close()  # closing again does nothing


def test_leaving_by_an_exception_stops_both_axes(tmp_path):
    sim("fault", "clear")
    with pytest.raises(RuntimeError, match="tracking lost"):
        with mcpt.Head(EXAMPLE_CONF) as head:
            head.home()
            head.pan.run(8000)
            head.tilt.run(-2000)
            mcpt.sleep(0.3)
            assert head.pan.status.moving and head.tilt.status.moving
            raise RuntimeError("tracking lost")
    # A head that attaches without writing the register tables sees the axes come to a standstill.
    with mcpt.Head(key_file(tmp_path, NO_INITIALIZE)) as attached:
        for axis in attached.axes:
            assert axis.wait(timeout=2).ok


def run_both(head):
    head.pan.run(8000)
    head.tilt.run(2000)


def run_then_move_pan(head):
    head.pan.run(8000)
    head.pan.move_by(40000, 2000)  # a positioning move goes on to its end
    head.tilt.run(2000)


def run_then_stop_and_run_tilt_again(head):
    head.pan.run(8000)
    head.pan.stop()
    head.tilt.run(2000)
    head.tilt.run(-3000)


@pytest.mark.parametrize("act, still_moving", [
    (run_both, ()),
    (run_then_move_pan, ("pan",)),
    (run_then_stop_and_run_tilt_again, ()),
], ids=["runs", "run-then-move", "stop-and-run-again"])
def test_leaving_normally_stops_the_runs_the_block_started(tmp_path, act, still_moving):
    sim("fault", "clear")
    with mcpt.Head(EXAMPLE_CONF) as head:
        head.home()
        act(head)
    with mcpt.Head(key_file(tmp_path, NO_INITIALIZE)) as attached:
        for axis in attached.axes:
            if axis.name in still_moving:
                with pytest.raises(mcpt.WaitTimeout):
                    axis.wait(timeout=0.3)
            else:
                assert axis.wait(timeout=2).ok
        attached.stop()


def test_a_run_started_before_the_block_goes_on(tmp_path):
    sim("fault", "clear")
    head = mcpt.Head(EXAMPLE_CONF)
    head.home()
    head.tilt.run(2000)
    with head:
        head.pan.run(4000)
    with mcpt.Head(key_file(tmp_path, NO_INITIALIZE)) as attached:
        with pytest.raises(mcpt.WaitTimeout):
            attached.tilt.wait(timeout=0.3)
        assert attached.pan.wait(timeout=2).ok
        attached.stop()


@pytest.mark.parametrize("text, message", [
    (None, "No such file"),
    ("this is not a key file\n", "head.conf"),
], ids=["missing", "not-a-key-file"])
def test_a_bad_key_file_raises_key_file_error(tmp_path, text, message):
    path = str(tmp_path / "head.conf") if text is None else key_file(tmp_path, text=text)
    with pytest.raises(mcpt.KeyFileError, match=message) as raised:
        mcpt.Head(path)
    assert raised.value.code is None
    with mcpt.Head(EXAMPLE_CONF):  # nothing is left open
        pass


def run_python(code, **env):
    """Runs code in a fresh interpreter with the test's environment changed by env ('' removes)."""
    full = dict(os.environ)
    for name, value in env.items():
        if value == "":
            full.pop(name, None)
        else:
            full[name] = value
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=full, timeout=60)


OPEN_HEAD = f"""
import mcpt
try:
    mcpt.Head({EXAMPLE_CONF!r})
except mcpt.McptError as e:
    print(type(e).__name__, e.call)
    print(e)
"""


def test_a_missing_library_says_what_was_looked_for():
    done = run_python(OPEN_HEAD, MCPT_LIBRARY="/nonexistent/libmotorcontrol_pan_tilt_wrenfall.so")
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith("LibraryNotFoundError None")
    assert "/nonexistent/libmotorcontrol_pan_tilt_wrenfall.so  [$MCPT_LIBRARY]" in done.stdout
    assert "set MCPT_LIBRARY" in done.stdout


def test_no_device_node_raises_device_io_error():
    if os.path.exists("/dev/pantilt"):
        pytest.skip("a real head is attached")
    without_shim = ":".join(p for p in os.environ["LD_PRELOAD"].split(":") if "mcpt_sim_shim" not in p)
    done = run_python(OPEN_HEAD, LD_PRELOAD=without_shim)
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith("DeviceIOError mcpt_init"), done.stdout


@pytest.mark.parametrize("environ, recorded, expected", [
    ({}, "/opt/lib/libx.so", ["/opt/lib/libx.so", _library.LIBRARY_NAME]),
    ({}, None, [_library.LIBRARY_NAME]),
    ({"MCPT_LIBRARY": "/tmp/lib.so"}, "/opt/lib/libx.so", ["/tmp/lib.so"]),
    ({"MCPT_LIBRARY": "/"}, "/opt/lib/libx.so", [f"/src/{_library.LIBRARY_NAME}", f"/{_library.LIBRARY_NAME}"]),
], ids=["installed", "linker-only", "env-file", "env-folder"])
def test_library_lookup_order(environ, recorded, expected):
    assert [path for path, _ in _library.candidates(environ, recorded)] == expected


def test_the_build_tree_package_uses_the_build_tree_library():
    assert mcpt.library_path() == os.environ["MCPT_TEST_BUILD_LIBRARY"]
