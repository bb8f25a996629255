# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
"""The install step puts the package into the Python path under the prefix, bound to the installed library."""

import os
import subprocess
import sys

from conftest import EXAMPLE_CONF


def test_installed_package_loads_the_installed_library(tmp_path):
    prefix = tmp_path / "prefix"
    subprocess.run([os.environ["MCPT_TEST_CMAKE"], "--install", os.environ["MCPT_TEST_BUILD_DIR"],
                    "--prefix", str(prefix)], check=True, capture_output=True, env=dict(os.environ, LD_PRELOAD=""))
    site = prefix / os.environ["MCPT_TEST_PYTHON_INSTALL_DIR"]
    code = (f"import mcpt\nprint(mcpt.__file__)\nprint(mcpt.library_path())\n"
            f"with mcpt.Head({EXAMPLE_CONF!r}) as head:\n    head.home()\n    print(head.tilt.position)\n")
    env = dict(os.environ, PYTHONPATH=str(site), MCPT_SIM_STATE=str(tmp_path / "head.state"),
               MCPT_SIM_IPC_PREFIX=f"{os.environ['MCPT_SIM_IPC_PREFIX']}install_")
    env.pop("MCPT_LIBRARY", None)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=60)
    assert done.returncode == 0, done.stderr
    package, library, tilt = done.stdout.splitlines()
    assert package == str(site / "mcpt" / "__init__.py")
    assert library.startswith(str(prefix) + "/") and library.endswith("/libmotorcontrol_pan_tilt_wrenfall.so.1")
    assert os.path.isfile(library)
    assert tilt == "12800"
    assert os.access(prefix / "share" / "mcpt" / "pan_sweep.py", os.X_OK)
