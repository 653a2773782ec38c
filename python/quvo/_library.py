"""Finds and loads libquvo.so.

Where it looks, in order: the environment variable QUVO_LIB (the library file, or the
directory that holds it), the library directories of the prefix this package is installed
under (``cmake --install`` puts the package at <prefix>/lib/python3/site-packages/quvo), and
the loader's own search path. A QUVO_LIB that does not load is an error, never skipped.
"""
from __future__ import annotations

import ctypes
import os
from pathlib import Path
from typing import Iterator, Optional

from .errors import LibraryNotFound

LIBRARY_NAME = "libquvo.so"

_loaded: Optional[ctypes.CDLL] = None


def _prefix_candidates() -> Iterator[Path]:
    here = Path(__file__).resolve().parent
    # <prefix>/<libdir>/python3/site-packages/quvo: the library directory is three levels up,
    # the prefix four (or five, for a multiarch libdir such as lib/x86_64-linux-gnu).
    for parent in list(here.parents)[:5]:
        yield parent / LIBRARY_NAME
        for libdir in ("lib", "lib64"):
            yield parent / libdir / LIBRARY_NAME


def _from_environment(value: str) -> ctypes.CDLL:
    path = Path(value)
    if path.is_dir():
        path = path / LIBRARY_NAME
    try:
        return ctypes.CDLL(str(path))
    except OSError as error:
        raise LibraryNotFound(f"QUVO_LIB={value}: cannot load {path}: {error}") from None


def load() -> ctypes.CDLL:
    """The loaded library (loaded once per process)."""
    global _loaded
    if _loaded is not None:
        return _loaded
    value = os.environ.get("QUVO_LIB")
    if value:
        _loaded = _from_environment(value)
        return _loaded
    for candidate in _prefix_candidates():
        if candidate.is_file():
            _loaded = ctypes.CDLL(str(candidate))
            return _loaded
    try:
        _loaded = ctypes.CDLL(LIBRARY_NAME)
    except OSError as error:
        raise LibraryNotFound(
            f"cannot find {LIBRARY_NAME}: set QUVO_LIB to the library or its directory ({error})") from None
    return _loaded


def path() -> str:
    """The file the library was loaded from."""
    lib = load()
    address = ctypes.cast(lib.QvCStartMocap, ctypes.c_void_p).value

    class DlInfo(ctypes.Structure):
        _fields_ = [("dli_fname", ctypes.c_char_p), ("dli_fbase", ctypes.c_void_p),
                    ("dli_sname", ctypes.c_char_p), ("dli_saddr", ctypes.c_void_p)]

    info = DlInfo()
    libdl = ctypes.CDLL(None)
    libdl.dladdr.argtypes = [ctypes.c_void_p, ctypes.POINTER(DlInfo)]
    if libdl.dladdr(address, ctypes.byref(info)) and info.dli_fname:
        return os.path.realpath(info.dli_fname.decode())
    return lib._name
