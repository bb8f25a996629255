# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
"""Finding and loading the shared library, and the C declarations of its calls.

The library is looked for, in this order:

1. ``$MCPT_LIBRARY``, when set: the library file itself, or a build folder (its
   ``src/libmotorcontrol_pan_tilt_wrenfall.so.1``). Nothing else is tried then, so a build tree is
   never silently replaced by an installed library.
2. The library that the install step (or the build tree) put next to this package: its path is
   recorded in ``mcpt/_location.py`` when the package is installed or copied into the build tree.
3. ``libmotorcontrol_pan_tilt_wrenfall.so.1``, the library's SONAME, in the dynamic linker's
   search path (``LD_LIBRARY_PATH``, ``/etc/ld.so.cache``).

Nothing is loaded at import time, so ``import mcpt`` and ``help(mcpt)`` work without the library.

Once loaded, the library hands every message it logs to this module (``mcpt_set_log_handler``),
which passes it on to Python's :mod:`logging` under the logger ``mcpt`` (``LOG_ERR`` as ERROR,
``LOG_WARNING`` as WARNING, ``LOG_NOTICE`` and ``LOG_INFO`` as INFO, ``LOG_DEBUG`` as DEBUG) and
keeps the messages of the call that runs on this thread for its exception.
"""

from __future__ import annotations

import ctypes
import logging
import os
import threading
from ctypes import CFUNCTYPE, POINTER, c_char, c_char_p, c_int, c_int32, c_uint32, c_void_p
from typing import List, Mapping, Optional, Tuple

from .errors import LibraryNotFoundError

LIBRARY_NAME = "libmotorcontrol_pan_tilt_wrenfall.so.1"
LIBRARY_ENV = "MCPT_LIBRARY"

try:
    from . import _location  # written by the build or the install step
    RECORDED_LIBRARY: Optional[str] = _location.LIBRARY
except ImportError:
    RECORDED_LIBRARY = None

c_dev_p = c_void_p
c_dev_list = POINTER(c_void_p)
# mcpt_log_fn: void (*)(int priority, const char *message, void *user)
_LOG_FN = CFUNCTYPE(None, c_int, c_char_p, c_void_p)

_PROTOTYPES = {
    "mcpt_init": (c_int, [POINTER(c_dev_list)]),
    "mcpt_setup": (c_int, [c_dev_p, c_void_p]),
    "mcpt_home_position": (c_int, [c_dev_list]),
    "mcpt_move_dist": (c_int, [c_dev_p, c_int32, c_uint32]),
    "mcpt_move_dest": (c_int, [c_dev_p, c_int32, c_uint32, c_char]),
    "mcpt_move_cont": (c_int, [c_dev_p, c_int32]),
    "mcpt_move_stop": (c_int, [c_dev_p]),
    "mcpt_get_pos": (c_int, [c_dev_p, POINTER(c_int)]),
    "mcpt_get_stat": (c_int, [c_dev_p, POINTER(c_int), POINTER(c_int)]),
    "mcpt_set_power_modes": (c_int, [c_dev_p, c_int32]),
    "mcpt_get_power_modes": (c_int, [c_dev_p, POINTER(c_int)]),
    "mcpt_read_reg": (c_int, [c_dev_p, c_int, POINTER(c_uint32)]),
    "mcpt_write_reg": (c_int, [c_dev_p, c_int, c_uint32]),
    "mcpt_set_log_handler": (None, [_LOG_FN, c_void_p]),
}

_loaded: Optional[Tuple[ctypes.CDLL, str]] = None

LOGGER = logging.getLogger("mcpt")
"""The logger of the library's messages."""

# syslog priorities (LOG_EMERG 0 .. LOG_DEBUG 7) as logging levels.
_LEVELS = (logging.CRITICAL, logging.CRITICAL, logging.CRITICAL, logging.ERROR, logging.WARNING,
           logging.INFO, logging.INFO, logging.DEBUG)

_calls = threading.local()


def _on_log(priority: int, message: bytes, _user) -> None:
    try:
        text = message.decode("utf-8", "replace")
        pending = getattr(_calls, "messages", None)
        if pending is not None:
            pending.append(text)
        LOGGER.log(_LEVELS[priority & 7], "%s", text)
    except Exception:  # an exception must not unwind through the library's C frames
        LOGGER.exception("mcpt: a library message could not be logged")


_log_handler = _LOG_FN(_on_log)  # kept for the lifetime of the process: the library holds it


def begin_call() -> None:
    """Starts collecting the library's messages of a call on this thread (see :func:`end_call`)."""
    _calls.messages = []


def end_call() -> List[str]:
    """The library's messages since :func:`begin_call` on this thread."""
    messages = getattr(_calls, "messages", None) or []
    _calls.messages = None
    return messages


def candidates(environ: Mapping[str, str] = os.environ,
               recorded: Optional[str] = RECORDED_LIBRARY) -> List[Tuple[str, str]]:
    """The places to try, in order, each as (path or name, where it comes from)."""
    explicit = environ.get(LIBRARY_ENV, "")
    if explicit:
        if os.path.isdir(explicit):
            return [(os.path.join(explicit, "src", LIBRARY_NAME), f"${LIBRARY_ENV} (a build folder)"),
                    (os.path.join(explicit, LIBRARY_NAME), f"${LIBRARY_ENV} (a folder)")]
        return [(explicit, f"${LIBRARY_ENV}")]
    found = []
    if recorded:
        found.append((recorded, "the library installed with this package"))
    found.append((LIBRARY_NAME, "the dynamic linker's search path (LD_LIBRARY_PATH, ld.so.cache)"))
    return found


def open_library(places: List[Tuple[str, str]]) -> Tuple[ctypes.CDLL, str]:
    """Loads the first place that loads; raises LibraryNotFoundError naming every place tried."""
    tried = []
    for path, origin in places:
        try:
            return ctypes.CDLL(path), path
        except OSError as exc:
            tried.append(f"  {path}  [{origin}]: {exc}")
    raise LibraryNotFoundError(
        f"mcpt: cannot load the pan/tilt head library {LIBRARY_NAME}. Looked for:\n"
        + "\n".join(tried)
        + f"\nInstall the library (cmake --install BUILD) or set {LIBRARY_ENV} to the library file "
          "or to a build folder.")


def library() -> ctypes.CDLL:
    """The loaded library with its calls declared (loaded on first use)."""
    global _loaded
    if _loaded is None:
        lib, path = open_library(candidates())
        for name, (restype, argtypes) in _PROTOTYPES.items():
            fn = getattr(lib, name)
            fn.restype = restype
            fn.argtypes = argtypes
        lib.mcpt_set_log_handler(_log_handler, None)
        _loaded = (lib, path)
    return _loaded[0]


def library_path() -> str:
    """The path or name from which the library was loaded (loading it if need be)."""
    library()
    assert _loaded is not None
    return _loaded[1]
