// FnQuvoManager: the class facade of one capture instance, and the library-level free
// functions that are defined here.
//
// Every method looks the instance up by id at the moment of the call and forwards to it;
// the Unity and Unreal methods convert their inputs into temporaries in the library's
// frame before forwarding and convert results back after it, so the host's input arrays
// are never written and its output arrays only receive finished values.
#include "quvo/FnQuvoManager.h"

#include <string.h>

#include <type_traits>

#include "QvConnection/QvConnectionCallbacks.h"
#include "QvConnection/iQDataConnection.h"
#include "QvConnection/iQFileConnection.h"
#include "engine/iQuvoManager.h"
#include "math/QvEngineAxes.h"
#include "math/QvQuaternionMatrix.h"
#include "api/QvJointMotion.h"
#include "api/QvLibraryContext.h"
#include "runtime/QvRegistry.h"

// The public callback types are the engine's, spelled for hosts.
static_assert(std::is_same<QvConnectCallback, QVConnectCallback>::value, "connect callback");
// The methods below hand the host's function pointers on without a cast or a wrapper, so both
// spellings must name one type; changing a signature on one side alone stops the build here.
static_assert(std::is_same<QvCheckDeviceCallback, QVCheckDeviceCallback>::value, "check-device callback");
static_assert(std::is_same<QvCalibrationCallback, QVCalibrationCallback>::value, "calibration callback");
static_assert(std::is_same<QvSetupPoseCallback, QVSetupPoseCallback>::value, "setup-pose callback");
static_assert(std::is_same<QvErrorCallback, QVErrorCallback>::value, "error callback");
static_assert(std::is_same<QvFrameSolvedCallback, QVFrameSolvedCallback>::value, "frame-solved callback");

namespace {

// Picks the conversion in the helpers below. The mode argument that travels with it is read for
// kUnreal only, so the kQuvo and kUnity callers pass 0.
enum class Engine { kQuvo, kUnity, kUnreal };

// Writes a library-frame rotation (w, x, y, z) or position to the host's array in the
// engine's convention, through a temporary.
void WriteRotation(const float* quvo, float* out, Engine engine, int mode) {
  // Starts as a copy, so kQuvo, which neither test below matches, comes out unchanged. The copy
  // back to out comes last, after the last read of quvo.
  float converted[4] = {quvo[0], quvo[1], quvo[2], quvo[3]};
  if (engine == Engine::kUnity) QVQuaternionQuvoToUnity(quvo, converted);
  if (engine == Engine::kUnreal) QVQuaternionQuvoToUnreal(quvo, converted, mode);
  for (int i = 0; i < 4; ++i) out[i] = converted[i];
}

// The same scheme as WriteRotation for three floats. Rotation and position of one call must get
// the same engine and mode, or the host receives a pose whose halves lie in different axes.
void WritePosition(const float* quvo, float* out, Engine engine, int mode) {
  float converted[3] = {quvo[0], quvo[1], quvo[2]};
  if (engine == Engine::kUnity) QVPositionQuvoToUnity(quvo, converted);
  if (engine == Engine::kUnreal) QVPositionQuvoToUnreal(quvo, converted, mode);
  for (int i = 0; i < 3; ++i) out[i] = converted[i];
}

// Reads the M12 (null: leave the outputs) into the non-null outputs. In the library's own
// convention the values go straight to the host's arrays.
void ReadMotionMatrix(const float* m12, float* quaternion, float* position, Engine engine, int mode) {
  // A null matrix is how the instance's getters report that there is nothing to read. The host's
  // arrays then keep their old contents, and since the callers return void, the host gets no other
  // sign of it.
  if (m12 == nullptr) return;
  if (engine == Engine::kQuvo) {
    QVWriteMotionMatrix(m12, quaternion, position);
    return;
  }
  if (quaternion != nullptr) {
    // An M12 holds the rotation in elements 0-8 and the position in 9-11, so its start can be
    // passed where an M9 is expected.
    iQQuaternionData q;
    QVM9ToQuaternion(m12, &q);
    // Copied member by member to get the w-first order WriteRotation expects, whatever order the
    // struct declares its members in.
    const float quvo[4] = {q.w, q.x, q.y, q.z};
    WriteRotation(quvo, quaternion, engine, mode);
  }
  if (position != nullptr) WritePosition(m12 + 9, position, engine, mode);
}

// Engine inputs converted into the library's frame; a null input stays null.
struct QuvoInputs {
  // The defaults form the identity transform. SetBaseInitial depends on the zero position, because
  // it reads the array directly even when the host gave none.
  float rotation[4] = {1.0f, 0.0f, 0.0f, 0.0f};  // w, x, y, z
  float position[3] = {0.0f, 0.0f, 0.0f};
  // These flags keep "not given" apart from "given as identity". Without them a null input would
  // reach the instance as a real unit rotation or zero position.
  bool hasRotation = false;
  bool hasPosition = false;

