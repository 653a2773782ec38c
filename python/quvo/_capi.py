"""Typed ctypes signatures of every function of the C API (include/quvo/QvCApi.h) and the
callback types. ``capi()`` returns the loaded library with every signature set."""
from __future__ import annotations

import ctypes
from ctypes import POINTER, c_bool, c_char_p, c_float, c_int, c_ubyte, c_uint, c_void_p
from typing import Optional

from . import _library

FloatPtr = POINTER(c_float)
IntPtr = POINTER(c_int)

# Callback types: every callback gets the instance's channel first and NULL last.
ConnectionCallback = ctypes.CFUNCTYPE(None, c_int, c_bool, c_void_p)
CheckDeviceCallback = ctypes.CFUNCTYPE(None, c_int, c_ubyte, c_int, c_void_p)
CalibrationCallback = ctypes.CFUNCTYPE(None, c_int, c_ubyte, c_int, c_bool, c_void_p)
SetupPoseCallback = ctypes.CFUNCTYPE(None, c_int, c_bool, c_int, c_void_p)
ErrorCallback = ctypes.CFUNCTYPE(None, c_int, c_int, c_int, c_ubyte, c_void_p)
DebugLogCallback = ctypes.CFUNCTYPE(None, c_char_p)
FrameSolvedCallback = ctypes.CFUNCTYPE(None, c_int, c_void_p)

