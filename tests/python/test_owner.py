# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
"""A head that the head service holds is not driven from Python behind the service's back."""

import os
import signal
import subprocess
import time

import pytest

import mcpt
from conftest import EXAMPLE_CONF, SCRATCH, STATE

SERVICE = os.environ.get("MCPT_TEST_SERVICE", "")
pytestmark = pytest.mark.skipif(not SERVICE, reason="the head service is not built")


def start_service(log_name: str) -> subprocess.Popen:
    """mcptd on this interpreter's head (the same shim, state file and IPC names), on a bus of its own."""
    log = open(os.path.join(SCRATCH, log_name), "w")
    return subprocess.Popen([SERVICE, "--sim", "--config", EXAMPLE_CONF, "--private-bus",
                             os.path.join(SCRATCH, "own.bus")], stdout=log, stderr=log)


def serving_address(proc: subprocess.Popen, log_name: str) -> str:
    """The bus address that the service's owner file names, once it names one."""
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline and proc.poll() is None:
        if os.path.exists(STATE + ".owner"):
            with open(STATE + ".owner") as f:
                text = f.read()
            if "Address=unix:path=" in text:
                return text.split("Address=")[1].strip()
        time.sleep(0.02)
    with open(os.path.join(SCRATCH, log_name)) as f:
        pytest.fail("the service named no bus: " + f.read())


def stop(proc: subprocess.Popen) -> None:
    proc.send_signal(signal.SIGTERM)
    assert proc.wait(60) == 0
    assert not os.path.exists(STATE + ".owner"), "a clean end removes the owner file"


@pytest.fixture
def service():
    """The service, once its owner file names its bus; ended cleanly afterwards."""
    proc = start_service("service.log")
    address = serving_address(proc, "service.log")
    yield proc, address
    stop(proc)


def test_a_head_the_service_holds_is_refused_naming_the_service(service, monkeypatch):
    proc, address = service
    monkeypatch.delenv("MCPT_SERVICE_ADDRESS", raising=False)
    with pytest.raises(mcpt.HeadOwnedError) as refused:
        mcpt.Head(EXAMPLE_CONF)
    assert refused.value.pid == proc.pid
    assert refused.value.address == address
    assert f"pid {proc.pid} on {address}" in str(refused.value)
    assert "force_direct=True" in str(refused.value)
    assert isinstance(refused.value, mcpt.McptError)
    # The way it points to: the service that the owner file names, with the same calls.
    assert "mcpt.ServiceHead()" in str(refused.value)
    with mcpt.ServiceHead() as head:
        assert head.address.startswith(address)
        head.home()
        assert head.tilt.position == 12800


@pytest.mark.parametrize("how", ["keyword", "environment"])
def test_the_override_drives_a_held_head(service, monkeypatch, how):
    if how == "environment":
        monkeypatch.setenv("MCPT_FORCE_DIRECT", "1")
    with mcpt.Head(EXAMPLE_CONF, **({"force_direct": True} if how == "keyword" else {})) as head:
        assert head.pan.status.ok


def test_a_service_does_not_take_a_head_that_python_drives():
    with mcpt.Head(EXAMPLE_CONF):
        proc = start_service("refused.log")
        assert proc.wait(60) == 1
        with open(os.path.join(SCRATCH, "refused.log")) as f:
            assert "in use by a direct host" in f.read()
    # Once the head is closed, it is free for the service.
    proc = start_service("later.log")
    try:
        serving_address(proc, "later.log")
    finally:
        stop(proc)
