"""Live sessions with a suit: ``quvo.connect(channel=1)`` (a Transponder) or
``quvo.connect(hub=True)`` (the Hub on serial ports).

The steps are methods that send the request and then run the host's update
(QvCAcquireDeviceData) until the devices answered, raising TimeoutError when they did not in
time: ``check_devices()``, ``calibrate()``, ``setup_natural_pose()`` (which starts capture),
then per frame ``acquire()``, ``solve()``, ``joints()``. Callbacks given as Python callables run
on the calling thread, in the order the library reports the events, inside the call that
caused them. Used as a context manager the session always stops capture, finishes its
recordings, disconnects and finishes its instance, whatever happened inside.
"""
from __future__ import annotations

import os
import time
from typing import Callable, Dict, List, Optional

import numpy as np

from . import _callbacks, _capi, _log
from ._instance import Instance, blank_joints, check_reading
from .errors import QuvoError
from .skeleton import STANDARD_HUMANOID, Skeleton

# Session steps (QvCGetDeviceStatus).
STEP_NONE = -1
STEP_DISCONNECTED = 0
STEP_IDLE = 4
STEP_CALIBRATING = 10
STEP_CALIBRATED = 11
STEP_CAPTURE_STARTING = 20
STEP_CAPTURING = 21

_PUMP_SECONDS = 0.005


