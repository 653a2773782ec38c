"""The library's callbacks, routed to Python objects by channel.

The library stores one connection, calibration and set-up-pose callback for the whole
process and passes every event the instance's channel, so one C callback of each kind is
bound and hands the event to the receiver registered for that channel. Callbacks run on the
host thread inside the library call that caused them (mostly QvCAcquireDeviceData); an
exception a receiver raises is kept and raised again once that call has returned.
"""
from __future__ import annotations

import threading
from typing import Callable, Dict, Optional

from . import _capi

_receivers: Dict[int, object] = {}
_lock = threading.Lock()


def register(channel: int, receiver: object) -> None:
    with _lock:
        if channel in _receivers and _receivers[channel] is not receiver:
            raise ValueError(f"channel {channel} already has a live session in this process")
        _receivers[channel] = receiver


def unregister(channel: int, receiver: object) -> None:
    with _lock:
        if _receivers.get(channel) is receiver:
            del _receivers[channel]


def _deliver(channel: int, method: str, *args) -> None:
    with _lock:
        receiver = _receivers.get(channel)
    if receiver is not None:
        getattr(receiver, method)(*args)


def _on_connection(channel, connected, _user):
    _deliver(channel, "_heard_connection", bool(connected))


def _on_check_device(channel, port_mask, extra_sensors, _user):
    _deliver(channel, "_heard_check_device", int(port_mask), int(extra_sensors))


def _on_calibration(channel, port_mask, sensor_count, all_calibrated, _user):
    _deliver(channel, "_heard_calibration", int(port_mask), int(sensor_count), bool(all_calibrated))


def _on_setup_pose(channel, accepted, quality, _user):
    _deliver(channel, "_heard_setup_pose", bool(accepted), int(quality))


def _on_error(channel, port, code, detail, _user):
    _deliver(channel, "_heard_error", int(port), int(code), int(detail))


# The C callbacks live as long as the module.
connection = _capi.ConnectionCallback(_on_connection)
check_device = _capi.CheckDeviceCallback(_on_check_device)
calibration = _capi.CalibrationCallback(_on_calibration)
setup_pose = _capi.SetupPoseCallback(_on_setup_pose)
error = _capi.ErrorCallback(_on_error)


class Receiver:
    """Keeps what a receiver's handlers raised, for the caller to raise after the C call."""

    def __init__(self) -> None:
        self._raised: Optional[BaseException] = None

    def _call(self, handler: Optional[Callable], *args) -> None:
        if handler is None:
            return
        try:
            handler(*args)
        except BaseException as exc:  # raised again by raise_pending, on the caller's side
            if self._raised is None:
                self._raised = exc

    def raise_pending(self) -> None:
        raised, self._raised = self._raised, None
        if raised is not None:
            raise raised
