# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
"""The head through the head service (``mcptd``, bus name io.wrenfall.PanTilt1), on Gio.

On a production install the device belongs to the service's user: :class:`ServiceHead` drives the
head through the service, with the methods, exceptions and ``with`` block of :class:`mcpt.Head`.
The service owns the key file, the set-up and the homing results, so a ServiceHead takes no key
file and opening it changes nothing on the head. The bus interface is described in
``bus/io.wrenfall.PanTilt1.xml``; Gio comes from python3-gi, imported when a ServiceHead opens.
"""

from __future__ import annotations

import os
import time
from typing import Callable, Iterator, List, Optional, Tuple, Union

from . import _owner
from .errors import McptError, ServiceUnavailableError, WaitTimeout, bus_error_for
from .head import (_INT32, _POLL_S, _UINT32, AxisStatus, BlockStops, Direction, PowerMode, _direction_code,
                   _in_range, follow_axis, wait_axis)
from .registers import Register, register_address

BUS_NAME = "io.wrenfall.PanTilt1"
MANAGER_PATH = "/io/wrenfall/PanTilt1"
AXIS_PATHS = (MANAGER_PATH + "/Pan", MANAGER_PATH + "/Tilt")
MANAGER = BUS_NAME + ".Manager"
AXIS = BUS_NAME + ".Axis"
REGISTERS = BUS_NAME + ".Registers"
ADDRESS_ENV = "MCPT_SERVICE_ADDRESS"
"""Names the bus of the service (a D-Bus address) when no address is given."""

# The manager's Registers reach the controller-wide registers, below the first motor's block.
_CONTROLLER_BLOCK_END = 0x20
# A call waits this long for its answer (the service answers at once or refuses; homing and moves
# end in signals, not in the answer).
_CALL_TIMEOUT_MS = 60000
_DIRECTIONS = {b"p": "positive", b"n": "negative", b"s": "short"}


def _gio():
    try:
        from gi.repository import Gio, GLib
    except ImportError as exc:  # no python3-gi
        raise ServiceUnavailableError(f"mcpt.ServiceHead needs GObject introspection for Python "
                                      f"(Debian: python3-gi): {exc}") from exc
    return Gio, GLib