  QuvoInputs(const float* quaternion, const float* offset, Engine engine, int mode) {
    if (quaternion != nullptr) {
      // The braces take the host's four floats as w, x, y, z, which is the final value for kQuvo.
      // The engine converters read the host's array itself, not q, and put their result in q.
      iQQuaternionData q{quaternion[0], quaternion[1], quaternion[2], quaternion[3]};
      if (engine == Engine::kUnity) QVQuaternionUnityToQuvo(quaternion, &q);
      if (engine == Engine::kUnreal) QVQuaternionUnrealToQuvo(quaternion, &q, mode);
      rotation[0] = q.w;
      rotation[1] = q.x;
      rotation[2] = q.y;
      rotation[3] = q.z;
      hasRotation = true;
    }
    if (offset != nullptr) {
      // As with the rotation, the plain copy is the kQuvo result, and a converter replaces it from
      // the untouched offset array.
      for (int i = 0; i < 3; ++i) position[i] = offset[i];
      if (engine == Engine::kUnity) QVPositionUnityToQuvo(offset, position);
      if (engine == Engine::kUnreal) QVPositionUnrealToQuvo(offset, position, mode);
      hasPosition = true;
    }
  }
  // The pointer leads into this object, so the QuvoInputs must outlive the call that uses it. The
  // helpers below therefore hold it in a named local across the forwarded call.
  const float* Rotation() const { return hasRotation ? rotation : nullptr; }
  const float* Position() const { return hasPosition ? position : nullptr; }
  // The rotation as an M9 in m9, or null (which the instance takes as unit) without one.
  const float* RotationM9(float* m9) const {
    // m9 is not written on this path. SetBaseInitial relies on that to keep the unit rotation it
    // has already placed there.
    if (!hasRotation) return nullptr;
    const iQQuaternionData q{rotation[0], rotation[1], rotation[2], rotation[3]};
    QVQuaternionToM9(&q, m9);
    return m9;
  }
};

// Shared by the three AddBoneJoint variants. Returns -1 for an unknown id, otherwise the
// instance's own result. A null quaternion or offset goes on as null, so the instance decides what
// a missing value means. The converted arrays live on this stack frame and are gone after the
// return.
int AddJoint(unsigned id, const char* name, const char* parentName, const float* quaternion,
             const float* offset, Engine engine, int mode) {
  iQuvoManager* instance = QVGetQuvoDevice(id);
  if (instance == nullptr) return -1;
  const QuvoInputs in(quaternion, offset, engine, mode);
  // Left unset on purpose: RotationM9 either fills all of it or returns null, and then the
  // instance gets null instead of this array.
  float m9[9];
  return instance->AddBoneJoint(name, parentName, in.RotationM9(m9), in.Position());
}

// Unlike AddJoint, this hands over a complete matrix, so a missing input becomes a value: unit for
// the rotation, the origin for the position. With both null the base is set to the identity, not
// left alone.
void SetBaseInitial(unsigned id, const float* quaternion, const float* position, Engine engine, int mode) {
  iQuvoManager* instance = QVGetQuvoDevice(id);
  if (instance == nullptr) return;
  const QuvoInputs in(quaternion, position, engine, mode);
  // Unit rotation in elements 0-8, zero position in 9-11. For kQuvo with a null quaternion and
  // position {1, 2, 3}, the first nine stay as they are here and the last three become 1, 2, 3.
  float m12[12] = {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f};
  in.RotationM9(m12);  // elements 0-8; unit without a rotation
  // Reads the member and not Position(), which would be null without an input; the member is zero
  // then.
  for (int i = 0; i < 3; ++i) m12[9 + i] = in.position[i];
  instance->SetBaseInitialMotionDataInMatrix(m12);
}

void ApplyDevice(unsigned id, unsigned sensorId, const float* quaternion, const float* position,
                 Engine engine, int mode) {
  iQuvoManager* instance = QVGetQuvoDevice(id);
  // With neither input there is no sample to apply, so the call ends here. With just one, the
  // other is forwarded as null, which tells the instance it is absent and not zero.
  if (instance == nullptr || (quaternion == nullptr && position == nullptr)) return;
  const QuvoInputs in(quaternion, position, engine, mode);
  instance->ApplyDeviceData(sensorId, in.Rotation(), in.Position());
}

int GetLocator(unsigned id, float* quaternion, float* position, unsigned global, Engine engine, int mode) {
  iQuvoManager* instance = QVGetQuvoDevice(id);
  if (instance == nullptr) return 0;
  // The instance writes into these library-frame temporaries first, so the host's arrays are
  // touched only once the result is known to be nonzero.
  float rotation[4] = {1.0f, 0.0f, 0.0f, 0.0f};
  float point[3] = {0.0f, 0.0f, 0.0f};
  // An output the host left null is also passed as null, so the instance is asked just for what
  // will be delivered.
  const int result = instance->GetLocatorMotionData(quaternion != nullptr ? rotation : nullptr,
                                                    position != nullptr ? point : nullptr, global);
  // Without a locator the instance writes nothing, and neither does this.
  if (result == 0) return 0;
  if (quaternion != nullptr) WriteRotation(rotation, quaternion, engine, mode);
  if (position != nullptr) WritePosition(point, position, engine, mode);
  return result;
}

void GetJoint(unsigned id, int joint, float* quaternion, float* position, unsigned global, Engine engine,
              int mode) {
  iQuvoManager* instance = QVGetQuvoDevice(id);
  if (instance == nullptr) return;
  // The joint index goes to the instance as given. When that yields a null matrix,
  // ReadMotionMatrix leaves both outputs as they were.
  ReadMotionMatrix(instance->GetJointMotionDataInMatrix(joint, global), quaternion, position, engine, mode);
}

void GetBase(unsigned id, float* quaternion, float* position, Engine engine, int mode) {
  iQuvoManager* instance = QVGetQuvoDevice(id);
  if (instance == nullptr) return;
  ReadMotionMatrix(instance->GetBaseMotionDataInMatrix(), quaternion, position, engine, mode);
}

// Folds an unknown id and an instance without a connection into one null, so callers need a single
// test and cannot tell the two apart.
iQDataConnection* ConnectionOf(unsigned id) {
  iQuvoManager* instance = QVGetQuvoDevice(id);
  return instance != nullptr ? instance->GetDataConnection() : nullptr;
}

// The instance's connection when it is a capture file's, else null.
const iQFileConnection* LoadedFile(unsigned id) {
  // dynamic_cast on a null pointer gives null, so an unknown id, no connection and a connection of
  // another kind all end alike. The capture-file getters turn each of these into -1.
  return dynamic_cast<const iQFileConnection*>(ConnectionOf(id));
}

}  // namespace

