# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
"""Library results as exceptions.

Every call of the library returns a result code; the bindings turn each failure into an exception of
its own class, all under :class:`McptError`. The exception says which call failed, what the code
means and what the library logged during the call (which register, which key, how far off); every
message of the library also goes to the ``mcpt`` logger of :mod:`logging`.
"""

from __future__ import annotations

from typing import Dict, List, Optional, Sequence, Type


class McptError(Exception):
    """Base class of every error that the bindings raise.

    ``code`` is the library's result code (``None`` for failures found before the library was
    called: a key file that cannot be read, a library that cannot be found, a closed head), and
    ``call`` the name of the C function that returned it.
    """

    code: Optional[int] = None
    macro: Optional[str] = None
    meaning: str = "the call failed"
    bus_error: Optional[str] = None
    """The D-Bus error name of a failure that the head service reported (:class:`mcpt.ServiceHead`)."""

    def __init__(self, message: str, *, call: Optional[str] = None, code: Optional[int] = None,
                 messages: Sequence[str] = ()):
        super().__init__(message)
        self.call = call
        self.messages: List[str] = list(messages)
        """What the library (or the head service) logged during the call, in order."""
        if code is not None:
            self.code = code


class DeviceIOError(McptError):
    """MCPT_ERR_IO (-1): a driver call or the device node failed, or a required key is missing.

    Raised by the opening of the head when "/dev/pantilt" cannot be opened, by the set-up when a
    key is missing or unreadable (or RotationSteps is not positive), by a raw register access whose
    transfer failed, and by a position read that failed.
    """

    code = -1
    macro = "MCPT_ERR_IO"
    meaning = "a driver call or the device node failed, or a required key is missing"


class HomingError(McptError):
    """MCPT_ERR_HOMING (-2): a homing sequence failed.

    The axis whose homing failed is left halted at position 0. After a controller reset homing
    fails this way, without a run, until both axes have been set up again (open a new
    :class:`mcpt.Head` from a key file without NoInitialize).
    """

    code = -2
    macro = "MCPT_ERR_HOMING"
    meaning = "a homing sequence failed"


class RegisterError(McptError):
    """MCPT_ERR_REGISTER (-4): a register step of the command failed.

    A move, stop, set-up or power-mode change whose register transfer did not go through.
    """

    code = -4
    macro = "MCPT_ERR_REGISTER"
    meaning = "a register step of the command failed"


class InvalidRequestError(McptError):
    """MCPT_ERR_INVALID (-5): the request names nothing to act on.

    A destination outside 0..RotationSteps-1, a power-mode word that names no mode while the axis
    is not in the limited mode, homing before both axes have been set up.
    """

    code = -5
    macro = "MCPT_ERR_INVALID"
    meaning = "the request names nothing to act on"


class KeyFileError(McptError):
    """The key file could not be loaded by GLib (missing, unreadable, or not a key file)."""


class LibraryNotFoundError(McptError):
    """The shared library could not be loaded; the message lists every place that was tried."""


class WaitTimeout(McptError, TimeoutError):
    """An axis did not come to a standstill within the timeout of :meth:`mcpt.Axis.wait`."""


class ServiceError(McptError):
    """A refusal of the head service (:class:`mcpt.ServiceHead`) under its own rules, or no service.

    ``bus_error`` is the D-Bus error name; the library results the service reports raise the
    classes above (DeviceIOError, HomingError, RegisterError, InvalidRequestError) instead.
    """


class ServiceUnavailableError(ServiceError):
    """No head service on the bus (or the bus cannot be reached); the message says where it looked."""


class HeadBusyError(ServiceError):
    """io.wrenfall.PanTilt1.Error.Busy: homing runs (only stops and polls are served), or an axis
    moves where the call needs it standing."""


class NotSetUpError(ServiceError):
    """io.wrenfall.PanTilt1.Error.NotSetUp: the axis is not set up (also after a controller reset)."""


class NotHomedError(ServiceError):
    """io.wrenfall.PanTilt1.Error.NotHomed: a bounded axis has no valid reference: home it first."""


class HomingCancelledError(ServiceError, HomingError):
    """io.wrenfall.PanTilt1.Error.Cancelled: homing was cancelled by a stop; both axes are not homed."""


class ServiceStoppingError(ServiceError):
    """io.wrenfall.PanTilt1.Error.Stopping: the service is shutting down."""


class StoppedError(ServiceError):
    """io.wrenfall.PanTilt1.Error.Stopped: a stop came after the request was taken; it never
    reached the head."""


class HeadUnreachableError(ServiceError, DeviceIOError):
    """io.wrenfall.PanTilt1.Error.HeadUnreachable: the head does not answer (a position or status
    read failed), as DeviceIOError for a direct :class:`mcpt.Head`."""


class LimitedError(ServiceError):
    """io.wrenfall.PanTilt1.Error.Limited: a move asked in the limited power mode (leave it first)."""


class InvalidArgumentError(McptError, ValueError):
    """org.freedesktop.DBus.Error.InvalidArgs: the service refused an argument (out of its range, a
    speed above the axis's MaxSpeed, a register that the object does not reach); nothing was done."""


RESULT_ERRORS: Dict[int, Type[McptError]] = {
    cls.code: cls for cls in (DeviceIOError, HomingError, RegisterError, InvalidRequestError)
}
"""The exception class of each library result code."""

_BUS = "io.wrenfall.PanTilt1.Error."
BUS_ERRORS: Dict[str, Type[McptError]] = {
    _BUS + "Device": DeviceIOError,
    _BUS + "Homing": HomingError,
    _BUS + "Register": RegisterError,
    _BUS + "Invalid": InvalidRequestError,
    _BUS + "Busy": HeadBusyError,
    _BUS + "Stopping": ServiceStoppingError,
    _BUS + "NotSetUp": NotSetUpError,
    _BUS + "NotHomed": NotHomedError,
    _BUS + "Cancelled": HomingCancelledError,
    _BUS + "Stopped": StoppedError,
    _BUS + "HeadUnreachable": HeadUnreachableError,
    _BUS + "Limited": LimitedError,
    "org.freedesktop.DBus.Error.InvalidArgs": InvalidArgumentError,
}
"""The exception class of each D-Bus error that the head service answers with."""


def bus_error_for(name: str, text: str, call: str, subject: str = "") -> McptError:
    """The exception for the head service's error ``name`` with message ``text``, for the bus
    method ``call`` (``subject``: the axis, if any). An unknown name raises ServiceError."""
    cls = BUS_ERRORS.get(name, ServiceError)
    what = f"{call}({subject})" if subject else call
    error = cls(f"{what}: {name}: {text}", call=call, messages=[text] if text else [])
    error.bus_error = name
    return error


def error_for(code: int, call: str, subject: str = "", messages: Sequence[str] = ()) -> McptError:
    """The exception for result ``code`` of C function ``call`` (``subject``: the axis, if any), with
    the library's ``messages`` of that call."""
    cls = RESULT_ERRORS.get(code, McptError)
    what = f"{call}({subject})" if subject else call
    name = f"{cls.macro}: {cls.meaning}" if cls.macro else "an unknown result"
    said = f": {'; '.join(messages)}" if messages else " (the library logged nothing)"
    return cls(f"{what} returned {code} ({name}){said}", call=call, code=code, messages=messages)


def check(code: int, call: str, subject: str = "", messages: Sequence[str] = ()) -> int:
    """Returns a non-negative result ``code``; raises its exception for a negative one."""
    if code < 0:
        raise error_for(code, call, subject, messages)
    return code