class ServiceAxis:
    """One axis through the service (``head.pan`` or ``head.tilt``), as :class:`mcpt.Axis`.

    Positions and distances are microsteps, speeds microsteps per second. Moves return once the
    service has started them. A failed call raises the exception of the service's error: the
    library's results as for :class:`mcpt.Axis` (DeviceIOError, RegisterError, ...), the service's
    own refusals as subclasses of :class:`mcpt.ServiceError`, and an argument the service refuses
    (a speed above the axis's MaxSpeed, a distance beyond MaxDistance) as InvalidArgumentError.
    """

    def __init__(self, head: "ServiceHead", index: int, name: str):
        self._head = head
        self._index = index
        self.name = name
        """``"pan"`` or ``"tilt"``."""

    def __repr__(self) -> str:
        return f"<mcpt.ServiceAxis {self.name}>"

    def _call(self, method: str, signature: Optional[str] = None, args: tuple = (),
              interface: str = AXIS, path: Optional[str] = None) -> tuple:
        return self._head._call(path or AXIS_PATHS[self._index], interface, method, signature, args, self.name)

    def move_to(self, position: int, speed: int, direction: Union[Direction, str, None] = None) -> None:
        """Moves to 0 <= position < RotationSteps at speed 1..MaxSpeed (see :meth:`mcpt.Axis.move_to`).

        NotSetUpError before a set-up, NotHomedError on a bounded axis that is not homed.
        """
        way = _DIRECTIONS[_direction_code(direction)]
        self._call("MoveTo", "(ius)", (_in_range(position, _INT32, "position"),
                                       _in_range(speed, _UINT32, "speed"), way))
        self._head._ran(self._index, run=False)

    def move_by(self, distance: int, speed: int) -> None:
        """Moves by a signed distance (at most MaxDistance either way) at speed 1..MaxSpeed."""
        self._call("MoveBy", "(iu)", (_in_range(distance, _INT32, "distance"), _in_range(speed, _UINT32, "speed")))
        self._head._ran(self._index, run=False)

    def run(self, speed: int) -> None:
        """Runs at a signed speed (1..MaxSpeed either way; 0 is refused: use stop) until stopped.

        A run started inside a ``with`` block is stopped when the block is left, unless another
        move or a stop of the axis came after it; the service also stops it when this process
        leaves the bus.
        """
        self._call("Run", "(i)", (_in_range(speed, _INT32, "speed"),))
        self._head._ran(self._index, run=True)

    def stop(self) -> None:
        """Stops the axis, ahead of every call waiting for the head (while homing runs: cancels it)."""
        self._call("Stop")
        self._head._ran(self._index, run=False)

    def _poll(self) -> Tuple[int, AxisStatus]:
        position, status, moving = self._call("Poll")
        return position, AxisStatus(ok=status == "ok", moving=moving)

    @property
    def position(self) -> int:
        """The position, read from the head now (Poll)."""
        return self._poll()[0]

    @property
    def status(self) -> AxisStatus:
        """Ok or failed, moving or stopped, read from the head now (Poll). A move the service started
        counts as moving until it has ended."""
        return self._poll()[1]

    @property
    def power_modes(self) -> PowerMode:
        """The axis's power modes; setting them switches the mode (a nonzero combination of DEFAULT,
        LIMITED and MAX)."""
        return PowerMode(self._head._property(AXIS_PATHS[self._index], AXIS, "PowerModes"))

    @power_modes.setter
    def power_modes(self, modes: int) -> None:
        self._call("SetPowerModes", "(u)", (_in_range(int(modes), _UINT32, "power modes"),))

    @property
    def max_speed(self) -> int:
        """The fastest speed the service lets a move ask for (the key file's MaxSpeed of the axis)."""
        return self._head._property(AXIS_PATHS[self._index], AXIS, "MaxSpeed")

    @property
    def default_speed(self) -> int:
        """The speed for a move that names none (the key file's DefaultSpeed of the axis)."""
        return self._head._property(AXIS_PATHS[self._index], AXIS, "DefaultSpeed")

    def _register_path(self, address: int) -> str:
        return MANAGER_PATH if address < _CONTROLLER_BLOCK_END else AXIS_PATHS[self._index]

    def read_register(self, register: Register) -> int:
        """Reads a raw register (a name such as ``"XACTUAL"``, or an address); GCONF and GSTAT through
        the service's manager object. Returns the 32-bit value, unsigned."""
        address = register_address(self._index, register)
        return self._call("ReadRegister", "(y)", (address,), REGISTERS, self._register_path(address))[0]

    def write_register(self, register: Register, value: int) -> None:
        """Writes a raw register (see :meth:`mcpt.Axis.write_register`). A write that moves or redefines
        the motor leaves the axis not homed."""
        address = register_address(self._index, register)
        word = _in_range(value, (_INT32[0], _UINT32[1]), "register value") & 0xFFFFFFFF
        self._call("WriteRegister", "(yu)", (address, word), REGISTERS, self._register_path(address))

    def follow(self, interval: float = _POLL_S, timeout: Optional[float] = None) -> Iterator[Tuple[int, AxisStatus]]:
        """Yields (position, status) every ``interval`` seconds until the axis stands still (see
        :meth:`mcpt.Axis.follow`); time is this process's monotonic clock."""
        return follow_axis(self.name, self._poll, interval, timeout, time.monotonic, time.sleep)

    def wait(self, timeout: Optional[float] = None) -> AxisStatus:
        """Polls until the axis stands still and returns its status (check ``ok``)."""
        return wait_axis(self.follow(timeout=timeout))