unsigned QvStartMocap(int channel) { return QVStartMocap(channel); }

void QvFinishMocap(unsigned id) { QVFinishMocap(id); }

void QvResetMocapSystem() {}

// Stores the id without looking it up. An object may thus be made for an id that has no instance;
// its methods then return their fallback values or do nothing.
FnQuvoFunction::FnQuvoFunction(unsigned id) : id(id) {}

// Does not finish the instance. Other objects made with the same id go on reaching it, and ending
// it takes a separate QvFinishMocap.
FnQuvoFunction::~FnQuvoFunction() {}

FnQuvoManager::FnQuvoManager(unsigned id) : FnQuvoFunction(id) {}

// The void forwarders share this form: for an unknown id they do nothing, and the host is not
// told.
void FnQuvoManager::AssignChannelID(int channel) {
  if (iQuvoManager* m = QVGetQuvoDevice(id)) m->AssignChannelID(channel);
}

int FnQuvoManager::BeginSkeleton(int jointCount) {
  iQuvoManager* m = QVGetQuvoDevice(id);
  return m != nullptr ? m->BeginSkeleton(jointCount) : 0;
}

void FnQuvoManager::EndSkeleton() {
  if (iQuvoManager* m = QVGetQuvoDevice(id)) m->EndSkeleton();
}

