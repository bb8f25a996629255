# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
"""Who owns the head, looked at before the library drives it from this process.

The head service (``mcptd``) holds an exclusive ``flock`` on the head's device node for as long as it
runs, whatever bus it serves on, and names that bus in its owner file: beside the simulated head's
state file (``STATE.owner``), for the real head in ``$MCPT_RUNTIME_DIR`` (else ``/run/mcptd``) as
``pantilt.owner``; a key file of one group, ``[Owner]``, with ``Pid`` and ``Address``. A head that
the service holds is refused here: what a direct host does (a set-up, a homing) would change the
head behind the service's back. A direct host holds a shared lock on the node until it closes, so
that no service takes the head from under it (direct hosts share it among themselves).
``force=True`` or ``MCPT_FORCE_DIRECT=1`` drives a held head all the same, for diagnosis only.
"""

import configparser
import errno
import fcntl
import os
import stat
from typing import Optional, Tuple

from .errors import McptError

DEVICE_PATH = "/dev/pantilt"
FORCE_ENV = "MCPT_FORCE_DIRECT"


class HeadOwnedError(McptError):
    """The head service owns the head: this process may not drive it directly.

    ``pid`` and ``address`` name the service (``None`` when it named itself nowhere, or not yet).
    """

    def __init__(self, pid: Optional[int], address: Optional[str]):
        who = "a process that names no bus" if pid is None else f"pid {pid}" + (f" on {address}" if address else "")
        super().__init__(f"the head is served by the head service ({who}): drive it through the service "
                         f"with mcpt.ServiceHead(), which has the same calls (the mcpt tool on the command "
                         f"line); for diagnosis only, mcpt.Head(..., force_direct=True) or {FORCE_ENV}=1 "
                         f"drives it beside the service, which then does not know what changed")
        self.pid = pid
        self.address = address


def owner_file(simulated: bool) -> str:
    """The owner file of the simulated head this process reaches, or of the real head."""
    state = os.environ.get("MCPT_SIM_STATE", "")
    if simulated and state:
        return state + ".owner"
    return os.path.join(os.environ.get("MCPT_RUNTIME_DIR") or "/run/mcptd", "pantilt.owner")


def read_owner(path: str) -> Tuple[Optional[int], Optional[str]]:
    """(pid, address) of a living process that the owner file names, else (None, None)."""
    parser = configparser.ConfigParser(interpolation=None)
    try:
        parser.read(path)
        pid = parser.getint("Owner", "Pid")
        address = parser.get("Owner", "Address", fallback="") or None
    except (configparser.Error, ValueError, OSError):
        return None, None
    try:
        os.kill(pid, 0)
    except PermissionError:
        pass
    except (OSError, OverflowError):
        return None, None
    return pid, address


def claim(force: bool = False) -> Optional[int]:
    """Takes a shared lock on the head's node for a direct host and returns its descriptor (the
    caller closes it with the head); None when the node cannot be opened here (the library then
    says why) or the head is driven by force beside its service. Raises HeadOwnedError when a
    service holds the head, unless forced."""
    force = force or os.environ.get(FORCE_ENV, "") not in ("", "0")
    try:
        fd = os.open(DEVICE_PATH, os.O_RDWR | os.O_CLOEXEC)
    except OSError:
        # Not allowed to open the node (the real head is its service's alone): its owner file tells.
        pid, address = read_owner(owner_file(False))
        if pid is not None and not force:
            raise HeadOwnedError(pid, address) from None
        return None
    try:
        fcntl.flock(fd, fcntl.LOCK_SH | fcntl.LOCK_NB)
        return fd
    except OSError as e:
        simulated = stat.S_ISREG(os.fstat(fd).st_mode)  # the simulated head's node is its state file
        os.close(fd)
        if e.errno not in (errno.EWOULDBLOCK, errno.EAGAIN):
            raise
    if force:
        return None
    raise HeadOwnedError(*read_owner(owner_file(simulated)))
