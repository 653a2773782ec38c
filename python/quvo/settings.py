"""The library's process-wide settings and tuning values, as attributes of ``quvo.settings``.

Every exported tuning global of include/quvo/QvTuning.h is an attribute under its C name
(``quvo.settings.qvZOffset``); the two settings a script changes most have plain names too:

``announce``
    Interfaces that carry the channel announcement (``qvAnnounceInterfaces``): "all", "none"
    or a comma-separated list of interface names; None takes the environment variable
    QUVO_ANNOUNCE ("all" when unset). Read when the network system starts, that is when the
    first instance of the process is made.
``serial_ports``
    The candidate serial ports of the Hub (``qvSerialPortPaths``), a list of device paths;
    None takes the environment variable QUVO_SERIAL_PORTS, else the USB serial devices.

Values are shared by every instance and unlocked: set them before the step that reads them.
"""
from __future__ import annotations

import ctypes
from ctypes import c_char_p, c_float, c_int
from typing import List, Optional, Sequence

from . import _capi

# name: (C type, read only, what it is)
TUNING = {
    "qvDefaultMemSize": (c_float, False, "MB of the scratch heap made when the library starts (50.0)"),
    "qvBaseP": (c_int, False, "exponent subtracted when a size picks a free list (12)"),
    "qvUseCustomMemFunction": (c_int, True, "1 while the memory system runs"),
    "qvLocalHeapLength": (c_int, True, "bytes of the running heap"),
    "qvHeadBlockSize": (c_int, False, "block header bytes (16 once started)"),
    "qvFootBlockSize": (c_int, False, "block footer bytes (4 once started)"),
    "qvHeadFootBlockSize": (c_int, False, "header + footer bytes (20 once started)"),
    "qvSmallFregment": (c_int, False, "extra bytes a block must exceed to be split (0)"),
    "qvMP": (c_int, False, "default worker count of a thread pool (4)"),
    "qvThreadPoolShutdownWaitMs": (c_int, False, "ms a pool deletion waits for its workers (2001)"),
    "qvDefaultNumberBuffer": (c_int, False, "ring length of every controller, samples (16)"),
    "qvZOffsetDef": (c_float, False, "contact sigmoid offset of a character 40 units tall, scaled to each character's height (1.5)"),
    "qvZScaleDef": (c_float, False, "slope factor of the scaled contact sigmoid (1.0)"),
    "qvZOffset": (c_float, False, "contact sigmoid offset of a character whose skeleton gives no height, skeleton units (4.5)"),
    "qvZScale": (c_float, False, "its slope, 1 / skeleton unit (1.0)"),
    "qvZM": (c_float, False, "contact sigmoid amplitude (1.0)"),
    "qvRuntimeMaxContactRate": (c_float, False, "starting contact rate of a new instance (0)"),
    "qvMinContactPointRate0": (c_float, False, "probability of a firm contact (0.985)"),
    "qvMinContactPointRate1": (c_float, False, "best joint still planted without a firm one (0.925)"),
    "qvContactSwitchMargin": (c_float, False, "share of the character's contact offset a candidate must stand below the planted joint (0.1)"),
    "qvContactSwitchFrames": (c_int, False, "solves in a row a candidate must stand lower to take over, and a landed foot be sensed past the slip (2)"),
    "qvPlantedFootBand": (c_float, False, "radians a planted foot's sensor may turn (any axis) before the foot follows the rest (0.05; 0 off)"),
    "qvPlantedFootJump": (c_float, False, "radians a planted foot's sensor turns at once to be taken whole (0.175)"),
    "qvPlantedFootLand": (c_float, False, "share of the character's contact offset below which a foot lands (0.15)"),
    "qvPlantedFootRelease": (c_float, False, "share of the character's contact offset above which a landed foot is let go (0.25)"),
    "qvPlantedFootSlip": (c_float, False, "share of the character's contact offset a landed foot's ankle may be sensed from its place, solves in a row (1.0)"),
    "qvTransformDependency": (c_int * 51, False, "order in which sensor ids drive their joints, parents first"),
    "qvMaxIKAngle": (c_float, False, "largest turn of a corrected toe, radians (0.61087)"),
    "qvIKErrorDef": (c_float, False, "base IK tolerance (0.01)"),
    "qvIKError": (c_float, False, "IK tolerance, rescaled per skeleton (0.01)"),
    "qvLSBToACC": (c_float, False, "accelerometer units per least significant bit (0.00391)"),
    "qvLSBToGYR": (c_float, False, "gyroscope units per least significant bit (0.061)"),
    "qvLSBToMAG": (c_float, False, "magnetometer units per least significant bit (0.0625)"),
    "qvUseZUP4BVH": (c_int, False, "Euler order of BVH rotation channels: 0 ZYX, 1 YXZ, other ZXY (2)"),
    "qvGLTFUnitScale": (c_float, False, "metres per skeleton length unit in glTF motion files (1.0)"),
    "qvVersionRequestIntervalMs": (c_int, False, "spacing of a device check's version requests (100)"),
    "qvMaximumConnections": (c_int, False, "TCP server capacity in Transponders (64)"),
    "qvAnnounceInterfaces": (c_char_p, False, "interfaces of the channel announcement (see announce)"),
    "qvNetworkPollTimeoutMs": (c_int, False, "receive and listen loops' poll (50)"),
    "qvNetworkThreadReadyPolls": (c_int, False, "wait (ms) for the network threads at start (3000)"),
    "qvNetworkReleaseWaitMs": (c_int, False, "wait for the listen loop at release (1000)"),
    "qvUDPThreadFinishWaitMs": (c_int, False, "ms to wait for a frame receiver to end (2000)"),
    "qvTCPHelloTimeoutMs": (c_int, False, "time for a Transponder's hello, 0 no limit (10000)"),
    "qvTCPKeepAliveIdleMs": (c_int, False, "quiet time before the first keepalive probe, 0 off (2000)"),
    "qvTCPKeepAliveIntervalMs": (c_int, False, "time between keepalive probes (1000)"),
    "qvTCPKeepAliveProbes": (c_int, False, "unanswered probes that end the link (3)"),
    "qvNetworkSilenceTimeoutMs": (c_int, False, "capturing without a frame this long ends the link, 0 off (3000)"),
    "qvSerialPortPaths": (c_char_p, False, "candidate serial ports, colon-separated (see serial_ports)"),
    "qvMaxUsedPort": (c_int, False, "Hub ports used, 1 or 2 (2)"),
    "qvSerialProbeSleepMs": (c_int, False, "pause before the device-information request (1000)"),
    "qvSerialReplyTimeoutMs": (c_int, False, "wait for the device-information reply (5000)"),
    "qvSerialSensorCheckLimitMs": (c_int, False, "time the Hub has to report its sensors (20000)"),
    "qvSerialFinishWaitMs": (c_int, False, "wait (ms) for the serial threads to stop (1001)"),
    "qvSerialCloseSleepMs": (c_int, False, "pause after closing each port (10)"),
    "qvSerialSilenceTimeoutMs": (c_int, False, "capturing: no data frame on a port this long ends it, 0 no limit (3000)"),
    "qvFWUReceiverWaitMs": (c_int, False, "wait for the receiver's 'C', per read of 10 (1000)"),
    "qvFWUHeaderAckWaitMs": (c_int, False, "wait for the header's ACK, per attempt of 10 (1000)"),
    "qvFWUDataRequestWaitMs": (c_int, False, "wait for the 'C' after the header (1000)"),
    "qvFWUBlockAckWaitMs": (c_int, False, "wait for each data block's ACK (1000)"),
    "qvFWUEotAckWaitMs": (c_int, False, "wait for the ACK of EOT (3000)"),
    "qvFWUClosingRequestWaitMs": (c_int, False, "wait for the 'C' after the EOT's ACK (3000)"),
    "qvFWUClosingAckWaitMs": (c_int, False, "wait for the closing block's ACK (500)"),
    "qvFWUStatusPollMs": (c_int, False, "waiting update's longest pause between looks (1000)"),
    "qvFWUUpdateWaitLimitMs": (c_int, False, "waiting update's limit, 0 none (3600000)"),
    "qvFWUFinishWaitMs": (c_int, False, "wait (ms) for the update's threads at release (2001)"),
}