int FnQuvoManager::AddBoneJoint(const char* name, const char* parentName, float* quaternion, float* offset) {
  return AddJoint(id, name, parentName, quaternion, offset, Engine::kQuvo, 0);
}

int FnQuvoManager::AddUnityBoneJoint(const char* name, const char* parentName, float* quaternion,
                                     float* offset) {
  return AddJoint(id, name, parentName, quaternion, offset, Engine::kUnity, 0);
}

// mode reaches both the rotation and the offset conversion through AddJoint, so one joint's two
// inputs are read by the same convention.
int FnQuvoManager::AddUnrealBoneJoint(const char* name, const char* parentName, float* quaternion,
                                      float* offset, int mode) {
  return AddJoint(id, name, parentName, quaternion, offset, Engine::kUnreal, mode);
}

void FnQuvoManager::AddJointRadius(int joint, float radius) {
  if (iQuvoManager* m = QVGetQuvoDevice(id)) m->AddJointRadius(joint, radius);
}

void FnQuvoManager::AttachControllerToJoint(unsigned sensorId, int joint) {
  if (iQuvoManager* m = QVGetQuvoDevice(id)) m->AttachControllerToJoint(sensorId, joint);
}

void FnQuvoManager::SetSpineMotionWeight(float weight) {
  if (iQuvoManager* m = QVGetQuvoDevice(id)) m->SetSpineMotionWeight(weight);
}

void FnQuvoManager::SetSmoothDeviceData(unsigned enabled, float factor, float minWeight) {
  if (iQuvoManager* m = QVGetQuvoDevice(id)) m->SetSmoothDeviceData(enabled, factor, minWeight);
}

int FnQuvoManager::Connect(const char* path, QvConnectCallback callback, void* user) {
  iQuvoManager* m = QVGetQuvoDevice(id);
  return m != nullptr ? m->Connect(path, callback, user) : 0;
}

int FnQuvoManager::Connect(QvConnectCallback callback, void* user) {
  iQuvoManager* m = QVGetQuvoDevice(id);
  return m != nullptr ? m->Connect(callback, user) : 0;
}

void FnQuvoManager::Disconnect() {
  if (iQuvoManager* m = QVGetQuvoDevice(id)) m->Disconnect();
}

// -1 means that no capture file is loaded on this id; any other value is the file connection's own
// answer.
int FnQuvoManager::GetCaptureFileFrames(int* announced, int* read) {
  const iQFileConnection* file = LoadedFile(id);
  return file != nullptr ? file->GetFileFrames(announced, read) : -1;
}

int FnQuvoManager::GetCaptureFileRefusal(char* buffer, int size) {
  const iQFileConnection* file = LoadedFile(id);
  return file != nullptr ? file->GetFileRefusal(buffer, size) : -1;
}

int FnQuvoManager::GetCaptureFileRate() {
  const iQFileConnection* file = LoadedFile(id);
  return file != nullptr ? file->GetFileRate() : -1;
}

int FnQuvoManager::GetCaptureFileRecord(int frame, int sensorId, float* out) {
  const iQFileConnection* file = LoadedFile(id);
  return file != nullptr ? file->GetFileRecord(frame, sensorId, out) : -1;
}

