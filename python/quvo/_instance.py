"""One library capture instance with a skeleton: made, read and finished from Python.

Every call checks that the instance still lives, so that an id the library has already
finished is never passed on (it would name nothing, or a later instance).
"""
from __future__ import annotations

from typing import List, Optional

import numpy as np

from . import _capi, _log
from .errors import QuvoError, SessionClosed
from .skeleton import Skeleton

SPACES = ("global", "local")


def check_reading(space: str, convention: str) -> None:
    if space not in SPACES:
        raise ValueError(f"space must be one of {SPACES}, not {space!r}")
    if convention not in ("library", "unity", "unreal"):
        raise ValueError(f"convention must be library, unity or unreal, not {convention!r}")
    if convention != "library" and space == "global":
        raise ValueError("the Unity and Unreal readings are local to each joint's parent: use space='local'")


class Instance:
    """A capture instance on a channel (-1 a capture file, 0 the Hub, 1+ a Transponder)."""

    def __init__(self, channel: int, skeleton: Skeleton) -> None:
        _log.bind()
        self.lib = _capi.capi()
        self.channel = channel
        self.skeleton = skeleton
        self._id = self.lib.QvCStartMocap(channel)
        if self._id == 0:
            raise QuvoError(f"the library did not make an instance for channel {channel}")
        try:
            self.joint_indices: List[int] = skeleton.define(self._id)
        except BaseException:
            self.finish()
            raise
        self._joint = np.empty(7, dtype=np.float32)

    @property
    def id(self) -> int:
        if self._id == 0:
            raise SessionClosed("the instance has been finished")
        return self._id

    @property
    def alive(self) -> bool:
        return self._id != 0

    def finish(self) -> None:
        if self._id != 0:
            self.lib.QvCFinishMocap(self._id)
            self._id = 0

    def read_joints(self, out: np.ndarray, space: str = "global", convention: str = "library",
                    unreal_mode: int = 1) -> None:
        """Fills out (joints x 7, float32: quaternion w, x, y, z and position) with every joint."""
        lib, id_ = self.lib, self.id
        for row, index in enumerate(self.joint_indices):
            target = _capi.floats(out[row])
            if convention == "unity":
                lib.QvCGetUnityBoneJointMotionData(id_, index, target)
            elif convention == "unreal":
                lib.QvCGetUnrealBoneJointMotionData(id_, index, target, unreal_mode)
            else:
                lib.QvCGetBoneJointMotionData(id_, index, target, space == "global")

    def read_base(self, out: np.ndarray, convention: str = "library", unreal_mode: int = 1) -> None:
        """Fills out (7 float32) with the base motion: quaternion and position."""
        q, p = _capi.floats(out[:4]), _capi.floats(out[4:])
        if convention == "unity":
            self.lib.QvCGetUnityBaseMotionData(self.id, q, p)
        elif convention == "unreal":
            self.lib.QvCGetUnrealBaseMotionData(self.id, q, p, unreal_mode)
        else:
            self.lib.QvCGetBaseMotionData(self.id, q, p)

    def __del__(self) -> None:
        try:
            self.finish()
        except Exception:
            pass


def blank_joints(count: int, frames: Optional[int] = None) -> np.ndarray:
    """Joint rows that a reading leaves as they are where the library writes nothing."""
    shape = (count, 7) if frames is None else (frames, count, 7)
    out = np.zeros(shape, dtype=np.float32)
    out[..., 0] = 1.0
    return out
