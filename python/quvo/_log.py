"""The library's log: every line goes to the Python logger "quvo" (level DEBUG), and the
latest lines are kept so that an error can quote the library's reason."""
from __future__ import annotations

import collections
import logging
import threading

from . import _capi

logger = logging.getLogger("quvo")

_recent = collections.deque(maxlen=64)
_lock = threading.Lock()
_bound = None  # keeps the C callback alive
_serial = 0  # lines seen so far


def _on_line(line: bytes) -> None:
    # Runs on whatever thread logged; must not call the library.
    global _serial
    text = line.decode("utf-8", "replace").rstrip("\n")
    with _lock:
        _serial += 1
        _recent.append((_serial, text))
    logger.debug("%s", text)


def bind() -> None:
    """Routes the library's log to Python (once per process)."""
    global _bound
    if _bound is None:
        _bound = _capi.DebugLogCallback(_on_line)
        _capi.capi().QvCBindDebugLogCallback(_bound)


def mark() -> int:
    """A position in the log; lines_since(mark) gives what was logged after it."""
    with _lock:
        return _serial


def lines_since(position: int) -> list:
    with _lock:
        return [text for serial, text in _recent if serial > position]


def reason(position: int, default: str) -> str:
    """The text of the library's last log line after position, without its stamp and source."""
    lines = lines_since(position)
    if not lines:
        return default
    text = lines[-1]
    # "QUVO-DebugLog [file][function][line]: text - <UTC time>"
    marker = "]: "
    at = text.find(marker)
    if at >= 0:
        text = text[at + len(marker):]
    stamp = text.rfind(" - ")
    return text[:stamp] if stamp >= 0 else text