// An unknown id gives -2 here, not the -1 that GetDeviceStatus and GetBoneJointCount use, so hosts
// must not test these methods with one shared constant.
int FnQuvoManager::GetConnectionChannel() {
  iQuvoManager* m = QVGetQuvoDevice(id);
  return m != nullptr ? m->ChannelID() : -2;
}

int FnQuvoManager::GetDeviceStatus() {
  iQuvoManager* m = QVGetQuvoDevice(id);
  return m != nullptr ? m->GetMocapStep() : -1;
}

int FnQuvoManager::CheckDevices(QvCheckDeviceCallback callback, void* user) {
  iQuvoManager* m = QVGetQuvoDevice(id);
  return m != nullptr ? m->CheckDevices(callback, user) : 0;
}

int FnQuvoManager::IsDeviceCalibration(int sensorId) {
  iQuvoManager* m = QVGetQuvoDevice(id);
  return m != nullptr ? m->IsDeviceCalibration(sensorId) : 0;
}

int FnQuvoManager::IsDeviceConnected(int sensorId) {
  iQuvoManager* m = QVGetQuvoDevice(id);
  return m != nullptr ? m->IsDeviceConnected(sensorId) : 0;
}

int FnQuvoManager::DoCalibration(QvCalibrationCallback callback, void* user) {
  iQuvoManager* m = QVGetQuvoDevice(id);
  return m != nullptr ? m->DoCalibration(callback, user) : 0;
}

// Runs the instance's StartMocap. That is not the free function QvStartMocap, which takes a
// channel and no callback.
int FnQuvoManager::SetupNaturalPose(QvSetupPoseCallback callback, void* user) {
  iQuvoManager* m = QVGetQuvoDevice(id);
  return m != nullptr ? m->StartMocap(callback, user) : 0;
}

int FnQuvoManager::StopCalibration() {
  iQuvoManager* m = QVGetQuvoDevice(id);
  return m != nullptr ? m->StopCalibration() : 0;
}

int FnQuvoManager::ResetHeading() {
  iQuvoManager* m = QVGetQuvoDevice(id);
  return m != nullptr ? m->ResetHeading() : 0;
}

int FnQuvoManager::StopCapture() {
  iQuvoManager* m = QVGetQuvoDevice(id);
  return m != nullptr ? m->StopCapture() : 0;
}

// The format goes straight to the current connection and is not stored here, so a call made
// without a connection has no effect on a later one.
void FnQuvoManager::SetCaptureDataFormat(int format) {
  if (iQDataConnection* c = ConnectionOf(id)) c->SetMocapDataFormat(format);
}

// 0 is also the answer without a connection, so it does not prove that a format was set.
int FnQuvoManager::GetCaptureDataFormat() {
  iQDataConnection* c = ConnectionOf(id);
  return c != nullptr ? c->GetMocapDataFormat() : 0;
}

void FnQuvoManager::BindMocapErrorCallback(QvErrorCallback callback, void* user) {
  if (iQuvoManager* m = QVGetQuvoDevice(id)) m->BindErrorCallback(callback, user);
}

int FnQuvoManager::AcquireDeviceData(unsigned extrapolate) {
  iQuvoManager* m = QVGetQuvoDevice(id);
  if (m == nullptr) return 0;
  // Update must come before the acquire, in the same call. No other method of this class runs it,
  // so a host working through this class drives the instance's updates by calling
  // AcquireDeviceData.
  m->Update();
  return m->AcquireDeviceData(extrapolate);
}

// The library's own convention needs no conversion, so this bypasses ApplyDevice. As a result a
// call with both pointers null is still forwarded here, while the Unity and Unreal variants drop
// it.
void FnQuvoManager::ApplyDeviceData(unsigned sensorId, float* quaternion, float* position) {
  if (iQuvoManager* m = QVGetQuvoDevice(id)) m->ApplyDeviceData(sensorId, quaternion, position);
}

void FnQuvoManager::ApplyUnityDeviceData(unsigned sensorId, float* quaternion, float* position) {
  ApplyDevice(id, sensorId, quaternion, position, Engine::kUnity, 0);
}

