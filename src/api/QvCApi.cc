// The exported C functions. Each builds a facade for the id, calls one method and turns the
// result into its C type; the facade does the lookup and the engine conversions. The joint
// read in the library's frame, called for every joint on every frame, goes to the read the
// facade uses itself (api/QvJointMotion.h) without a facade in between. Ids travel as int
// and are reinterpreted as the unsigned instance ids they are.
#include "quvo/QvCApi.h"

#include <stdio.h>

#include "QVFWUpdate/QvFWUpdater.h"
#include "api/QvCallbackAdapters.h"
#include "api/QvJointMotion.h"
#include "quvo/FnQuvoManager.h"
#include "api/QvLibraryContext.h"
#include "runtime/QvLog.h"
#include "runtime/QvPath.h"

namespace {

// Version-text capacities of the connection (terminator included).
constexpr size_t kShortVersionBytes = 64;  // Transponder and Hub
constexpr size_t kUnitVersionBytes = 128;  // sensor units
constexpr size_t kJointNameBytes = 64;     // up to 63 characters and the terminator

// The cast keeps the bits, so an id that QvCStartMocap handed out as a negative int becomes the
// same unsigned id again: -1 turns back into 4294967295.
FnQuvoManager Instance(int id) { return FnQuvoManager(static_cast<unsigned>(id)); }

// Gives exactly 1 or 0, the form in which the facade methods take their switches.
unsigned Flag(bool value) { return value ? 1u : 0u; }

// A null or empty parent name both mean: no parent.
const char* ParentOrNull(const char* parentName) {
  // The null test has to come first, since the second test reads the first character.
  return parentName != nullptr && parentName[0] != '\0' ? parentName : nullptr;
}

// Returns 0 and leaves the buffer as it was when there is no text or no buffer. Returns 1
// otherwise, also when the text had to be cut. The host passes no size, so its buffer must really
// hold capacity bytes.
int CopyVersion(const char* text, char* buffer, size_t capacity) {
  if (text == nullptr || buffer == nullptr) return 0;
  // Writes at most capacity bytes with the terminator: a text of 70 characters and a capacity of
  // 64 leave the first 63 characters.
  snprintf(buffer, capacity, "%s", text);
  return 1;
}

// The 7-float joint record: quaternion in out[0..3], position in out[4..6].
float* PositionPart(float* out) { return out != nullptr ? out + 4 : nullptr; }

}  // namespace

