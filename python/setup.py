# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
"""The package's version: the project's one, from the top-level CMakeLists.txt beside this folder."""
import os
import re

from setuptools import setup

HERE = os.path.dirname(os.path.abspath(__file__))


def project_version() -> str:
    with open(os.path.join(HERE, os.pardir, "CMakeLists.txt")) as f:
        found = re.search(r"^project\(\s*mcpt\s+VERSION\s+([0-9.]+)", f.read(), re.MULTILINE)
    if found is None:
        raise SystemExit("setup.py: no 'project(mcpt VERSION ...)' in ../CMakeLists.txt")
    return found.group(1)


setup(version=project_version())
