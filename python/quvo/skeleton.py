"""Character skeletons: a list of joints in the bind pose, parents before children.

A skeleton is plain data until an instance is made from it; ``define(id)`` then adds its
joints through the C API and returns the library's joint index of each.
"""
from __future__ import annotations

from dataclasses import dataclass, field
from typing import Dict, Iterable, List, Optional, Sequence, Tuple

import numpy as np

from . import _capi
from .errors import QuvoError

CONVENTIONS = ("library", "unity", "unreal")


@dataclass(frozen=True)
class Joint:
    """One joint in the bind pose. offset: from the parent (or the origin), in the skeleton's
    convention and length unit; rotation: quaternion w, x, y, z; sensor: the sensor id (1-51)
    worn on it, 0 none; radius: its collision sphere, None the library's default."""
    name: str
    parent: Optional[str]
    offset: Tuple[float, float, float]
    rotation: Tuple[float, float, float, float] = (1.0, 0.0, 0.0, 0.0)
    sensor: int = 0
    radius: Optional[float] = None


@dataclass(frozen=True)
class Skeleton:
    """Joints in the bind pose in one convention: "library" (right-handed, z up, facing -y),
    "unity" or "unreal" (with unreal_mode 1 or 2)."""
    joints: Tuple[Joint, ...]
    convention: str = "library"
    unreal_mode: int = 1
    _index: Dict[str, int] = field(default_factory=dict, init=False, repr=False, compare=False)

    def __post_init__(self) -> None:
        object.__setattr__(self, "joints", tuple(self.joints))
        if self.convention not in CONVENTIONS:
            raise ValueError(f"convention must be one of {CONVENTIONS}, not {self.convention!r}")
        seen = self._index
        for i, joint in enumerate(self.joints):
            if not joint.name:
                raise ValueError(f"joint {i} has no name")
            if joint.name in seen:
                raise ValueError(f"joint {joint.name!r} is defined twice")
            if joint.parent and joint.parent not in seen:
                raise ValueError(f"joint {joint.name!r}: its parent {joint.parent!r} must come before it")
            if not 0 <= joint.sensor <= 51:
                raise ValueError(f"joint {joint.name!r}: sensor ids are 1-51 (0 none), not {joint.sensor}")
            seen[joint.name] = i
        if not self.joints:
            raise ValueError("a skeleton needs at least one joint")

    @property
    def names(self) -> List[str]:
        return [j.name for j in self.joints]

    def index(self, name: str) -> int:
        """The position of a joint in this skeleton (and in every joint array of a take)."""
        try:
            return self._index[name]
        except KeyError:
            raise KeyError(f"the skeleton has no joint {name!r}") from None

    def __len__(self) -> int:
        return len(self.joints)

    def define(self, instance: int) -> List[int]:
        """Defines the skeleton on a library instance; the library's index of every joint."""
        lib = _capi.capi()
        lib.QvCBeginSkeleton(instance, len(self.joints))
        indices = []
        for joint in self.joints:
            rotation = np.array(joint.rotation, dtype=np.float32)
            offset = np.array(joint.offset, dtype=np.float32)
            name = joint.name.encode()
            parent = joint.parent.encode() if joint.parent else None
            q, o = _capi.floats(rotation), _capi.floats(offset)
            if self.convention == "unity":
                index = lib.QvCAddUnityBoneJoint(instance, name, parent, q, o)
            elif self.convention == "unreal":
                index = lib.QvCAddUnrealBoneJoint(instance, name, parent, q, o, self.unreal_mode)
            else:
                index = lib.QvCAddBoneJoint(instance, name, parent, q, o)
            if index < 0:
                raise QuvoError(f"the library refused joint {joint.name!r}")
            indices.append(index)
        for joint, index in zip(self.joints, indices):
            if joint.sensor > 0:
                lib.QvCAttachControllerToJoint(instance, joint.sensor, index)
            if joint.radius is not None:
                lib.QvCAddJointRadius(instance, index, float(joint.radius))
        lib.QvCEndSkeleton(instance)
        return indices


def _joint(name: str, parent: Optional[str], offset: Sequence[float], sensor: int = 0) -> Joint:
    return Joint(name, parent, (float(offset[0]), float(offset[1]), float(offset[2])), sensor=sensor)


# The standard humanoid of the quvo tool: 24 joints, 1.8 units tall, z up, facing -y (its left
# is +x), in a T pose with unit rotations; the hips stand 1.0 above the floor.
# Sensors: 6 hips, 1 chest, 11 head, 3/2 left arm/forearm, 5/4 right arm/forearm, 12/13
# hands, 8/7 left thigh/shin, 10/9 right thigh/shin, 16/17 feet.
STANDARD_HUMANOID = Skeleton((
    _joint("Hips", None, (0.0, 0.0, 1.0), 6),
    _joint("Spine", "Hips", (0.0, 0.0, 0.1)),
    _joint("Chest", "Spine", (0.0, 0.0, 0.2), 1),
    _joint("Neck", "Chest", (0.0, 0.0, 0.2)),
    _joint("Head", "Neck", (0.0, 0.0, 0.15), 11),
    _joint("HeadEnd", "Head", (0.0, 0.0, 0.15)),
    _joint("LeftShoulder", "Chest", (0.05, 0.0, 0.15)),
    _joint("LeftArm", "LeftShoulder", (0.15, 0.0, 0.0), 3),
    _joint("LeftForeArm", "LeftArm", (0.28, 0.0, 0.0), 2),
    _joint("LeftHand", "LeftForeArm", (0.25, 0.0, 0.0), 12),
    _joint("RightShoulder", "Chest", (-0.05, 0.0, 0.15)),
    _joint("RightArm", "RightShoulder", (-0.15, 0.0, 0.0), 5),
    _joint("RightForeArm", "RightArm", (-0.28, 0.0, 0.0), 4),
    _joint("RightHand", "RightForeArm", (-0.25, 0.0, 0.0), 13),
    _joint("LeftUpLeg", "Hips", (0.1, 0.0, -0.05), 8),
    _joint("LeftLeg", "LeftUpLeg", (0.0, 0.0, -0.45), 7),
    _joint("LeftFoot", "LeftLeg", (0.0, 0.0, -0.42), 16),
    _joint("LeftToe", "LeftFoot", (0.0, -0.12, -0.04)),
    _joint("LeftToeEnd", "LeftToe", (0.0, -0.06, 0.0)),
    _joint("RightUpLeg", "Hips", (-0.1, 0.0, -0.05), 10),
    _joint("RightLeg", "RightUpLeg", (0.0, 0.0, -0.45), 9),
    _joint("RightFoot", "RightLeg", (0.0, 0.0, -0.42), 17),
    _joint("RightToe", "RightFoot", (0.0, -0.12, -0.04)),
    _joint("RightToeEnd", "RightToe", (0.0, -0.06, 0.0)),
))


def standard_humanoid() -> Skeleton:
    """The standard humanoid (the skeleton `quvo play` and `quvo record` solve)."""
    return STANDARD_HUMANOID


def from_joints(joints: Iterable[Joint], convention: str = "library", unreal_mode: int = 1) -> Skeleton:
    return Skeleton(tuple(joints), convention, unreal_mode)
