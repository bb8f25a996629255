# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
"""pip installs the package from its folder, offline, into a virtual environment beside the system's
packages, and the installed package drives the head through the library it finds."""

import os
import re
import shutil
import subprocess

from conftest import EXAMPLE_CONF, SOURCE_DIR


def test_pip_installs_the_package_into_a_virtual_environment(tmp_path):
    # A copy of the package's folder and the project file it takes its version from, so that the
    # build's leftovers stay out of the source tree.
    source = tmp_path / "src"
    shutil.copytree(os.path.join(SOURCE_DIR, "python"), source / "python",
                    ignore=shutil.ignore_patterns("__pycache__", "build", "*.egg-info"))
    shutil.copy(os.path.join(SOURCE_DIR, "CMakeLists.txt"), source)
    env = dict(os.environ, LD_PRELOAD="", PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1")
    env.pop("PYTHONPATH", None)
    venv = tmp_path / "venv"
    subprocess.run([os.environ["MCPT_TEST_SYSTEM_PYTHON"], "-m", "venv", "--system-site-packages", str(venv)],
                   check=True, env=env)
    done = subprocess.run([str(venv / "bin" / "pip"), "install", "--no-build-isolation", str(source / "python")],
                          capture_output=True, text=True, env=env)
    assert done.returncode == 0, done.stdout + done.stderr

    with open(os.path.join(SOURCE_DIR, "CMakeLists.txt")) as f:
        version = re.search(r"project\(mcpt VERSION ([0-9.]+)", f.read()).group(1)
    code = ("import importlib.metadata, mcpt\nprint(mcpt.__file__)\nprint(importlib.metadata.version('mcpt'))\n"
            f"with mcpt.Head({EXAMPLE_CONF!r}) as head:\n    head.home()\n    print(head.tilt.position)\n")
    run_env = dict(os.environ, MCPT_LIBRARY=os.environ["MCPT_TEST_BUILD_LIBRARY"],
                   MCPT_SIM_STATE=str(tmp_path / "head.state"),
                   MCPT_SIM_IPC_PREFIX=f"{os.environ['MCPT_SIM_IPC_PREFIX']}pip_")
    run_env.pop("PYTHONPATH", None)
    subprocess.run([os.environ["MCPT_TEST_SIM_TOOL"], "--state", run_env["MCPT_SIM_STATE"], "new", "--clock",
                    "virtual"], check=True, capture_output=True, env=dict(run_env, LD_PRELOAD=""))
    done = subprocess.run([str(venv / "bin" / "python"), "-c", code], capture_output=True, text=True,
                          env=run_env, timeout=60)
    assert done.returncode == 0, done.stderr
    package, installed, tilt = done.stdout.splitlines()
    assert package.startswith(str(venv) + "/") and package.endswith("/site-packages/mcpt/__init__.py")
    assert installed == version
    assert tilt == "12800"
    assert os.path.isfile(os.path.join(os.path.dirname(package), "_registers.py"))
