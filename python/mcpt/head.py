# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
"""The head and its two axes."""

import ctypes
import enum
import operator
import os
from dataclasses import dataclass
from typing import Callable, Iterator, Optional, Tuple, Union

from . import _glib, _library, _owner
from ._library import c_dev_list, library
from .errors import McptError, WaitTimeout, check
from .registers import Register, register_address

# mcpt_get_stat codes.
_STATUS_FAILED = 2
_MOTION_MOVING = 2

_INT32 = (-(1 << 31), (1 << 31) - 1)
_UINT32 = (0, (1 << 32) - 1)

# Between two polls of wait(); and how long a move that never showed motion is waited for (a move
# that has nothing to do never shows it). The same as the mcpt tool's --wait.
_POLL_S = 0.02
_NO_MOTION_GRACE_S = 0.3


def _call(function: str, *args, subject: str = "") -> int:
    """Calls the library; raises the exception of a failed result with what the call logged."""
    _library.begin_call()
    try:
        code = getattr(library(), function)(*args)
    finally:
        messages = _library.end_call()
    return check(code, function, subject, messages)


def _in_range(value: int, bounds: Tuple[int, int], what: str) -> int:
    value = operator.index(value)
    if not bounds[0] <= value <= bounds[1]:
        raise ValueError(f"{what} {value} is outside {bounds[0]}..{bounds[1]}")
    return value


class PowerMode(enum.IntFlag):
    """Power-mode bits (may be combined; other bits are recorded but have no meaning)."""

    DEFAULT = 0x1
    LIMITED = 0x4
    MAX = 0x8


class Direction(str, enum.Enum):
    """The way of an absolute move: positive, negative, or the shorter way (joined ends only)."""

    POSITIVE = "p"
    NEGATIVE = "n"
    SHORTEST = "s"


@dataclass(frozen=True)
class AxisStatus:
    """What ``mcpt_get_stat`` reports: whether the axis is ok or failed, and whether it moves."""

    ok: bool
    moving: bool

    def __str__(self) -> str:
        return f"{'ok' if self.ok else 'FAILED'}, {'moving' if self.moving else 'stopped'}"


def _direction_code(direction: Union[Direction, str, None]) -> bytes:
    if direction is None:
        return b"s"
    if isinstance(direction, Direction):
        return direction.value.encode()
    words = {"p": "p", "positive": "p", "n": "n", "negative": "n", "s": "s", "short": "s", "shortest": "s"}
    code = words.get(str(direction).lower())
    if code is None:
        raise ValueError(f"direction {direction!r}: use 'positive', 'negative' or None (the shorter way)")
    return code.encode()


