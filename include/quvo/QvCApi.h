/*
 * The quvo C API: the flat interface that engine plug-ins load from the library.
 *
 * Compiles as C99 and as C++. Every function is exported under its plain name with the
 * platform's default calling convention.
 *
 * Instances. QvCStartMocap(channel) creates a capture instance and returns its id (0 on
 * failure); every other instance function takes that id first. Channel: -1 capture file,
 * 0 the Hub on serial ports, 1 and above a Transponder channel. An id that names no
 * instance (never issued, or already finished) is never an error: the function returns its
 * "nothing" value (false, -1, 0) and changes nothing.
 *
 * Conventions. Quaternions are 4 floats w, x, y, z (scalar first); positions 3 floats x, y,
 * z in the host's length unit. The plain functions use the library's frame (right-handed,
 * z up, the character facing -y); the Unity and Unreal variants take and give the engine's
 * convention, and the Unreal ones take one more int, the Unreal mode (1, or any other
 * value for the second mapping). Input arrays are never modified.
 *
 * Callbacks and threads. Everything runs on the host's thread: drive one instance from one
 * thread. Callbacks run inside QvCAcquireDeviceData (which first lets the connection
 * process what arrived) or inside the call that caused them; each receives the instance's
 * channel first (this is how a host tells instances apart) and NULL as its last argument.
 * The connection, calibration and setup-pose callbacks are stored once for the whole
 * process: the callback passed last receives the events of every instance connected,
 * calibrated or set up through this API.
 */
#ifndef QUVO_QVCAPI_H
#define QUVO_QVCAPI_H

#include <stdbool.h>

#include "quvo/QvExport.h"

