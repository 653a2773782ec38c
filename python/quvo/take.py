"""Capture files (.qvm): their device records and their motion through the solver.

``quvo.open(path)`` reads the file through the library; ``Take.joints()`` plays it through
the solver with the skeleton (the standard humanoid unless another is given) exactly as
``quvo play`` does: smoothing off (the file holds the samples as the live session smoothed
them), root position and heading extracted, feet kept on the floor, one contact joint.
Each playback uses an instance of its own, so every call gives the same numbers.
"""
from __future__ import annotations

import contextlib
import ctypes
import os
import shutil
import tempfile
import warnings
from dataclasses import dataclass
from pathlib import Path
from typing import Iterator, List, Optional, Tuple, Union

import numpy as np

from . import _capi, _log, _callbacks
from ._instance import Instance, blank_joints, check_reading
from .errors import CaptureFileError, QuvoError, QuvoWarning, SessionClosed, TruncatedCaptureError
from .skeleton import STANDARD_HUMANOID, Skeleton

PathLike = Union[str, os.PathLike]

# The library keeps paths of at most this many bytes.
_MAX_LIBRARY_PATH = 225
RECORD_FLOATS = 13


@dataclass(frozen=True)
class Solve:
    """The per-frame solve's flags (those of `quvo play` by default)."""
    root_position: bool = True
    root_heading: bool = True
    foot_constraints: bool = True
    multiple_contacts: bool = False


@dataclass
class SensorRecords:
    """The device records of a take: ids (sensor ids, one per column); quaternions (frames x
    sensors x 4, device axes, w first); raw (frames x sensors x 9: accelerometer, gyroscope,
    magnetometer x, y, z in sensor units, or None when the file has no raw readings); present
    (frames x sensors, bool: the frame holds a sample of that sensor). Where a sample is
    missing the quaternion is NaN and the readings 0."""
    ids: List[int]
    quaternions: np.ndarray
    raw: Optional[np.ndarray]
    present: np.ndarray


@dataclass
class Frame:
    """One solved frame: index, time in seconds from the take's start, solved (False when the
    library solved nothing for it), joints (joints x 7, global) and base (7)."""
    index: int
    time: float
    solved: bool
    joints: np.ndarray
    base: np.ndarray


def _is_gltf(path: Path) -> bool:
    with open(path, "rb") as f:
        start = f.read(64)
    return start.startswith(b"glTF") if path.suffix.lower() == ".glb" else start.lstrip().startswith(b"{")


class _Readable:
    """The .qvm name the library reads: the file itself, or a link to it named .qvm."""

    def __init__(self, path: Path) -> None:
        self._dir: Optional[str] = None
        if path.suffix.lower() == ".qvm" and len(os.fsencode(str(path))) <= _MAX_LIBRARY_PATH:
            self.path = path
            return
        self._dir = tempfile.mkdtemp(prefix="quvo-take-")
        self.path = Path(self._dir) / "take.qvm"
        os.symlink(path.resolve(), self.path)

    def close(self) -> None:
        if self._dir is not None:
            shutil.rmtree(self._dir, ignore_errors=True)
            self._dir = None


class _FileConnection(_callbacks.Receiver):
    """A capture instance connected to the file."""

    def __init__(self, readable: Path, skeleton: Skeleton) -> None:
        super().__init__()
        self.instance = Instance(-1, skeleton)
        lib = self.instance.lib
        # Play the samples as they were recorded.
        lib.QvCSetSmoothDeviceData(self.instance.id, False, 0.0, 0.0)
        if not lib.QvCConnectFile(self.instance.id, os.fsencode(str(readable)), _callbacks.connection):
            why = ctypes.create_string_buffer(256)
            lib.QvCGetCaptureFileRefusal(self.instance.id, why, len(why))
            self.instance.finish()
            raise CaptureFileError(why.value.decode(errors="replace") or "the library could not read it")

    def close(self) -> None:
        self.instance.finish()