class Axis:
    """One axis of the head (``head.pan`` or ``head.tilt``).

    Positions and distances are host microsteps, speeds microsteps per second. Every call runs to
    completion on the caller's thread under the axis's cross-process lock; moves return at once and
    the axis goes on moving (follow it with :meth:`wait`, :meth:`follow` or :attr:`status`).
    A failed call raises the exception of its library result (see :mod:`mcpt.errors`).
    """

    def __init__(self, head: "Head", index: int, name: str):
        self._head = head
        self._index = index
        self.name = name
        """``"pan"`` or ``"tilt"``."""

    def __repr__(self) -> str:
        return f"<mcpt.Axis {self.name}>"

    def _call(self, function: str, *args) -> int:
        return _call(function, self._head._handle(self._index), *args, subject=self.name)

    def move_to(self, position: int, speed: int, direction: Union[Direction, str, None] = None) -> None:
        """Moves to a host position 0 <= position < RotationSteps.

        ``direction``: ``"positive"``, ``"negative"``, or None for the shorter way on an axis with
        joined ends. A bounded axis is clamped to its travel limits (MinPos..MaxPos).
        Raises InvalidRequestError for a position outside 0..RotationSteps-1 (nothing is written),
        RegisterError when a register step failed.
        """
        code = _direction_code(direction)
        self._call("mcpt_move_dest", _in_range(position, _INT32, "position"),
                   _in_range(speed, _UINT32, "speed"), code)
        self._head._ran(self._index, run=False)

    def move_by(self, distance: int, speed: int) -> None:
        """Moves by a signed distance in host microsteps.

        A bounded axis's target is clamped to MinPos..MaxPos without 32-bit wrap-around.
        Raises RegisterError when a register step failed.
        """
        self._call("mcpt_move_dist", _in_range(distance, _INT32, "distance"), _in_range(speed, _UINT32, "speed"))
        self._head._ran(self._index, run=False)

    def run(self, speed: int) -> None:
        """Runs continuously at a signed host speed until stopped. Speed 0 is only logged.

        A run started inside a ``with`` block of the head is stopped when the block is left, unless
        another move or a stop of the axis came after it. Raises RegisterError on failure.
        """
        self._call("mcpt_move_cont", _in_range(speed, _INT32, "speed"))
        self._head._ran(self._index, run=True)

    def stop(self) -> None:
        """Stops the axis (speed limit 0): it decelerates and stands. Raises RegisterError."""
        self._call("mcpt_move_stop")
        self._head._ran(self._index, run=False)

    @property
    def position(self) -> int:
        """The host position (0 before the axis is ready).

        Reading it also runs the step-loss check (a latched sensor position is compared with
        SensorPos). Raises DeviceIOError when the position could not be read (XACTUAL).
        """
        value = ctypes.c_int()
        self._call("mcpt_get_pos", ctypes.byref(value))
        return value.value

    @property
    def status(self) -> AxisStatus:
        """Ok or failed, moving or stopped; reading it also advances the move's supervision.

        A failed motor-status read counts as a moving motor. An axis reports failed after a position
        error or a failed homing; after a controller reset both axes report failed until they are
        set up again (a new Head) and homed, after a motor driver error that axis until it is homed
        again.
        While the axis is in the limited power mode its halted move is not ended by a query.
        """
        status, motion = ctypes.c_int(), ctypes.c_int()
        self._call("mcpt_get_stat", ctypes.byref(status), ctypes.byref(motion))
        return AxisStatus(ok=status.value != _STATUS_FAILED, moving=motion.value == _MOTION_MOVING)

    @property
    def power_modes(self) -> PowerMode:
        """The power-mode word last recorded for the axis (by any process).

        Setting it switches the power mode: DEFAULT, LIMITED (the motor halts and holds; leaving
        the mode resumes a halted move), MAX, or a combination. Entering the limited mode waits
        for the axis lock while its holder shows that it is still at work (homing: up to a minute),
        and takes over one that stopped working a second ago. Raises RegisterError when a
        register access failed, InvalidRequestError when the word names no mode and the axis is not
        in the limited mode.
        """
        modes = ctypes.c_int()
        self._call("mcpt_get_power_modes", ctypes.byref(modes))
        return PowerMode(modes.value)

    @power_modes.setter
    def power_modes(self, modes: int) -> None:
        self._call("mcpt_set_power_modes", _in_range(int(modes), _INT32, "power modes"))

    def read_register(self, register: Register) -> int:
        """Reads a raw register (a name such as ``"XACTUAL"``, or an address) under the axis lock.

        Returns the 32-bit value, unsigned. Raises DeviceIOError when the transfer failed,
        ValueError for an unknown name or an address outside 0..255.
        """
        value = ctypes.c_uint32()
        self._call("mcpt_read_reg", register_address(self._index, register), ctypes.byref(value))
        return value.value

    def write_register(self, register: Register, value: int) -> None:
        """Writes a raw register (a name or an address) under the axis lock.

        ``value`` is a 32-bit word: 0..2**32-1, or a negative number down to -2**31 (written as its
        two's complement). Raises DeviceIOError when the transfer failed.
        """
        word = _in_range(value, (_INT32[0], _UINT32[1]), "register value") & 0xFFFFFFFF
        self._call("mcpt_write_reg", register_address(self._index, register), word)

    def follow(self, interval: float = _POLL_S, timeout: Optional[float] = None) -> Iterator[Tuple[int, AxisStatus]]:
        """Yields (position, status) every ``interval`` seconds until the axis stands still.

        The last item is the standstill. A move that never shows motion (it had nothing to do) counts
        as ended after 0.3 s. Time is the library's clock (GLib's monotonic clock and sleep).
        Raises WaitTimeout when the axis still moves after ``timeout`` seconds (None: no limit).
        """
        def read() -> Tuple[int, AxisStatus]:
            status = self.status
            return self.position, status
        return follow_axis(self.name, read, interval, timeout, _glib.monotonic, _glib.sleep)

    def wait(self, timeout: Optional[float] = None) -> AxisStatus:
        """Polls until the axis stands still and returns its status (check ``ok``).

        Raises WaitTimeout when the axis still moves after ``timeout`` seconds (None: no limit).
        """
        return wait_axis(self.follow(timeout=timeout))