extern "C" {

// 0 means that no instance was created. Compare the result with 0 and not by its sign, because a
// large unsigned id arrives here as a negative int.
int QvCStartMocap(int channel) { return static_cast<int>(QVStartMocap(channel)); }

// When no instance is left afterwards the library stops as well, and the next QvCStartMocap starts
// it again. The stored wrapper callbacks survive this.
void QvCFinishMocap(int id) { QVFinishMocap(static_cast<unsigned>(id)); }

void QvCBindDebugLogCallback(QvCDebugLogCallback callback) { QvBindDebugLogCallback(callback); }

void QvCWriteLog(const char* text) {
  // The text goes in as an argument and not as the format, so a percent sign in it is written as
  // it stands.
  if (text != nullptr) QVWriteLog("%s", text);
}

// Takes no id and works before the first QvCStartMocap, as the path is not part of the library's
// start and stop.
int QvCSetAppDataPath(const char* path) { return QvSetAppDataPath(path); }

// The host's function is bound to the instance directly, so this call leaves the shared wrapper
// pointers alone.
void QvCBindMocapErrorCallback(int id, QvCErrorCallback callback) {
  Instance(id).BindMocapErrorCallback(callback, nullptr);
}

// Opens a skeleton definition: the joints are added next and QvCEndSkeleton closes it. The
// bone-name hash is shared by the whole process and emptied by every new skeleton, so finish one
// definition before beginning the next, on the host thread.
void QvCBeginSkeleton(int id, int jointCount) { Instance(id).BeginSkeleton(jointCount); }

int QvCAddBoneJoint(int id, const char* name, const char* parentName, float* quaternion, float* offset) {
  return Instance(id).AddBoneJoint(name, ParentOrNull(parentName), quaternion, offset);
}

int QvCAddUnityBoneJoint(int id, const char* name, const char* parentName, float* quaternion, float* offset) {
  return Instance(id).AddUnityBoneJoint(name, ParentOrNull(parentName), quaternion, offset);
}

int QvCAddUnrealBoneJoint(int id, const char* name, const char* parentName, float* quaternion, float* offset,
                          int unrealMode) {
  return Instance(id).AddUnrealBoneJoint(name, ParentOrNull(parentName), quaternion, offset, unrealMode);
}

// Sensor ids count from 1, so 0 is turned away together with the negative ids.
void QvCAttachControllerToJoint(int id, int sensorId, int jointIndex) {
  // Negative ids would otherwise reach the instance as large unsigned values.
  if (sensorId <= 0) return;
  Instance(id).AttachControllerToJoint(static_cast<unsigned>(sensorId), jointIndex);
}

void QvCAddJointRadius(int id, int jointIndex, float radius) {
  Instance(id).AddJointRadius(jointIndex, radius);
}

// Builds the parent, child and sibling links from the added joints; the tree walks of the BVH
// export rely on them.
void QvCEndSkeleton(int id) { Instance(id).EndSkeleton(); }

int QvCGetBoneJointCount(int id) { return Instance(id).GetBoneJointCount(); }

// Returns 1, or -1 for a missing name or buffer, where the version calls return 0. The buffer must
// hold 64 bytes.
int QvCGetBoneJointName(int id, int jointIndex, char* buffer) {
  const char* name = Instance(id).GetBoneJointName(jointIndex);
  if (name == nullptr || buffer == nullptr) return -1;
  snprintf(buffer, kJointNameBytes, "%s", name);
  return 1;
}

int QvCGetBoneJointParent(int id, int jointIndex) { return Instance(id).GetBoneJointParent(jointIndex); }

// out takes seven floats. PositionPart keeps a null out null; a plain out + 4 would give a
// non-null pointer that passes a null test.
void QvCGetBoneJointInitialData(int id, int jointIndex, float* out, bool global) {
  Instance(id).GetBoneJointInitialData(jointIndex, out, PositionPart(out), Flag(global));
}

void QvCSetBaseInitialMotionData(int id, float* quaternion, float* position) {
  Instance(id).SetBaseInitialMotionData(quaternion, position);
}

void QvCSetUnityBaseInitialMotionData(int id, float* quaternion, float* position) {
  Instance(id).SetUnityBaseInitialMotionData(quaternion, position);
}

void QvCSetUnrealBaseInitialMotionData(int id, float* quaternion, float* position, int unrealMode) {
  Instance(id).SetUnrealBaseInitialMotionData(quaternion, position, unrealMode);
}

void QvCSetSpineMotionWeight(int id, float weight) { Instance(id).SetSpineMotionWeight(weight); }

void QvCSetSmoothDeviceData(int id, bool enable, float factor, float minWeight) {
  Instance(id).SetSmoothDeviceData(Flag(enable), factor, minWeight);
}

// The callback pointer is shared: connecting a second instance with another function also sends
// the first one's later events there. A null callback silences them for every instance.
bool QvCConnect(int id, QvCConnectionCallback callback) {
  wrapperConnectionCallback = callback;  // stored even when the id names no instance
  return Instance(id).Connect(QuvoConnectionResponseWrapper, nullptr) != 0;
}

bool QvCConnectFile(int id, const char* path, QvCConnectionCallback callback) {
  // The same pointer as in QvCConnect, so opening a file also replaces the function that live
  // connections report to.
  wrapperConnectionCallback = callback;
  return Instance(id).Connect(path, QuvoConnectionResponseWrapper, nullptr) != 0;
}

int QvCGetCaptureFileFrames(int id, int* announced, int* read) {
  return Instance(id).GetCaptureFileFrames(announced, read);
}

int QvCGetCaptureFileRate(int id) { return Instance(id).GetCaptureFileRate(); }

int QvCGetCaptureFileRefusal(int id, char* buffer, int size) {
  return Instance(id).GetCaptureFileRefusal(buffer, size);
}

int QvCGetCaptureFileRecord(int id, int frame, int sensorId, float* out) {
  return Instance(id).GetCaptureFileRecord(frame, sensorId, out);
}

void QvCDisconnect(int id) { Instance(id).Disconnect(); }

bool QvCCheckDevice(int id, QvCCheckDeviceCallback callback) {
  return Instance(id).CheckDevices(callback, nullptr) != 0;
}

bool QvCDoCalibration(int id, QvCCalibrationCallback callback) {
  // Stored before the call, so an event raised while DoCalibration is still running already finds
  // the new function.
  wrapperCalibrationCallback = callback;
  return Instance(id).DoCalibration(QuvoCalibrationResponseWrapper, nullptr) != 0;
}

bool QvCStopCalibration(int id) { return Instance(id).StopCalibration() != 0; }

bool QvCSetupNaturalPose(int id, QvCSetupPoseCallback callback) {
  wrapperSetupPoseCallback = callback;
  return Instance(id).SetupNaturalPose(QuvSetupPoseResponseWrapper, nullptr) != 0;
}

bool QvCStopCapture(int id) { return Instance(id).StopCapture() != 0; }
int QvCResetHeading(int id) { return Instance(id).ResetHeading(); }

void QvCSetCaptureDataFormat(int id, int format) { Instance(id).SetCaptureDataFormat(format); }

int QvCGetDeviceStatus(int id) { return Instance(id).GetDeviceStatus(); }

bool QvCIsDeviceCalibration(int id, int sensorId) { return Instance(id).IsDeviceCalibration(sensorId) != 0; }

bool QvCIsDeviceConnected(int id, int sensorId) { return Instance(id).IsDeviceConnected(sensorId) != 0; }

int QvCGetTransponderVersion(int id, char* buffer) {
  return CopyVersion(Instance(id).GetTransponderVersion(), buffer, kShortVersionBytes);
}

int QvCGetHubVersion(int id, char* buffer) {
  return CopyVersion(Instance(id).GetHubVersion(), buffer, kShortVersionBytes);
}

// Needs a buffer of 128 bytes, twice the size that the Transponder and Hub calls need.
int QvCGetVEKiVersion(int id, char* buffer) {
  return CopyVersion(Instance(id).GetVEKiVersion(), buffer, kUnitVersionBytes);
}

bool QvCAcquireDeviceData(int id, bool extrapolate) {
  return Instance(id).AcquireDeviceData(Flag(extrapolate)) != 0;
}

void QvCApplyDeviceData(int id, int sensorId, float* quaternion, float* position) {
  Instance(id).ApplyDeviceData(static_cast<unsigned>(sensorId), quaternion, position);
}

void QvCApplyUnityDeviceData(int id, int sensorId, float* quaternion, float* position) {
  Instance(id).ApplyUnityDeviceData(static_cast<unsigned>(sensorId), quaternion, position);
}

void QvCApplyUnrealDeviceData(int id, int sensorId, float* quaternion, float* position, int unrealMode) {
  Instance(id).ApplyUnrealDeviceData(static_cast<unsigned>(sensorId), quaternion, position, unrealMode);
}

bool QvCGenerateMotionFromMocapData(int id, bool extractRootPosition, bool extractRootHeading,
                                    bool footConstraints, bool multipleContacts, bool applyLocator) {
  (void)applyLocator;  // accepted for compatibility; the instance always gets 0 for it
  return Instance(id).GenerateMotionFromMocapData(Flag(extractRootPosition), Flag(extractRootHeading),
                                                  Flag(footConstraints), Flag(multipleContacts), 0) != 0;
}

// The host's user pointer is passed on here, while the calls that bind an adapter give null for
// it.
void QvCBindFrameSolvedCallback(int id, QvCFrameSolvedCallback callback, void* user) {
  Instance(id).BindFrameSolvedCallback(callback, user);
}

// Fills out[0..3] with w, x, y, z and out[4..6] with the translation, elements 9 to 11 of the
// joint's matrix. For an unknown id or joint out keeps its old values, and no result tells the
// host so.
void QvCGetBoneJointMotionData(int id, int jointIndex, float* out, bool global) {
  QVReadJointMotion(static_cast<unsigned>(id), jointIndex, out, PositionPart(out), Flag(global));
}

void QvCGetUnityBoneJointMotionData(int id, int jointIndex, float* out) {
  Instance(id).GetUnityBoneJointMotionData(jointIndex, out, PositionPart(out));
}

void QvCGetUnrealBoneJointMotionData(int id, int jointIndex, float* out, int unrealMode) {
  Instance(id).GetUnrealBoneJointMotionData(jointIndex, out, PositionPart(out), unrealMode);
}

void QvCGetBaseMotionData(int id, float* quaternion, float* position) {
  Instance(id).GetBaseMotionData(quaternion, position);
}

void QvCGetUnityBaseMotionData(int id, float* quaternion, float* position) {
  Instance(id).GetUnityBaseMotionData(quaternion, position);
}

void QvCGetUnrealBaseMotionData(int id, float* quaternion, float* position, int unrealMode) {
  Instance(id).GetUnrealBaseMotionData(quaternion, position, unrealMode);
}

void QvCSetLocator(int id, int sensorId, float height) {
  Instance(id).SetLocator(static_cast<unsigned>(sensorId), height);
}

bool QvCGetLocatorMotionData(int id, float* quaternion, float* position, bool global) {
  return Instance(id).GetLocatorMotionData(quaternion, position, Flag(global)) != 0;
}

bool QvCGetUnityLocatorMotionData(int id, float* quaternion, float* position, bool global) {
  return Instance(id).GetUnityLocatorMotionData(quaternion, position, Flag(global)) != 0;
}

bool QvCGetUnrealLocatorMotionData(int id, float* quaternion, float* position, bool global, int unrealMode) {
  return Instance(id).GetUnrealLocatorMotionData(quaternion, position, Flag(global), unrealMode) != 0;
}

void QvCResetCharacterPosition(int id, bool resetBase, bool resetRoot) {
  Instance(id).ResetCharacterPosition(Flag(resetBase), Flag(resetRoot));
}

bool QvCStartRecordDeviceData(int id, const char* path, float rate) {
  // Only the value 1 counts as a start; another nonzero result gives false, unlike the != 0 tests
  // of the other calls.
  return Instance(id).StartRecordDeviceData(path, rate) == 1;
}

void QvCFinishRecordDeviceData(int id) { Instance(id).FinishRecordDeviceData(); }

bool QvCStartRecordMotionData(int id, const char* path, float fps, int mode) {
  return Instance(id).StartRecordMotionData(path, fps, mode) == 1;
}

bool QvCFinishRecordMotionData(int id) { return Instance(id).FinishRecordMotionData() == 1; }

int QvCUpdateDeviceFirmware(const char* path, const char* name, unsigned wait) {
  return QvUpdateDeviceFirmware(path, name, wait);
}

// Both arrays need two entries, and either may be null. progress is read as well as written, so
// the host should set it before the first call.
void QvCQueryFirmwareUpdateStatus(int* status, float* progress) {
  int states[2] = {0, 0};
  // A part without a device leaves its progress unwritten: it keeps the caller's value.
  float progresses[2] = {progress != nullptr ? progress[0] : 0.0f, progress != nullptr ? progress[1] : 0.0f};
  // The query fills locals, so it gets valid pointers even when the host passes null.
  QvQueryFirmwareUpdateStatus(&states[0], &states[1], &progresses[0], &progresses[1]);
  if (status != nullptr) {
    status[0] = states[0];
    status[1] = states[1];
  }
  // With {0.4, 0.9} passed in and only the first part reporting, at 0.5, the host gets {0.5, 0.9}
  // back.
  if (progress != nullptr) {
    progress[0] = progresses[0];
    progress[1] = progresses[1];
  }
}

}  // extern "C"