class Session(_callbacks.Receiver):
    """A capture instance on a device channel; see the module's documentation."""

    def __init__(self, channel: Optional[int] = None, hub: bool = False, skeleton: Skeleton = STANDARD_HUMANOID,
                 data_format: Optional[int] = None, smoothing: Optional[float] = None,
                 on_connection: Optional[Callable[[bool], None]] = None,
                 on_check_device: Optional[Callable[[int, int], None]] = None,
                 on_calibration: Optional[Callable[[int, int, bool], None]] = None,
                 on_setup_pose: Optional[Callable[[bool, int], None]] = None,
                 on_error: Optional[Callable[[int, int, int], None]] = None) -> None:
        super().__init__()
        if hub == (channel is not None):
            raise ValueError("name either a Transponder channel (channel=N, 1 or above) or hub=True")
        if channel is not None and channel < 1:
            raise ValueError(f"a Transponder channel is 1 or above, not {channel}")
        if data_format not in (None, 1, 2, 3):
            raise ValueError("data_format is 1 (orientations), 2 (with raw readings) or 3 (packed)")
        self.channel = 0 if hub else int(channel)
        self.on_connection, self.on_check_device = on_connection, on_check_device
        self.on_calibration, self.on_setup_pose, self.on_error = on_calibration, on_setup_pose, on_error
        self.connected = False
        self.link_lost = False
        self.port_mask = 0
        self.extra_sensors = 0
        self.all_calibrated = False
        self.pose_accepted: Optional[bool] = None
        self.pose_quality: Optional[int] = None
        self.errors: List[tuple] = []
        self._checks = self._poses = 0
        self._recording_device = self._recording_motion = False
        _callbacks.register(self.channel, self)
        try:
            self._instance = Instance(self.channel, skeleton)
        except BaseException:
            _callbacks.unregister(self.channel, self)
            raise
        lib, id_ = self._instance.lib, self._instance.id
        lib.QvCBindMocapErrorCallback(id_, _callbacks.error)
        if data_format is not None:
            lib.QvCSetCaptureDataFormat(id_, data_format)
        if smoothing is not None:
            lib.QvCSetSmoothDeviceData(id_, True, float(smoothing), 0.0)
        self.skeleton = skeleton
        self._joints = blank_joints(len(skeleton))

    # -- events from the library (host thread) --------------------------------------------

    def _heard_connection(self, connected: bool) -> None:
        if self.connected and not connected:
            self.link_lost = True
        self.connected = connected
        self._call(self.on_connection, connected)

    def _heard_check_device(self, port_mask: int, extra_sensors: int) -> None:
        self.port_mask, self.extra_sensors = port_mask, extra_sensors
        self._checks += 1
        self._call(self.on_check_device, port_mask, extra_sensors)

    def _heard_calibration(self, port_mask: int, sensor_count: int, all_calibrated: bool) -> None:
        self.all_calibrated = all_calibrated
        self._call(self.on_calibration, port_mask, sensor_count, all_calibrated)

    def _heard_setup_pose(self, accepted: bool, quality: int) -> None:
        self.pose_accepted, self.pose_quality = accepted, quality
        self._poses += 1
        self._call(self.on_setup_pose, accepted, quality)

    def _heard_error(self, port: int, code: int, detail: int) -> None:
        self.errors.append((port, code, detail))
        self._call(self.on_error, port, code, detail)

    # -- the calls ------------------------------------------------------------------------

    @property
    def id(self) -> int:
        """The library's instance id (raises SessionClosed once the session is closed)."""
        return self._instance.id

    def _lib(self):
        return self._instance.lib

    def _sent(self, sent: bool, what: str) -> None:
        self.raise_pending()
        if not sent:
            raise QuvoError(f"{what}: the library did not send the request (session step {self.step})")

    def pump(self, until: Callable[[], bool], timeout: float, what: str) -> None:
        """Runs the host's update every 5 ms until `until()` holds; TimeoutError after timeout s."""
        end = time.monotonic() + timeout
        while True:
            self._lib().QvCAcquireDeviceData(self.id, False)
            self.raise_pending()
            if until():
                return
            if time.monotonic() >= end:
                raise TimeoutError(f"{what} (channel {self.channel}, after {timeout:g} s)")
            time.sleep(_PUMP_SECONDS)

    @property
    def step(self) -> int:
        """The session step: -1 no connection, 0 disconnected, 4 idle, 10/11 calibration,
        20 capture starting, 21 capturing."""
        return self._lib().QvCGetDeviceStatus(self.id)

    def connect(self, timeout: float = 10.0) -> "Session":
        self._sent(self._lib().QvCConnect(self.id, _callbacks.connection), "connect")
        device = "no Hub answered on the serial ports" if self.channel == 0 else \
            f"no Transponder connected to this host's TCP port 6000 on channel {self.channel}"
        self.pump(lambda: self.connected, timeout, device)
        return self

    def check_devices(self, timeout: float = 10.0) -> List[int]:
        """Asks which sensors are present; their ids."""
        before = self._checks
        self._sent(self._lib().QvCCheckDevice(self.id, _callbacks.check_device), "check devices")
        self.pump(lambda: self._checks > before, timeout, "the devices did not report which sensors are present")
        if self.channel > 0:  # a Transponder's version texts follow, one request per 100 ms
            deadline = time.monotonic() + 0.45
            self.pump(lambda: time.monotonic() >= deadline, 1.0, "version texts")
        return self.sensors_connected()

    def sensors_connected(self) -> List[int]:
        return [s for s in range(1, 52) if self._lib().QvCIsDeviceConnected(self.id, s)]

    def sensors_calibrated(self) -> List[int]:
        return [s for s in range(1, 52) if self._lib().QvCIsDeviceCalibration(self.id, s)]

    def calibrate(self, timeout: float = 60.0) -> List[int]:
        """Runs the magnetic calibration until every sensor is calibrated, then stops it; the
        ids of the calibrated sensors."""
        self.all_calibrated = False
        self._sent(self._lib().QvCDoCalibration(self.id, _callbacks.calibration), "calibrate")
        try:
            self.pump(lambda: self.all_calibrated, timeout, "calibration did not finish")
        finally:
            self._lib().QvCStopCalibration(self.id)
            self.raise_pending()
        return self.sensors_calibrated()

    def setup_natural_pose(self, timeout: float = 10.0) -> int:
        """With the wearer standing in the natural (T) pose: sets it up and starts capture;
        the pose quality (0 good, 1 fair, 2 poor)."""
        before = self._poses
        self._sent(self._lib().QvCSetupNaturalPose(self.id, _callbacks.setup_pose), "natural pose")
        self.pump(lambda: self._poses > before, timeout, "the devices did not answer the natural-pose set-up")
        if not self.pose_accepted:
            raise QuvoError("the devices refused the natural pose")
        self.pump(lambda: self.step == STEP_CAPTURING, timeout, "capture did not start")
        return int(self.pose_quality or 0)

    def reset_heading(self) -> None:
        """Heading reset, with the wearer standing still in the natural pose facing the way the
        character should face: every sensor's heading drift is taken out from now on. Raises
        QuvoError when the session is not capturing (nothing changes then)."""
        if self._lib().QvCResetHeading(self.id) != 1:
            raise QuvoError(f"heading reset refused: not capturing (session step {self.step}) or no sensor data yet")

    def versions(self) -> Dict[str, Optional[str]]:
        """The version texts the devices reported ("transponder", "hub", "sensors")."""
        texts = {}
        for key, function, size in (("transponder", self._lib().QvCGetTransponderVersion, 64),
                                    ("hub", self._lib().QvCGetHubVersion, 64),
                                    ("sensors", self._lib().QvCGetVEKiVersion, 128)):
            buffer = _capi.ctypes.create_string_buffer(size)
            texts[key] = buffer.value.decode(errors="replace") if function(self.id, buffer) == 1 and buffer.value else None
        return texts

    # -- per frame ------------------------------------------------------------------------

    def acquire(self, extrapolate: bool = False) -> bool:
        """The host's update: runs the connection (callbacks included) and takes the newest
        frame; True when it brought new device data (or, with extrapolate, a predicted one)."""
        got = bool(self._lib().QvCAcquireDeviceData(self.id, extrapolate))
        self.raise_pending()
        return got

    def solve(self, root_position: bool = True, root_heading: bool = True, foot_constraints: bool = True,
              multiple_contacts: bool = False) -> bool:
        return bool(self._lib().QvCGenerateMotionFromMocapData(self.id, root_position, root_heading,
                                                               foot_constraints, multiple_contacts, False))

    def joints(self, space: str = "global", convention: str = "library", unreal_mode: int = 1) -> np.ndarray:
        """The solved joints: joints x 7 (float32), quaternion and position, a new array."""
        check_reading(space, convention)
        self._instance.read_joints(self._joints, space, convention, unreal_mode)
        return self._joints.copy()

    def base(self, convention: str = "library", unreal_mode: int = 1) -> np.ndarray:
        out = blank_joints(1)[0]
        self._instance.read_base(out, convention, unreal_mode)
        return out

    # -- recording ------------------------------------------------------------------------

    def record_device_data(self, path: str, rate: float = 60.0) -> None:
        """Starts recording the acquired device data into a capture file (.qvm)."""
        mark = _log.mark()
        if not self._lib().QvCStartRecordDeviceData(self.id, os.fsencode(path), float(rate)):
            raise QuvoError(f"cannot record to {path}: " + _log.reason(mark, "the library refused"))
        self._recording_device = True

    def finish_device_data(self) -> None:
        if self._recording_device:
            self._recording_device = False
            self._lib().QvCFinishRecordDeviceData(self.id)

    def record_motion(self, path: str, fps: float = 60.0) -> None:
        """Starts recording the solved motion (BVH; glTF when the name ends in .glb or .gltf)."""
        mark = _log.mark()
        if not self._lib().QvCStartRecordMotionData(self.id, os.fsencode(path), float(fps), 1):
            raise QuvoError(f"cannot record motion to {path}: " + _log.reason(mark, "the library refused"))
        self._recording_motion = True

    def finish_motion(self) -> None:
        if self._recording_motion:
            self._recording_motion = False
            if not self._lib().QvCFinishRecordMotionData(self.id):
                raise QuvoError("the motion recording was not written")

    # -- the end --------------------------------------------------------------------------

    def stop_capture(self) -> None:
        self._lib().QvCStopCapture(self.id)
        self.raise_pending()

    def disconnect(self) -> None:
        self._lib().QvCDisconnect(self.id)
        self.raise_pending()

    def close(self) -> None:
        """Stops capture, finishes the recordings, disconnects and finishes the instance.
        Safe to call more than once."""
        if not self._instance.alive:
            return
        try:
            try:
                self.finish_motion()
            finally:
                self.finish_device_data()
                lib, id_ = self._lib(), self.id
                lib.QvCStopCapture(id_)
                lib.QvCDisconnect(id_)
        finally:
            self._instance.finish()
            _callbacks.unregister(self.channel, self)

    def __enter__(self) -> "Session":
        return self

    def __exit__(self, *_exc) -> None:
        self.close()

    def __repr__(self) -> str:
        state = f"step {self.step}" if self._instance.alive else "closed"
        where = "the Hub" if self.channel == 0 else f"channel {self.channel}"
        return f"<quvo.Session on {where}: {state}>"


def connect(channel: Optional[int] = None, hub: bool = False, timeout: float = 10.0, **options) -> Session:
    """A session linked to the devices: a Transponder on channel N (connect(channel=N)) or the
    Hub (connect(hub=True)); options as Session takes them. Raises TimeoutError when the device
    did not link within timeout seconds (the session is then closed)."""
    session = Session(channel=channel, hub=hub, **options)
    try:
        return session.connect(timeout)
    except BaseException:
        session.close()
        raise