#ifdef __cplusplus
extern "C" {
#endif

/* connected: true once the link is up, false when it went down or failed. */
typedef void (*QvCConnectionCallback)(int channel, bool connected, void* user);
/* portMask: Hub ports that carry sensors (0 none, 1 port 0, 2 port 1, 3 both);
 * extraSensorCount: extra Transponder sensors present (ids 11, 12, 13, 16, 17). */
typedef void (*QvCCheckDeviceCallback)(int channel, unsigned char portMask, int extraSensorCount,
                                       void* user);
/* sensorCount is 51; allCalibrated is true when every sensor of the present ports is. */
typedef void (*QvCCalibrationCallback)(int channel, unsigned char portMask, int sensorCount,
                                       bool allCalibrated, void* user);
/* accepted true: capture runs, quality 0 good, 1 fair, 2 poor (Hub heading spread);
 * accepted false with quality -1: the Transponder refused the set-up pose. */
typedef void (*QvCSetupPoseCallback)(int channel, bool accepted, int quality, void* user);
/* port: the reporting Hub port (0 or 1) or the Transponder's port byte; code 3 = sensors
 * missing, detail = their mask (bits 0x20, 0x02, 0x01, 0x08, 0x04 = slots 1-5 of the port).
 * Device codes are bytes (0-255). Code 256 on port -1 comes from the library itself: the
 * device-data recording stopped because its file did not take a frame (a full disk, an I/O
 * error), detail = the errno value (28, ENOSPC, for a full disk). The file keeps every frame
 * recorded before it and loads as a finished recording; a log line says the same. */
typedef void (*QvCErrorCallback)(int channel, int port, int code, unsigned char detail, void* user);
/* A frame was solved: the joint and base motion read now are this frame's. Runs on the host's
 * thread at the end of QvCGenerateMotionFromMocapData, with the bound user pointer. */
typedef void (*QvCFrameSolvedCallback)(int channel, void* user);
/* One finished log line; runs on whatever thread logged and must not call the library. */
typedef void (*QvCDebugLogCallback)(const char* line);

/* Lifecycle and configuration */
QV_API int QvCStartMocap(int channel);
QV_API void QvCFinishMocap(int id);
QV_API void QvCBindDebugLogCallback(QvCDebugLogCallback callback);
/* Writes one line into the library's log (stamped like the library's own lines), so that
 * components built on this API log where the host's sink listens. */
QV_API void QvCWriteLog(const char* text);
/* The library keeps its files in "<path>/QUVO". Returns 1. */
QV_API int QvCSetAppDataPath(const char* path);
/* Bind before the first QvCConnect: a device connection keeps the callback it got. */
QV_API void QvCBindMocapErrorCallback(int id, QvCErrorCallback callback);

/* Skeleton definition, joint by joint in the bind pose. A NULL or empty parent name adds a
 * joint without a parent. Joint functions return the joint index, -1 on failure. */
QV_API void QvCBeginSkeleton(int id, int jointCount);
QV_API int QvCAddBoneJoint(int id, const char* name, const char* parentName, float* quaternion,
                           float* offset);
QV_API int QvCAddUnityBoneJoint(int id, const char* name, const char* parentName, float* quaternion,
                                float* offset);
QV_API int QvCAddUnrealBoneJoint(int id, const char* name, const char* parentName, float* quaternion,
                                 float* offset, int unrealMode);
/* Sensor ids 1-51; ids of 0 or below do nothing. */
QV_API void QvCAttachControllerToJoint(int id, int sensorId, int jointIndex);
QV_API void QvCAddJointRadius(int id, int jointIndex, float radius);
QV_API void QvCEndSkeleton(int id);
/* The skeleton as defined. Count: -1 without an instance. Name: copied into buffer (at least
 * 64 bytes), 1, or -1 for an invalid joint (buffer untouched). Parent: the parent's joint
 * index, -1 for a top joint or an invalid one. Initial data: the bind pose (known once
 * QvCEndSkeleton ran) as QvCGetBoneJointMotionData reports motion, 7 floats. */
QV_API int QvCGetBoneJointCount(int id);
QV_API int QvCGetBoneJointName(int id, int jointIndex, char* buffer);
QV_API int QvCGetBoneJointParent(int id, int jointIndex);
QV_API void QvCGetBoneJointInitialData(int id, int jointIndex, float* out, bool global);
QV_API void QvCSetBaseInitialMotionData(int id, float* quaternion, float* position);
QV_API void QvCSetUnityBaseInitialMotionData(int id, float* quaternion, float* position);
QV_API void QvCSetUnrealBaseInitialMotionData(int id, float* quaternion, float* position, int unrealMode);
QV_API void QvCSetSpineMotionWeight(int id, float weight);
QV_API void QvCSetSmoothDeviceData(int id, bool enable, float factor, float minWeight);

/* Session control. The session functions return true when the request was sent; what the
 * devices answer arrives later through the callbacks and QvCGetDeviceStatus. */
QV_API bool QvCConnect(int id, QvCConnectionCallback callback);
/* A capture file is read strictly: a file the library cannot read honestly (unknown version,
 * header fields out of range or at odds with each other) is refused, and the reason is
 * logged. A file cut short still plays its whole frames: */
QV_API bool QvCConnectFile(int id, const char* path, QvCConnectionCallback callback);
/* The connected capture file's frames: announced receives the count its header announces (0
 * for a recording that was never finished), read the whole frames loaded, which are the
 * frames played. Returns 1 when every announced frame was read, 0 when fewer were (the file
 * is cut short or unfinished), -1 without a loaded file (outputs untouched). Either output
 * may be NULL. */
QV_API int QvCGetCaptureFileFrames(int id, int* announced, int* read);
/* The connected capture file's frame rate in Hz: its header's, else the one its first time
 * stamps give; -1 without a loaded file or when neither tells. */
QV_API int QvCGetCaptureFileRate(int id);
/* Why the latest QvCConnectFile of the instance refused its file, in one line (the reason the
 * log also gets): buffer receives at most size - 1 characters and a terminating 0. Returns 1
 * when the latest file was refused, 0 when it was loaded (buffer receives ""), -1 when the
 * instance has not been given a file (buffer untouched). */
QV_API int QvCGetCaptureFileRefusal(int id, char* buffer, int size);
/* A sensor's record in frame `frame` (0 first, as QvCGetCaptureFileFrames counts them) of the
 * connected capture file, as the file holds it: out receives 13 floats, the quaternion in the
 * devices' axes (w, x, y, z) in out[0..3] and the nine raw readings (accelerometer, gyroscope,
 * magnetometer x, y, z, in sensor units: qvLSBToACC, qvLSBToGYR, qvLSBToMAG convert them) in
 * out[4..12], 0 where the file has none. Returns 2 when the file's records carry raw
 * readings, 1 when they carry orientations only, 0 when the frame holds no sample of that
 * sensor, -1 without a loaded file, for a frame outside it or a sensor id outside 1-51; out is
 * untouched unless the result is 1 or 2. */
QV_API int QvCGetCaptureFileRecord(int id, int frame, int sensorId, float* out);
QV_API void QvCDisconnect(int id);
/* A Transponder then gets its version requests from the following QvCAcquireDeviceData
 * calls, 100 ms apart (qvVersionRequestIntervalMs); the call itself returns at once. */
QV_API bool QvCCheckDevice(int id, QvCCheckDeviceCallback callback);
QV_API bool QvCDoCalibration(int id, QvCCalibrationCallback callback);
QV_API bool QvCStopCalibration(int id);
QV_API bool QvCSetupNaturalPose(int id, QvCSetupPoseCallback callback);
QV_API bool QvCStopCapture(int id);
/* Heading reset, while capturing, with the wearer standing still in the natural pose facing
 * the way the character should face: each sensor's remaining turn about the vertical counts
 * as heading drift and is taken out of its samples from now on (tilt untouched). No frame is
 * lost and a device-data recording goes on with the corrected samples. Returns 1 when done,
 * 0 (nothing changed) when the instance is not capturing or no sensor has delivered data.
 * A natural-pose set-up (QvCSetupNaturalPose) clears the correction. */
QV_API int QvCResetHeading(int id);
/* 1 orientations, 2 with raw readings, 3 packed (Transponder only); before capture starts. */
QV_API void QvCSetCaptureDataFormat(int id, int format);
/* The session step: -1 without a connection, 0 disconnected, 4 idle, 10/11 calibration,
 * 20 capture starting, 21 capturing. */
QV_API int QvCGetDeviceStatus(int id);
QV_API bool QvCIsDeviceCalibration(int id, int sensorId);
QV_API bool QvCIsDeviceConnected(int id, int sensorId);
/* Version texts: buffer of at least 64 bytes (128 for QvCGetVEKiVersion). 1 when copied,
 * 0 (buffer untouched) without a connection. */
QV_API int QvCGetTransponderVersion(int id, char* buffer);
QV_API int QvCGetHubVersion(int id, char* buffer);
QV_API int QvCGetVEKiVersion(int id, char* buffer);

/* Per frame: acquire, optionally apply host samples, solve, read back. */
QV_API bool QvCAcquireDeviceData(int id, bool extrapolate);
QV_API void QvCApplyDeviceData(int id, int sensorId, float* quaternion, float* position);
QV_API void QvCApplyUnityDeviceData(int id, int sensorId, float* quaternion, float* position);
QV_API void QvCApplyUnrealDeviceData(int id, int sensorId, float* quaternion, float* position,
                                     int unrealMode);
/* Called after every frame that QvCGenerateMotionFromMocapData solved, on this instance
 * only; one per instance (the next bind replaces it), NULL unbinds. */
QV_API void QvCBindFrameSolvedCallback(int id, QvCFrameSolvedCallback callback, void* user);
/* The fifth flag is accepted for compatibility and not used (the locator is not applied). */
QV_API bool QvCGenerateMotionFromMocapData(int id, bool extractRootPosition, bool extractRootHeading,
                                           bool footConstraints, bool multipleContacts, bool applyLocator);
/* out: 7 floats, the quaternion in out[0..3] and the position in out[4..6]; left untouched
 * for an invalid joint or an instance without a skeleton. The engine variants report the
 * joint's local motion. */
QV_API void QvCGetBoneJointMotionData(int id, int jointIndex, float* out, bool global);
QV_API void QvCGetUnityBoneJointMotionData(int id, int jointIndex, float* out);
QV_API void QvCGetUnrealBoneJointMotionData(int id, int jointIndex, float* out, int unrealMode);
/* The base (the character's ground-level transform); either output may be NULL. */
QV_API void QvCGetBaseMotionData(int id, float* quaternion, float* position);
QV_API void QvCGetUnityBaseMotionData(int id, float* quaternion, float* position);
QV_API void QvCGetUnrealBaseMotionData(int id, float* quaternion, float* position, int unrealMode);
QV_API void QvCSetLocator(int id, int sensorId, float height);
QV_API bool QvCGetLocatorMotionData(int id, float* quaternion, float* position, bool global);
QV_API bool QvCGetUnityLocatorMotionData(int id, float* quaternion, float* position, bool global);
QV_API bool QvCGetUnrealLocatorMotionData(int id, float* quaternion, float* position, bool global,
                                          int unrealMode);
QV_API void QvCResetCharacterPosition(int id, bool resetBase, bool resetRoot);

/* Recording: device data into a capture file (.qvm) at rate Hz; solved motion into a BVH
 * file at fps Hz (mode 1 only). */
QV_API bool QvCStartRecordDeviceData(int id, const char* path, float rate);
QV_API void QvCFinishRecordDeviceData(int id);
QV_API bool QvCStartRecordMotionData(int id, const char* path, float fps, int mode);
QV_API bool QvCFinishRecordMotionData(int id);

/* Firmware update of the suit's devices over their serial ports (YMODEM). The update loads
 * the file at path, finds the devices (part 1 upper body, part 2 lower body) and sends the
 * image to each device found, announced under name (NULL or empty: the file's own name).
 * Returns 0 while an earlier update still runs and when the file cannot be read; with
 * wait 0 it returns 1 once the search has started, otherwise it returns when the update has
 * ended: 1 when a part was updated and the other updated, failed or missing, else 0 (also
 * when qvFWUUpdateWaitLimitMs passed first; the update then goes on).
 * Status per part: 0 nothing yet, 2 sending (progress = fraction sent), 3 done, -1 file
 * unreadable, -2 part not found, -3 no transfer request, -4 refused, -5 header, -6 data,
 * -7 end of transfer, -8 closing block not acknowledged; errors come with progress 1.0.
 * status receives 2 ints when not NULL; progress 2 floats when not NULL, of which a part
 * without a device keeps the value it had. Independent of the capture instances. */
QV_API int QvCUpdateDeviceFirmware(const char* path, const char* name, unsigned wait);
QV_API void QvCQueryFirmwareUpdateStatus(int* status, float* progress);

#ifdef __cplusplus
}
#endif

#endif