class Take:
    """A capture file, opened with ``quvo.open``."""

    def __init__(self, path: PathLike, skeleton: Skeleton = STANDARD_HUMANOID, strict: bool = False,
                 solve: Solve = Solve()) -> None:
        self.path = Path(path)
        self.skeleton = skeleton
        self.solve = solve
        if not self.path.exists():
            raise FileNotFoundError(f"{self.path}: no such capture file")
        if self.path.is_dir():
            raise IsADirectoryError(f"{self.path} is a directory")
        self._readable = _Readable(self.path)
        self._file: Optional[_FileConnection] = None
        try:
            self._file = _FileConnection(self._readable.path, skeleton)
            lib, id_ = _capi.capi(), self._file.instance.id
            announced, read = _capi.c_int(0), _capi.c_int(0)
            whole = lib.QvCGetCaptureFileFrames(id_, announced, read)
            self.frame_count: int = read.value
            self.frames_announced: int = announced.value
            self.complete: bool = whole == 1
            rate = lib.QvCGetCaptureFileRate(id_)
            self.rate: Optional[int] = rate if rate > 0 else None
            self.sensor_ids, self.has_raw_readings = self._survey()
        except BaseException as error:
            self.close()
            if isinstance(error, CaptureFileError) and not isinstance(error, TruncatedCaptureError):
                raise CaptureFileError(f"{self.path}: {error}") from None
            raise
        if not self.complete:
            what = ("was never finished" if self.frames_announced == 0 else
                    f"is cut short: {self.frame_count} whole frames of the {self.frames_announced} its header announces")
            if strict:
                self.close()
                raise TruncatedCaptureError(f"{self.path} {what}")
            warnings.warn(f"{self.path} {what}", QuvoWarning, stacklevel=3)

    # -- the file ------------------------------------------------------------------------

    def _id(self) -> int:
        if self._file is None:
            raise SessionClosed(f"{self.path}: the take is closed")
        return self._file.instance.id

    def _survey(self) -> Tuple[List[int], bool]:
        lib, id_ = _capi.capi(), self._id()
        record = (_capi.c_float * RECORD_FLOATS)()
        ids, raw = set(), False
        for frame in range(self.frame_count):
            for sensor in range(1, 52):
                result = lib.QvCGetCaptureFileRecord(id_, frame, sensor, record)
                if result > 0:
                    ids.add(sensor)
                    raw = raw or result == 2
        return sorted(ids), raw

    def sensors(self) -> SensorRecords:
        """The device records of every frame, as the file holds them."""
        lib, id_ = _capi.capi(), self._id()
        count = len(self.sensor_ids)
        records = np.zeros((self.frame_count, count, RECORD_FLOATS), dtype=np.float32)
        present = np.zeros((self.frame_count, count), dtype=bool)
        for frame in range(self.frame_count):
            for column, sensor in enumerate(self.sensor_ids):
                present[frame, column] = lib.QvCGetCaptureFileRecord(
                    id_, frame, sensor, _capi.floats(records[frame, column])) > 0
        quaternions = records[:, :, :4].copy()
        quaternions[~present] = np.nan
        raw = records[:, :, 4:].copy() if self.has_raw_readings else None
        return SensorRecords(list(self.sensor_ids), quaternions, raw, present)

    @property
    def duration(self) -> Optional[float]:
        """Seconds, from the frame count and the rate (None when the file gives no rate)."""
        return self.frame_count / self.rate if self.rate else None

    @property
    def playback_rate(self) -> int:
        """The rate motion is exported at: the file's, 60 Hz when it gives none."""
        return self.rate or 60

    # -- the motion ----------------------------------------------------------------------

    @contextlib.contextmanager
    def _playback(self):
        """A fresh instance playing the file from its first frame."""
        self._id()
        connection = _FileConnection(self._readable.path, self.skeleton)
        try:
            yield connection.instance
        finally:
            connection.close()

    def _step(self, instance: Instance) -> bool:
        lib, id_ = instance.lib, instance.id
        s = self.solve
        lib.QvCAcquireDeviceData(id_, True)
        return bool(lib.QvCGenerateMotionFromMocapData(id_, s.root_position, s.root_heading, s.foot_constraints,
                                                       s.multiple_contacts, False))

    def __iter__(self) -> Iterator[Frame]:
        with self._playback() as instance:
            rate = self.playback_rate
            for f in range(self.frame_count):
                solved = self._step(instance)
                joints = blank_joints(len(self.skeleton))
                base = blank_joints(1)[0]
                instance.read_joints(joints)
                instance.read_base(base)
                yield Frame(f, f / rate, solved, joints, base)

    def joints(self, space: str = "global", convention: str = "library", unreal_mode: int = 1) -> np.ndarray:
        """Every solved frame: frames x joints x 7 (float32), the quaternion (w, x, y, z) and
        the position of each joint, global (the library's frame) or local to its parent; the
        Unity and Unreal conventions give local motion. Joints are in the skeleton's order."""
        check_reading(space, convention)
        out = blank_joints(len(self.skeleton), self.frame_count)
        with self._playback() as instance:
            for f in range(self.frame_count):
                self._step(instance)
                instance.read_joints(out[f], space, convention, unreal_mode)
        return out

    def base(self, convention: str = "library", unreal_mode: int = 1) -> np.ndarray:
        """The base motion (the character's ground-level transform) of every frame: frames x 7."""
        out = blank_joints(1, self.frame_count)[:, 0, :].copy()
        with self._playback() as instance:
            for f in range(self.frame_count):
                self._step(instance)
                instance.read_base(out[f], convention, unreal_mode)
        return out

    def _export(self, path: PathLike, kind: str) -> Path:
        target = Path(path)
        folder = target.parent if str(target.parent) else Path(".")
        if not folder.is_dir():
            raise FileNotFoundError(f"{folder}: no such directory for {target}")
        handle, temporary = tempfile.mkstemp(prefix=".quvo-", suffix=target.suffix, dir=folder)
        os.close(handle)
        try:
            if len(os.fsencode(temporary)) > _MAX_LIBRARY_PATH:
                raise ValueError(f"{target}: the path is too long for the library ({_MAX_LIBRARY_PATH} bytes at most)")
            with self._playback() as instance:
                lib, id_ = instance.lib, instance.id
                mark = _log.mark()
                if not lib.QvCStartRecordMotionData(id_, os.fsencode(temporary), float(self.playback_rate), 1):
                    raise CaptureFileError(f"cannot write {target}: " + _log.reason(mark, "the library refused"))
                for _ in range(self.frame_count):
                    self._step(instance)
                if not lib.QvCFinishRecordMotionData(id_):
                    raise OSError(f"cannot write {target}: " + _log.reason(mark, "the library did not write it"))
            if kind == "gltf" and not _is_gltf(Path(temporary)):
                raise QuvoError(f"cannot write {target}: this build of the library writes no glTF")
            os.replace(temporary, target)
        except BaseException:
            with contextlib.suppress(FileNotFoundError):
                os.unlink(temporary)
            raise
        return target

    def to_bvh(self, path: PathLike) -> Path:
        """Writes the solved motion as BVH (what `quvo play --bvh` writes); the file appears
        whole or not at all."""
        if Path(path).suffix.lower() in (".glb", ".gltf"):
            raise ValueError(f"{path}: a BVH file must not end in .glb or .gltf (use to_gltf)")
        return self._export(path, "bvh")

    def to_gltf(self, path: PathLike) -> Path:
        """Writes the solved motion as glTF 2.0: binary for .glb, JSON for .gltf."""
        if Path(path).suffix.lower() not in (".glb", ".gltf"):
            raise ValueError(f"{path}: a glTF file name ends in .glb or .gltf")
        return self._export(path, "gltf")

    # -- lifetime ------------------------------------------------------------------------

    def close(self) -> None:
        if self._file is not None:
            self._file.close()
            self._file = None
        self._readable.close()

    def __enter__(self) -> "Take":
        return self

    def __exit__(self, *_exc) -> None:
        self.close()

    def __len__(self) -> int:
        return self.frame_count

    def __repr__(self) -> str:
        return f"<quvo.Take {str(self.path)!r}: {self.frame_count} frames at {self.rate} Hz, sensors {self.sensor_ids}>"


def open_take(path: PathLike, skeleton: Skeleton = STANDARD_HUMANOID, strict: bool = False,
              solve: Solve = Solve()) -> Take:
    """Opens a capture file. Raises FileNotFoundError for a missing file, CaptureFileError
    with the library's reason for one it cannot read; a file cut short opens with a
    QuvoWarning and complete False, or raises TruncatedCaptureError when strict."""
    return Take(path, skeleton, strict, solve)
