# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
"""GLib through GLib itself: key files for the set-up, and the clock that the library uses.

The library sleeps with ``g_usleep`` and reads ``g_get_monotonic_time``; the bindings wait and time
out on the same two calls, looked up in the process's global scope first, so a process in which
they are interposed (the simulated head's virtual clock) waits in the same time as the library.
"""

from __future__ import annotations

import ctypes
import os
from ctypes import POINTER, Structure, c_char_p, c_int, c_int64, c_uint32, c_ulong, c_void_p
from typing import Optional, Union

from .errors import KeyFileError

_GLIB_NAME = "libglib-2.0.so.0"


class _GError(Structure):
    _fields_ = [("domain", c_uint32), ("code", c_int), ("message", c_char_p)]


_glib: Optional[ctypes.CDLL] = None
_usleep = None
_monotonic = None


def _lib() -> ctypes.CDLL:
    global _glib, _usleep, _monotonic
    if _glib is None:
        glib = ctypes.CDLL(_GLIB_NAME)
        glib.g_key_file_new.restype = c_void_p
        glib.g_key_file_new.argtypes = []
        glib.g_key_file_load_from_file.restype = c_int
        glib.g_key_file_load_from_file.argtypes = [c_void_p, c_char_p, c_int, POINTER(POINTER(_GError))]
        glib.g_key_file_free.restype = None
        glib.g_key_file_free.argtypes = [c_void_p]
        glib.g_error_free.restype = None
        glib.g_error_free.argtypes = [POINTER(_GError)]
        scope = ctypes.CDLL(None)
        _usleep = getattr(scope, "g_usleep", None) or glib.g_usleep
        _usleep.restype = None
        _usleep.argtypes = [c_ulong]
        _monotonic = getattr(scope, "g_get_monotonic_time", None) or glib.g_get_monotonic_time
        _monotonic.restype = c_int64
        _monotonic.argtypes = []
        _glib = glib
    return _glib


def sleep(seconds: float) -> None:
    """Sleeps on the library's clock (``g_usleep``)."""
    _lib()
    _usleep(max(0, int(seconds * 1e6)))


def monotonic() -> float:
    """Seconds on the library's monotonic clock (``g_get_monotonic_time``)."""
    _lib()
    return _monotonic() / 1e6


class KeyFile:
    """A GLib key file loaded from disk, as ``mcpt_setup`` reads it. Free it with :meth:`close`."""

    def __init__(self, path: Union[str, "os.PathLike[str]"]):
        glib = _lib()
        self.path = os.fspath(path)
        handle = glib.g_key_file_new()
        error = POINTER(_GError)()
        if not glib.g_key_file_load_from_file(handle, os.fsencode(self.path), 0, ctypes.byref(error)):
            message = error.contents.message.decode("utf-8", "replace") if error else "unknown error"
            if error:
                glib.g_error_free(error)
            glib.g_key_file_free(handle)
            raise KeyFileError(f"key file {self.path}: {message}")
        self.handle: Optional[int] = handle

    def close(self) -> None:
        if self.handle is not None:
            _lib().g_key_file_free(self.handle)
            self.handle = None