# name: (result, [arguments]); None is void.
SIGNATURES = {
    # Lifecycle and configuration
    "QvCStartMocap": (c_int, [c_int]),
    "QvCFinishMocap": (None, [c_int]),
    "QvCBindDebugLogCallback": (None, [DebugLogCallback]),
    "QvCSetAppDataPath": (c_int, [c_char_p]),
    "QvCBindMocapErrorCallback": (None, [c_int, ErrorCallback]),
    "QvCWriteLog": (None, [c_char_p]),
    # Skeleton definition
    "QvCBeginSkeleton": (None, [c_int, c_int]),
    "QvCAddBoneJoint": (c_int, [c_int, c_char_p, c_char_p, FloatPtr, FloatPtr]),
    "QvCAddUnityBoneJoint": (c_int, [c_int, c_char_p, c_char_p, FloatPtr, FloatPtr]),
    "QvCAddUnrealBoneJoint": (c_int, [c_int, c_char_p, c_char_p, FloatPtr, FloatPtr, c_int]),
    "QvCAttachControllerToJoint": (None, [c_int, c_int, c_int]),
    "QvCAddJointRadius": (None, [c_int, c_int, c_float]),
    "QvCEndSkeleton": (None, [c_int]),
    "QvCGetBoneJointCount": (c_int, [c_int]),
    "QvCGetBoneJointName": (c_int, [c_int, c_int, c_char_p]),
    "QvCGetBoneJointParent": (c_int, [c_int, c_int]),
    "QvCGetBoneJointInitialData": (None, [c_int, c_int, FloatPtr, c_bool]),
    "QvCSetBaseInitialMotionData": (None, [c_int, FloatPtr, FloatPtr]),
    "QvCSetUnityBaseInitialMotionData": (None, [c_int, FloatPtr, FloatPtr]),
    "QvCSetUnrealBaseInitialMotionData": (None, [c_int, FloatPtr, FloatPtr, c_int]),
    "QvCSetSpineMotionWeight": (None, [c_int, c_float]),
    "QvCSetSmoothDeviceData": (None, [c_int, c_bool, c_float, c_float]),
    # Session control
    "QvCConnect": (c_bool, [c_int, ConnectionCallback]),
    "QvCConnectFile": (c_bool, [c_int, c_char_p, ConnectionCallback]),
    "QvCGetCaptureFileFrames": (c_int, [c_int, IntPtr, IntPtr]),
    "QvCGetCaptureFileRate": (c_int, [c_int]),
    "QvCGetCaptureFileRefusal": (c_int, [c_int, c_char_p, c_int]),
    "QvCGetCaptureFileRecord": (c_int, [c_int, c_int, c_int, FloatPtr]),
    "QvCDisconnect": (None, [c_int]),
    "QvCCheckDevice": (c_bool, [c_int, CheckDeviceCallback]),
    "QvCDoCalibration": (c_bool, [c_int, CalibrationCallback]),
    "QvCStopCalibration": (c_bool, [c_int]),
    "QvCSetupNaturalPose": (c_bool, [c_int, SetupPoseCallback]),
    "QvCStopCapture": (c_bool, [c_int]),
    "QvCResetHeading": (c_int, [c_int]),
    "QvCSetCaptureDataFormat": (None, [c_int, c_int]),
    "QvCGetDeviceStatus": (c_int, [c_int]),
    "QvCIsDeviceCalibration": (c_bool, [c_int, c_int]),
    "QvCIsDeviceConnected": (c_bool, [c_int, c_int]),
    "QvCGetTransponderVersion": (c_int, [c_int, c_char_p]),
    "QvCGetHubVersion": (c_int, [c_int, c_char_p]),
    "QvCGetVEKiVersion": (c_int, [c_int, c_char_p]),
    # Per frame
    "QvCAcquireDeviceData": (c_bool, [c_int, c_bool]),
    "QvCApplyDeviceData": (None, [c_int, c_int, FloatPtr, FloatPtr]),
    "QvCApplyUnityDeviceData": (None, [c_int, c_int, FloatPtr, FloatPtr]),
    "QvCApplyUnrealDeviceData": (None, [c_int, c_int, FloatPtr, FloatPtr, c_int]),
    "QvCGenerateMotionFromMocapData": (c_bool, [c_int, c_bool, c_bool, c_bool, c_bool, c_bool]),
    "QvCBindFrameSolvedCallback": (None, [c_int, FrameSolvedCallback, c_void_p]),
    "QvCGetBoneJointMotionData": (None, [c_int, c_int, FloatPtr, c_bool]),
    "QvCGetUnityBoneJointMotionData": (None, [c_int, c_int, FloatPtr]),
    "QvCGetUnrealBoneJointMotionData": (None, [c_int, c_int, FloatPtr, c_int]),
    "QvCGetBaseMotionData": (None, [c_int, FloatPtr, FloatPtr]),
    "QvCGetUnityBaseMotionData": (None, [c_int, FloatPtr, FloatPtr]),
    "QvCGetUnrealBaseMotionData": (None, [c_int, FloatPtr, FloatPtr, c_int]),
    "QvCSetLocator": (None, [c_int, c_int, c_float]),
    "QvCGetLocatorMotionData": (c_bool, [c_int, FloatPtr, FloatPtr, c_bool]),
    "QvCGetUnityLocatorMotionData": (c_bool, [c_int, FloatPtr, FloatPtr, c_bool]),
    "QvCGetUnrealLocatorMotionData": (c_bool, [c_int, FloatPtr, FloatPtr, c_bool, c_int]),
    "QvCResetCharacterPosition": (None, [c_int, c_bool, c_bool]),
    # Recording
    "QvCStartRecordDeviceData": (c_bool, [c_int, c_char_p, c_float]),
    "QvCFinishRecordDeviceData": (None, [c_int]),
    "QvCStartRecordMotionData": (c_bool, [c_int, c_char_p, c_float, c_int]),
    "QvCFinishRecordMotionData": (c_bool, [c_int]),
    # Firmware update
    "QvCUpdateDeviceFirmware": (c_int, [c_char_p, c_char_p, c_uint]),
    "QvCQueryFirmwareUpdateStatus": (None, [IntPtr, FloatPtr]),
}

_lib: Optional[ctypes.CDLL] = None


def capi() -> ctypes.CDLL:
    """The library with the signature of every C function set."""
    global _lib
    if _lib is None:
        lib = _library.load()
        for name, (result, arguments) in SIGNATURES.items():
            function = getattr(lib, name)
            function.restype = result
            function.argtypes = arguments
        _lib = lib
    return _lib


def floats(array) -> "ctypes._Pointer":
    """A float* into a float32 numpy array (C order) or a ctypes float array."""
    if isinstance(array, ctypes.Array):
        return ctypes.cast(array, FloatPtr)
    return array.ctypes.data_as(FloatPtr)