def follow_axis(name: str, read: Callable[[], Tuple[int, AxisStatus]], interval: float,
                timeout: Optional[float], monotonic: Callable[[], float],
                sleep: Callable[[float], None]) -> Iterator[Tuple[int, AxisStatus]]:
    """Reads (position, status) every ``interval`` seconds of that clock until the axis stands
    still (see :meth:`Axis.follow`)."""
    start = monotonic()
    seen_moving = False
    while True:
        sleep(interval)
        position, status = read()
        elapsed = monotonic() - start
        seen_moving = seen_moving or status.moving
        done = not status.moving and (seen_moving or elapsed >= _NO_MOTION_GRACE_S)
        yield position, status
        if done:
            return
        if timeout is not None and elapsed > timeout:
            raise WaitTimeout(f"{name}: no standstill after {elapsed:.2f} s (position {position})")


def wait_axis(follow: Iterator[Tuple[int, AxisStatus]]) -> AxisStatus:
    """The last status that ``follow`` yields."""
    status = AxisStatus(ok=True, moving=False)
    for _, status in follow:
        pass
    return status


class BlockStops:
    """The ``with`` block of a head: a run it started ends with it, and an exception stops both axes.

    The head sets ``_in_block``, its axes record in ``_runs`` the axes whose last command was a run
    of the block; the head class provides ``axes``, ``closed`` and ``close()``.
    """

    def __init__(self):
        self._in_block = False
        self._runs = set()

    def _ran(self, index: int, run: bool) -> None:
        """An axis command went through: a run (of the block, if one is open) or anything else."""
        if run and self._in_block:
            self._runs.add(index)
        else:
            self._runs.discard(index)

    def __enter__(self):
        self._in_block = True
        self._runs.clear()
        return self

    def __exit__(self, exc_type, exc, tb) -> None:
        self._in_block = False
        try:
            if self.closed:
                return
            if exc_type is not None:
                for axis in self.axes:
                    try:
                        axis.stop()
                    except McptError:
                        pass  # the exception in flight says more
                return
            # A run that the block started must not outlive it; a failed stop is raised (after
            # the other axis's stop).
            failure = None
            for axis in self.axes:
                if axis._index in self._runs:
                    try:
                        axis.stop()
                    except McptError as error:
                        failure = failure or error
            if failure is not None:
                raise failure
        finally:
            self._runs.clear()
            self.close()


# The Head open in this process, if any.
_open_head = None


def _set_open(head) -> None:
    global _open_head
    _open_head = head


