"""Library results as exceptions.

Every call of the library returns a result code; the bindings turn each failure into an exception of
its own class, all under :class:`McptError`. The exception says which call failed and what the code
means; the library's own messages (which register, which key, how far off) stay in the system log,
where the library writes them (see ``openlog`` in the host, or ``journalctl``).
"""

from __future__ import annotations

from typing import Dict, Optional, Type


class McptError(Exception):
    """Base class of every error that the bindings raise.

    ``code`` is the library's result code (``None`` for failures found before the library was
    called: a key file that cannot be read, a library that cannot be found, a closed head), and
    ``call`` the name of the C function that returned it.
    """

    code: Optional[int] = None
    macro: Optional[str] = None
    meaning: str = "the call failed"

    def __init__(self, message: str, *, call: Optional[str] = None, code: Optional[int] = None):
        super().__init__(message)
        self.call = call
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


RESULT_ERRORS: Dict[int, Type[McptError]] = {
    cls.code: cls for cls in (DeviceIOError, HomingError, RegisterError, InvalidRequestError)
}
"""The exception class of each library result code."""


def error_for(code: int, call: str, subject: str = "") -> McptError:
    """The exception for result ``code`` of C function ``call`` (``subject``: the axis, if any)."""
    cls = RESULT_ERRORS.get(code, McptError)
    what = f"{call}({subject})" if subject else call
    name = f"{cls.macro}: {cls.meaning}" if cls.macro else "an unknown result"
    return cls(f"{what} returned {code} ({name}); the library's own message went to syslog "
               "('journalctl -e' shows it where the journal runs; without a system logger it is lost)",
               call=call, code=code)


def check(code: int, call: str, subject: str = "") -> int:
    """Returns a non-negative result ``code``; raises its exception for a negative one."""
    if code < 0:
        raise error_for(code, call, subject)
    return code
