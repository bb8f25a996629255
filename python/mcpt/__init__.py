"""Python bindings of the pan/tilt head library (libmotorcontrol_pan_tilt_wrenfall).

Drives the two stepper axes of a camera pan/tilt head through the library's C interface, with no
compiler needed (ctypes over the shared library; key files through GLib)::

    import mcpt

    with mcpt.Head("pantilt.conf") as head:   # open the device, set both axes up
        head.home()                           # home both axes against their sensors
        head.pan.move_to(12800, speed=20000, direction="positive")
        status = head.pan.wait(timeout=10)
        print(head.pan.position, status)

Call order: open a :class:`Head`, :meth:`Head.home`, then move, stop and poll the axes
(:class:`Axis`). Every failed call raises the exception of its library result, all under
:class:`McptError`; the library's own messages go to syslog. The library is loaded on first use:
see :mod:`mcpt._library` for where it is looked for (``$MCPT_LIBRARY`` names a build tree's).
"""

from ._glib import monotonic, sleep
from ._library import LIBRARY_ENV, LIBRARY_NAME, library_path
from .errors import (DeviceIOError, HomingError, InvalidRequestError, KeyFileError, LibraryNotFoundError,
                     McptError, RegisterError, WaitTimeout, RESULT_ERRORS)
from ._owner import HeadOwnedError
from .head import Axis, AxisStatus, Direction, Head, PowerMode
from .registers import AXIS_REGISTERS, CONTROLLER_REGISTERS

__all__ = [
    "Head", "Axis", "AxisStatus", "Direction", "PowerMode",
    "McptError", "HeadOwnedError", "DeviceIOError", "HomingError", "RegisterError", "InvalidRequestError",
    "KeyFileError", "LibraryNotFoundError", "WaitTimeout", "RESULT_ERRORS",
    "AXIS_REGISTERS", "CONTROLLER_REGISTERS", "LIBRARY_ENV", "LIBRARY_NAME", "library_path",
    "monotonic", "sleep",
]