class Head(BlockStops):
    """The pan/tilt head: opens the device and sets both axes up from a key file.

    ``Head(config_path)`` runs ``mcpt_init`` (opens "/dev/pantilt" and attaches each axis to its
    cross-process lock and shared record), then ``mcpt_setup`` for the pan and the tilt axis: reads
    each axis's keys ("Pan"/"PanMotorBackend", "Tilt"/"TiltMotorBackend"), writes its register
    table, powers the motor on and sends the axis geometry to the driver. Then call :meth:`home`.
    ``head.pan`` and ``head.tilt`` are the two :class:`Axis` objects.

    Positions are counted within one revolution, so a bounded axis's MinPos, MaxPos and SensorPos
    must lie within 0..RotationSteps. One Head is open at a time in a process: the library keeps one
    pair of axis records per process and opening resets them, so opening a Head closes the one
    opened before it.

    Use it as a context manager: leaving the ``with`` block closes the head. Leaving it normally
    first stops each axis whose last command in the block was :meth:`Axis.run` (a positioning move
    goes on to its end); leaving it by an exception first stops both axes. The library's messages
    go to the ``mcpt`` logger of :mod:`logging`.

    A head that the head service serves is refused with HeadOwnedError, which names the service:
    drive it through the service instead. ``force_direct=True`` (or ``MCPT_FORCE_DIRECT=1``)
    drives it all the same, for diagnosis only (see :mod:`mcpt._owner`).

    Raises KeyFileError when the key file cannot be loaded, DeviceIOError when the device cannot be
    opened or a key is missing or unreadable (RotationSteps 0 or below included), RegisterError
    when the register set-up or the power-on failed. A bounded axis whose MinPos, MaxPos or
    SensorPos lies outside 0..RotationSteps is set up all the same, with a warning in the log.
    """

    def __init__(self, config_path: Union[str, os.PathLike], *, force_direct: bool = False):
        library()
        super().__init__()
        self._devs: Optional[ctypes.Array] = None
        self._claim: Optional[int] = None
        self._keys = _glib.KeyFile(config_path)
        self.pan = Axis(self, 0, "pan")
        self.tilt = Axis(self, 1, "tilt")
        try:
            if _open_head is not None:
                _open_head.close()  # opening resets the library's axis records under it
            self._claim = _owner.claim(force_direct)
            devs = c_dev_list()
            _call("mcpt_init", ctypes.byref(devs))
            self._devs = devs
            for axis in self.axes:
                _call("mcpt_setup", self._handle(axis._index), self._keys.handle, subject=axis.name)
        except BaseException:
            self._devs = None
            self._keys.close()
            self._release_claim()
            raise
        _set_open(self)

    def _release_claim(self) -> None:
        if self._claim is not None:
            os.close(self._claim)
            self._claim = None

    @property
    def axes(self) -> Tuple[Axis, Axis]:
        """(pan, tilt)."""
        return (self.pan, self.tilt)

    @property
    def closed(self) -> bool:
        """True once the head is closed (or failed to open)."""
        return self._devs is None

    def _handle(self, index: int) -> int:
        if self._devs is None:
            raise McptError("the mcpt.Head is closed (or a newer Head was opened in this process)")
        return self._devs[index]

    def home(self) -> None:
        """Homes both axes against their sensors; returns when both sequences have ended.

        Takes both axis locks, pan first. It returns within the sequences' countdowns (at most about
        32 s) whatever the controller answers. An axis whose homing failed is left halted at
        position 0. What homing measures (the sensor's width for the step-loss check, the speed
        compensation) serves only this process: home in the process that moves.
        Raises HomingError when a sequence failed, and without a run while a controller reset has
        left the axes in need of a set-up (open a new Head from a key file without NoInitialize);
        RegisterError when a register write failed.
        """
        self._handle(0)
        _call("mcpt_home_position", self._devs)

    def stop(self) -> None:
        """Stops both axes (see :meth:`Axis.stop`)."""
        for axis in self.axes:
            axis.stop()

    def close(self) -> None:
        """Closes the head: the axes are left as they are; the Head cannot be used afterwards."""
        if self._devs is None:
            return
        self._devs = None
        self._keys.close()
        self._release_claim()
        if _open_head is self:
            _set_open(None)

    def __repr__(self) -> str:
        return f"<mcpt.Head {self._keys.path!r}{' closed' if self.closed else ''}>"