def _tuning_property(name: str, kind, read_only: bool, doc: str) -> property:
    def variable(self):
        return self._variable(name, kind)

    if kind is c_char_p:
        def get(self) -> Optional[str]:
            value = variable(self).value
            return value.decode() if value is not None else None

        def put(self, value: Optional[str]) -> None:
            encoded = value.encode() if value is not None else None
            self._kept[name] = encoded  # the library keeps the pointer: the bytes must live on
            variable(self).value = encoded
    elif issubclass(kind, ctypes.Array):
        def get(self) -> List[int]:
            return list(variable(self))

        def put(self, value: Sequence[int]) -> None:
            values = list(value)
            if len(values) != kind._length_:
                raise ValueError(f"{name} takes {kind._length_} values, got {len(values)}")
            variable(self)[:] = values
    else:
        def get(self):
            return variable(self).value

        def put(self, value) -> None:
            variable(self).value = value

    return property(get, None if read_only else put, doc=doc)


class Settings:
    """The library's settings; see the module's documentation."""

    def __init__(self) -> None:
        self._variables = {}
        self._kept = {}

    def _variable(self, name: str, kind):
        if name not in self._variables:
            self._variables[name] = kind.in_dll(_capi.capi(), name)
        return self._variables[name]

    @property
    def announce(self) -> Optional[str]:
        """Interfaces of the channel announcement ("all", "none", names); None: QUVO_ANNOUNCE."""
        return self.qvAnnounceInterfaces

    @announce.setter
    def announce(self, value: Optional[str]) -> None:
        self.qvAnnounceInterfaces = value

    @property
    def serial_ports(self) -> Optional[List[str]]:
        """Candidate serial ports of the Hub; None: QUVO_SERIAL_PORTS or the USB serial devices."""
        value = self.qvSerialPortPaths
        return value.split(":") if value is not None else None

    @serial_ports.setter
    def serial_ports(self, value: Optional[Sequence[str]]) -> None:
        if value is not None and any(":" in p for p in value):
            raise ValueError("a serial port path cannot contain ':'")
        self.qvSerialPortPaths = ":".join(value) if value is not None else None

    def __setattr__(self, name: str, value) -> None:
        # A misspelt setting is an error, not a new attribute that changes nothing.
        if not name.startswith("_") and not hasattr(type(self), name):
            raise AttributeError(f"quvo has no setting {name!r}")
        object.__setattr__(self, name, value)


for _name, (_kind, _read_only, _doc) in TUNING.items():
    setattr(Settings, _name, _tuning_property(_name, _kind, _read_only, _doc))

settings = Settings()
