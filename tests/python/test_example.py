# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
"""The example script homes the head and follows a pan sweep, against a simulated head of its own."""

import os
import re
import subprocess
import sys

from conftest import SOURCE_DIR


def test_pan_sweep_example(tmp_path):
    env = dict(os.environ, MCPT_SIM_STATE=str(tmp_path / "head.state"),
               MCPT_SIM_IPC_PREFIX=f"{os.environ['MCPT_SIM_IPC_PREFIX']}example_")
    done = subprocess.run([sys.executable, os.path.join(SOURCE_DIR, "examples", "pan_sweep.py"), "--span", "3200"],
                          capture_output=True, text=True, env=env, timeout=120)
    assert done.returncode == 0, done.stdout + done.stderr
    lines = done.stdout.splitlines()
    assert lines[0] == "homed: pan 0 (ok, stopped), tilt 12800 (ok, stopped)"
    assert lines[-1] == "pan: position 0, status ok, stopped"
    sweeps = [re.findall(r"^pan position +(\d+)  (ok, \w+)$", block, re.M)
              for block in done.stdout.split("== pan: by ")[1:]]
    assert [block.splitlines()[0] for block in done.stdout.split("== pan: by ")[1:]] == [
        "+3200 at 4000 usteps/s", "-6400 at 4000 usteps/s", "+3200 at 4000 usteps/s"]
    ends = []
    for sweep in sweeps:
        assert len(sweep) > 3 and all(status == "ok, moving" for _, status in sweep[:-1])
        assert sweep[-1][1] == "ok, stopped"
        ends.append(int(sweep[-1][0]))
    assert ends == [3200, 51200 - 3200, 0]
