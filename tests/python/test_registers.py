# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
"""The package's register names agree with the library's own slot table."""

import os
import subprocess

import mcpt


def test_register_table_matches_the_library():
    dump = subprocess.run([os.environ["MCPT_TEST_SLOT_TABLE"]], capture_output=True, text=True, check=True,
                          env=dict(os.environ, LD_PRELOAD="")).stdout
    library = {name: (int(pan, 16), int(tilt, 16)) for name, pan, tilt in (line.split() for line in dump.splitlines())}
    ours = dict(mcpt.AXIS_REGISTERS)
    ours.update({name: (address, address) for name, address in mcpt.CONTROLLER_REGISTERS.items()})
    assert ours == library
    assert list(mcpt.AXIS_REGISTERS) == list(library)[:len(mcpt.AXIS_REGISTERS)]  # slot order
