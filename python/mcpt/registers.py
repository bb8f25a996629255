"""Register names of the controller and their addresses on each axis.

The per-axis registers (the library's slot table) lie at one address for the pan motor and another
for the tilt motor; GCONF and GSTAT are controller-wide and are reached through either axis. Names
are matched without regard to case, as the ``mcpt`` tool matches them.
"""

from __future__ import annotations

from typing import Dict, Tuple, Union

# name: (pan address, tilt address), in slot order.
AXIS_REGISTERS: Dict[str, Tuple[int, int]] = {
    "RAMPMODE": (0x20, 0x40),
    "XACTUAL": (0x21, 0x41),
    "VACTUAL": (0x22, 0x42),
    "VSTART": (0x23, 0x43),
    "A1": (0x24, 0x44),
    "V1": (0x25, 0x45),
    "AMAX": (0x26, 0x46),
    "VMAX": (0x27, 0x47),
    "DMAX": (0x28, 0x48),
    "D1": (0x2A, 0x4A),
    "VSTOP": (0x2B, 0x4B),
    "TZEROWAIT": (0x2C, 0x4C),
    "XTARGET": (0x2D, 0x4D),
    "IHOLD_IRUN": (0x30, 0x50),
    "VCOOLTHRS": (0x31, 0x51),
    "VHIGH": (0x32, 0x52),
    "SW_MODE": (0x34, 0x54),
    "RAMP_STAT": (0x35, 0x55),
    "XLATCH": (0x36, 0x56),
    "MSLUT0": (0x60, 0x70),
    "MSLUT1": (0x61, 0x71),
    "MSLUT2": (0x62, 0x72),
    "MSLUT3": (0x63, 0x73),
    "MSLUT4": (0x64, 0x74),
    "MSLUT5": (0x65, 0x75),
    "MSLUT6": (0x66, 0x76),
    "MSLUT7": (0x67, 0x77),
    "MSLUTSEL": (0x68, 0x78),
    "MSLUTSTART": (0x69, 0x79),
    "MSCNT": (0x6A, 0x7A),
    "MSCURACT": (0x6B, 0x7B),
    "CHOPCONF": (0x6C, 0x7C),
    "COOLCONF": (0x6D, 0x7D),
    "DRV_STATUS": (0x6F, 0x7F),
}

CONTROLLER_REGISTERS: Dict[str, int] = {"GCONF": 0x00, "GSTAT": 0x01}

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
