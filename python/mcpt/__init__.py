# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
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
:class:`McptError`, with what the library logged during the call; every message of the library also
goes to the ``mcpt`` logger of :mod:`logging`. The library is loaded on first use: see
:mod:`mcpt._library` for where it is looked for (``$MCPT_LIBRARY`` names a build tree's).

Where the head service (``mcptd``) owns the head, as on a production install, :class:`ServiceHead`
drives it through the service with the same methods, exceptions and ``with`` block::

    with mcpt.ServiceHead() as head:          # the service on the system bus (or $MCPT_SERVICE_ADDRESS)
        head.home()
        head.pan.move_to(12800, speed=20000, direction="positive")
        print(head.pan.wait(timeout=10))
"""

from ._glib import monotonic, sleep
from ._library import LIBRARY_ENV, LIBRARY_NAME, library_path
from .errors import (BUS_ERRORS, RESULT_ERRORS, DeviceIOError, HeadBusyError, HeadUnreachableError,
                     HomingCancelledError, HomingError, InvalidArgumentError, InvalidRequestError, KeyFileError,
                     LibraryNotFoundError, LimitedError, McptError, NotHomedError, NotSetUpError, RegisterError,
                     ServiceError, ServiceStoppingError, ServiceUnavailableError, StoppedError, WaitTimeout)
from ._owner import HeadOwnedError
from .head import Axis, AxisStatus, Direction, Head, PowerMode
from .registers import AXIS_REGISTERS, CONTROLLER_REGISTERS
from .service import ServiceAxis, ServiceHead

__all__ = [
    "Head", "Axis", "ServiceHead", "ServiceAxis", "AxisStatus", "Direction", "PowerMode",
    "McptError", "HeadOwnedError", "DeviceIOError", "HomingError", "RegisterError", "InvalidRequestError",
    "KeyFileError", "LibraryNotFoundError", "WaitTimeout", "RESULT_ERRORS",
    "ServiceError", "ServiceUnavailableError", "HeadBusyError", "NotSetUpError", "NotHomedError",
    "HomingCancelledError", "ServiceStoppingError", "StoppedError", "HeadUnreachableError", "LimitedError",
    "InvalidArgumentError", "BUS_ERRORS",
    "AXIS_REGISTERS", "CONTROLLER_REGISTERS", "LIBRARY_ENV", "LIBRARY_NAME", "library_path",
    "monotonic", "sleep",
]