void FnQuvoManager::ApplyUnrealDeviceData(unsigned sensorId, float* quaternion, float* position, int mode) {
  ApplyDevice(id, sensorId, quaternion, position, Engine::kUnreal, mode);
}

int FnQuvoManager::GenerateMotionFromMocapData(unsigned extractRootPosition, unsigned extractRootHeading,
                                               unsigned footConstraints, unsigned multipleContacts,
                                               unsigned applyLocator) {
  iQuvoManager* m = QVGetQuvoDevice(id);
  if (m == nullptr) return 0;
  const int solved = m->GenerateMotionFromMocapData(extractRootPosition, extractRootHeading, footConstraints,
                                                    multipleContacts, applyLocator);
  // Notified only for a nonzero result, so a call that solved nothing does not announce a frame.
  // It comes after the solve and before the return, so that the notification refers to the motion
  // just generated.
  if (solved != 0) m->NotifyFrameSolved();
  return solved;
}

void FnQuvoManager::BindFrameSolvedCallback(QvFrameSolvedCallback callback, void* user) {
  if (iQuvoManager* m = QVGetQuvoDevice(id)) m->BindFrameSolvedCallback(callback, user);
}

// -1 stands for an unknown id, which keeps it distinct from 0, an instance that has no joints yet.
int FnQuvoManager::GetBoneJointCount() {
  iQuvoManager* m = QVGetQuvoDevice(id);
  return m != nullptr ? m->GetNumBoneJoints() : -1;
}

const char* FnQuvoManager::GetBoneJointName(int joint) {
  iQuvoManager* m = QVGetQuvoDevice(id);
  // The order matters: the instance and its array are tested before anything is read through them.
  // With numBoneJoints at 20, joints 0 to 19 pass, while -1 and 20 give null.
  if (m == nullptr || m->boneJoints == nullptr || joint < 0 || joint >= m->numBoneJoints) return nullptr;
  // A negative id marks an entry that is not reported as a joint, even though its index is in
  // range. The name is returned as the instance holds it, not as a copy made here.
  return m->boneJoints[joint].id >= 0 ? m->boneJoints[joint].name : nullptr;
}

int FnQuvoManager::GetBoneJointParent(int joint) {
  // Reuses the checks of GetBoneJointName: instance, array, range and a nonnegative id. The next
  // line indexes the array with no tests of its own, so this one has to stay in front of it.
  if (GetBoneJointName(joint) == nullptr) return -1;
  const iQBoneJoint* parent = QVGetQuvoDevice(id)->boneJoints[joint].parent;
  // -1 therefore covers a joint without a parent, a child of a created base and an invalid joint.
  // A host tells the last case apart by a null from GetBoneJointName.
  return parent != nullptr ? parent->id : -1;  // a created base has id -1
}

void FnQuvoManager::GetBoneJointInitialData(int joint, float* quaternion, float* position, unsigned global) {
  iQuvoManager* instance = QVGetQuvoDevice(id);
  if (instance == nullptr) return;
  ReadMotionMatrix(instance->GetJointInitialDataInMatrix(joint, global), quaternion, position, Engine::kQuvo, 0);
}

// Goes through QVReadJointMotion and not through GetJoint, so a change to GetJoint affects the
// Unity and Unreal variants but not this one.
void FnQuvoManager::GetBoneJointMotionData(int joint, float* quaternion, float* position, unsigned global) {
  QVReadJointMotion(id, joint, quaternion, position, global);
}

// Passes 0 for global, as the Unreal variant does; neither offers the host the choice that
// GetBoneJointMotionData has.
void FnQuvoManager::GetUnityBoneJointMotionData(int joint, float* quaternion, float* position) {
  GetJoint(id, joint, quaternion, position, 0, Engine::kUnity, 0);
}

void FnQuvoManager::GetUnrealBoneJointMotionData(int joint, float* quaternion, float* position, int mode) {
  GetJoint(id, joint, quaternion, position, 0, Engine::kUnreal, mode);
}

