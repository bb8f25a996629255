# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
"""Register names of the controller and their addresses on each axis.

The per-axis registers (the library's slot table) lie at one address for the pan motor and another
for the tilt motor; GCONF and GSTAT are controller-wide and are reached through either axis. Names
are matched without regard to case, as the ``mcpt`` tool matches them.
"""

from __future__ import annotations

from typing import Dict, Tuple, Union

# name: (pan address, tilt address), in slot order, and the controller-wide registers: written from the
# library's public register map (python/registers_table.c).
from ._registers import AXIS_REGISTERS as _AXIS, CONTROLLER_REGISTERS as _CONTROLLER

AXIS_REGISTERS: Dict[str, Tuple[int, int]] = _AXIS
CONTROLLER_REGISTERS: Dict[str, int] = _CONTROLLER

Register = Union[str, int]


def register_address(axis_index: int, register: Register) -> int:
    """The address of ``register`` (a name, or an address 0..255) on axis 0 (pan) or 1 (tilt).

    Raises ValueError for an unknown name or an address outside 0..255 (the library uses only the
    low 8 bits, so a larger number would silently reach another register).
    """
    if isinstance(register, str):
        name = register.upper()
        if name in AXIS_REGISTERS:
            return AXIS_REGISTERS[name][axis_index]
        if name in CONTROLLER_REGISTERS:
            return CONTROLLER_REGISTERS[name]
        raise ValueError(f"unknown register name {register!r}")
    address = int(register)
    if not 0 <= address <= 0xFF:
        raise ValueError(f"register address {address} is outside 0..255")
    return address
