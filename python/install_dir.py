# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
"""Prints where the system's Python finds packages under an install prefix, relative to it.

Debian's interpreter reads /usr/lib/python3/dist-packages for prefix /usr and
PREFIX/lib/python3.X/dist-packages otherwise; other interpreters read site-packages.
"""
import os
import sys
import sysconfig

prefix = os.path.normpath(sys.argv[1])
debian = "deb_system" in sysconfig.get_scheme_names()
if debian and prefix == "/usr":
    path = sysconfig.get_path("purelib", "deb_system", vars={"base": prefix})
else:
    short = f"{sys.version_info.major}.{sys.version_info.minor}"
    path = os.path.join(prefix, "lib", f"python{short}", "dist-packages" if debian else "site-packages")
print(os.path.relpath(path, prefix))