void FnQuvoManager::GetBaseMotionData(float* quaternion, float* position) {
  GetBase(id, quaternion, position, Engine::kQuvo, 0);
}

void FnQuvoManager::GetUnityBaseMotionData(float* quaternion, float* position) {
  GetBase(id, quaternion, position, Engine::kUnity, 0);
}

void FnQuvoManager::GetUnrealBaseMotionData(float* quaternion, float* position, int mode) {
  GetBase(id, quaternion, position, Engine::kUnreal, mode);
}

// Both inputs are optional, but leaving one out resets that part to unit or zero instead of
// keeping its earlier value, as SetBaseInitial builds the whole matrix each time.
void FnQuvoManager::SetBaseInitialMotionData(float* quaternion, float* position) {
  SetBaseInitial(id, quaternion, position, Engine::kQuvo, 0);
}

void FnQuvoManager::SetUnityBaseInitialMotionData(float* quaternion, float* position) {
  SetBaseInitial(id, quaternion, position, Engine::kUnity, 0);
}

void FnQuvoManager::SetUnrealBaseInitialMotionData(float* quaternion, float* position, int mode) {
  SetBaseInitial(id, quaternion, position, Engine::kUnreal, mode);
}

void FnQuvoManager::SetLocator(unsigned sensorId, float height) {
  if (iQuvoManager* m = QVGetQuvoDevice(id)) m->SetLocator(sensorId, height);
}

// Hands the host's arrays straight to the instance, since nothing has to be converted. The Unity
// and Unreal variants go through the temporaries of GetLocator.
int FnQuvoManager::GetLocatorMotionData(float* quaternion, float* position, unsigned global) {
  iQuvoManager* m = QVGetQuvoDevice(id);
  return m != nullptr ? m->GetLocatorMotionData(quaternion, position, global) : 0;
}

int FnQuvoManager::GetUnityLocatorMotionData(float* quaternion, float* position, unsigned global) {
  return GetLocator(id, quaternion, position, global, Engine::kUnity, 0);
}

int FnQuvoManager::GetUnrealLocatorMotionData(float* quaternion, float* position, unsigned global, int mode) {
  return GetLocator(id, quaternion, position, global, Engine::kUnreal, mode);
}

// 1 says only that the instance was found and the call was made; the reset itself reports nothing
// here.
int FnQuvoManager::ResetCharacterPosition(unsigned resetBase, unsigned resetRoot) {
  iQuvoManager* m = QVGetQuvoDevice(id);
  if (m == nullptr) return 0;
  m->ResetCharacterPosition(resetBase, resetRoot);
  return 1;
}

int FnQuvoManager::StartRecordDeviceData(const char* path, float rate) {
  iQuvoManager* m = QVGetQuvoDevice(id);
  return m != nullptr ? m->StartRecordDeviceData(path, rate) : 0;
}

void FnQuvoManager::FinishRecordDeviceData() {
  if (iQuvoManager* m = QVGetQuvoDevice(id)) m->FinishRecordDeviceData();
}

int FnQuvoManager::StartRecordMotionData(const char* path, float fps, int mode) {
  iQuvoManager* m = QVGetQuvoDevice(id);
  return m != nullptr ? m->StartRecordMotionData(path, fps, mode) : 0;
}

int FnQuvoManager::FinishRecordMotionData() {
  iQuvoManager* m = QVGetQuvoDevice(id);
  return m != nullptr ? m->FinishRecordMotionData() : 0;
}

// Null means an unknown id or no connection. The same holds for the two version getters below, so
// hosts must test the pointer before printing it.
const char* FnQuvoManager::GetTransponderVersion() {
  iQDataConnection* c = ConnectionOf(id);
  return c != nullptr ? c->GetTransponderVersion() : nullptr;
}

const char* FnQuvoManager::GetHubVersion() {
  iQDataConnection* c = ConnectionOf(id);
  return c != nullptr ? c->GetHubVersion() : nullptr;
}

const char* FnQuvoManager::GetVEKiVersion() {
  iQDataConnection* c = ConnectionOf(id);
  return c != nullptr ? c->GetVEKiVersion() : nullptr;
}