class ServiceHead(BlockStops):
    """The pan/tilt head through the head service, with the methods of :class:`mcpt.Head`.

    ``ServiceHead()`` finds the service on ``address`` (a D-Bus address) when given, else on
    ``$MCPT_SERVICE_ADDRESS``, else on the bus that the owner file of the service holding the head
    names (the simulated head's of ``$MCPT_SIM_STATE`` first, then the real head's), else on the
    system bus and then the session bus; it raises ServiceUnavailableError when none has it.
    ``head.pan`` and ``head.tilt`` are the two :class:`ServiceAxis` objects. The service has set
    the axes up already; :meth:`home` homes them through it. Use a ServiceHead from one thread.

    Use it as a context manager: leaving the ``with`` block closes it; leaving it normally first
    stops each axis whose last command in the block was a run, leaving it by an exception first
    stops both axes. Closing a ServiceHead leaves the head to the service (a move goes on).
    """

    def __init__(self, address: Optional[str] = None):
        super().__init__()
        self._gio, self._glib = _gio()
        self._connection, self.address, self._own_connection = self._connect(address)
        self._context = self._glib.MainContext.new()
        self._homing_ends: List[tuple] = []
        # Signals are dispatched in this object's own context, iterated while it waits for them.
        self._context.push_thread_default()
        try:
            self._subscription = self._connection.signal_subscribe(
                BUS_NAME, MANAGER, "HomingFinished", MANAGER_PATH, None, self._gio.DBusSignalFlags.NONE,
                lambda _c, _s, _p, _i, _m, args: self._homing_ends.append(args.unpack()))
        finally:
            self._context.pop_thread_default()
        self.pan = ServiceAxis(self, 0, "pan")
        self.tilt = ServiceAxis(self, 1, "tilt")

    def _places(self, address: Optional[str]) -> List[Tuple[str, bool, Callable]]:
        """Where to look, in order: (what, an address of its own, how to connect)."""
        Gio = self._gio

        def at(where: str) -> Callable:
            return lambda: Gio.DBusConnection.new_for_address_sync(
                where, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
                Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)

        explicit = address or os.environ.get(ADDRESS_ENV, "")
        if explicit:
            return [(explicit, True, at(explicit))]
        places = []
        # The service that holds the head names its bus in its owner file.
        for simulated in ((True, False) if os.environ.get("MCPT_SIM_STATE") else (False,)):
            path = _owner.owner_file(simulated)
            published = _owner.read_owner(path)[1]
            if published:
                places.append((f"{published} (named in {path})", True, at(published)))
        places.append(("the system bus", False, lambda: Gio.bus_get_sync(Gio.BusType.SYSTEM, None)))
        places.append(("the session bus", False, lambda: Gio.bus_get_sync(Gio.BusType.SESSION, None)))
        return places

    def _connect(self, address: Optional[str]):
        Gio = self._gio
        tried = []
        for where, own, connect in self._places(address):
            try:
                connection = connect()
                owned = connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                             "NameHasOwner", self._glib.Variant("(s)", (BUS_NAME,)), None,
                                             Gio.DBusCallFlags.NONE, _CALL_TIMEOUT_MS, None).unpack()[0]
            except self._glib.Error as exc:
                tried.append(f"  {where}: {exc.message}")
                continue
            if owned:
                return connection, where, own
            tried.append(f"  {where}: no {BUS_NAME} on it")
            if own:
                connection.close_sync(None)
        raise ServiceUnavailableError("mcpt: the head service is not running. Looked on:\n" + "\n".join(tried) +
                                      f"\nStart it (systemctl start mcptd) or name its bus in ${ADDRESS_ENV}.")

    @property
    def axes(self) -> Tuple[ServiceAxis, ServiceAxis]:
        """(pan, tilt)."""
        return (self.pan, self.tilt)

    @property
    def closed(self) -> bool:
        """True once the ServiceHead is closed."""
        return self._connection is None

    def _call(self, path: str, interface: str, method: str, signature: Optional[str], args: tuple,
              subject: str = "") -> tuple:
        if self._connection is None:
            raise McptError("the mcpt.ServiceHead is closed")
        params = self._glib.Variant(signature, args) if signature else None
        try:
            reply = self._connection.call_sync(BUS_NAME, path, interface, method, params, None,
                                               self._gio.DBusCallFlags.NONE, _CALL_TIMEOUT_MS, None)
        except self._glib.Error as exc:
            name = self._gio.DBusError.get_remote_error(exc) or ""
            text = exc.message
            if name and text.startswith(f"GDBus.Error:{name}: "):
                text = text[len(f"GDBus.Error:{name}: "):]
            if not name:
                raise ServiceUnavailableError(f"{method}({subject}): the head service: {text}", call=method) from None
            raise bus_error_for(name, text, method, subject) from None
        return reply.unpack() if reply is not None else ()

    def _property(self, path: str, interface: str, name: str):
        return self._call(path, "org.freedesktop.DBus.Properties", "Get", "(ss)", (interface, name))[0]

    def home(self, timeout: Optional[float] = None) -> None:
        """Homes both axes through the service (a full set-up first); returns when homing has ended.

        Raises HomingError when it failed, HomingCancelledError when a stop cancelled it,
        HeadBusyError while another homing runs. Homing ends within its countdowns; ``timeout``
        (seconds, None: no limit) bounds the wait for its end with WaitTimeout.
        """
        self._homing_ends.clear()
        self._call(MANAGER_PATH, MANAGER, "Home", None, ())
        deadline = None if timeout is None else time.monotonic() + timeout
        while not self._homing_ends:
            if not self._context.iteration(False):
                time.sleep(0.005)
            if deadline is not None and time.monotonic() > deadline:
                raise WaitTimeout(f"Home: homing has not ended within {timeout} s", call="Home")
        success, name, message = self._homing_ends.pop(0)
        if not success:
            raise bus_error_for(name, message, "Home")

    def stop(self) -> None:
        """Stops both axes at once (StopAll), ahead of every waiting call; cancels a homing that runs."""
        self._call(MANAGER_PATH, MANAGER, "StopAll", None, ())
        for axis in self.axes:
            self._ran(axis._index, run=False)

    def close(self) -> None:
        """Closes the ServiceHead; the head stays with the service as it is."""
        if self._connection is None:
            return
        self._connection.signal_unsubscribe(self._subscription)
        while self._context.iteration(False):
            pass
        if self._own_connection:
            self._connection.close_sync(None)
        self._connection = None

    def __repr__(self) -> str:
        return f"<mcpt.ServiceHead on {self.address}{' closed' if self.closed else ''}>"
