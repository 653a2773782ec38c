// iQuvoManager: the locator and the character's position.
//
// Orientation sensors cannot tell where the character stands in the room. A sensor that
// also reports a position (ids 18 and 51) can serve as the locator: a point rigidly attached
// to its joint, `height` above the floor in the bind pose, is made to follow the reported
// position by translating the whole skeleton once per frame. The "QuvoLocator" record
// outside the joint array mirrors the locator joint's transforms (the global-matrix update
// copies them) so that the locator point and rotation can be read back.
#include "engine/iQuvoManager.h"

#include <string.h>

#include "math/QvMatrix.h"
#include "math/QvQuaternionMatrix.h"
#include "runtime/QvMemory.h"

namespace {

constexpr unsigned kSensorIdMask = 0xFFFFFFu;  // the top 8 bits of a sensor id carry no id
constexpr unsigned kNumSensors = 51;
constexpr int kDriveLocator = 6;

// A fresh locator record for controller `index`: unit transforms, no links.
iQBoneJoint* CreateLocatorRecord(int index) {
  iQBoneJoint* record = static_cast<iQBoneJoint*>(QvMalloc(sizeof(iQBoneJoint)));
  if (record == nullptr) return nullptr;
  memset(record, 0, sizeof(*record));
  record->id = index;
  static const char kName[] = "QuvoLocator";
  static const char kParentName[] = "NULL";
  memcpy(record->name, kName, sizeof(kName));
  memcpy(record->parentName, kParentName, sizeof(kParentName));
  QVSetM12Unit(record->initialLocal);
  QVSetM12Unit(record->initialGlobal);
  QVSetM12Unit(record->localMotion);
  QVSetM12Unit(record->globalMotion);
  record->childDistance = 0.0f;
  record->dirty = 0;
  record->driveType = kDriveLocator;
  record->sphereRadius = 0.0f;
  record->contactProbability = 1.0f;
  return record;
}

// The point p of a rigid transform's local frame: out = p * inverse(m).
void ToLocalPoint(float* out, const float* p, const float* m12) {
  float m[16], inverse[16], inverse12[12];
  QVCopyM12ToM16(m12, m);
  QVQuickInverseM16NoScale(m, inverse);
  QVCopyM16ToM12(inverse, inverse12);
  QVTransformVertexWithM12(out, p, inverse12);
}

}  // namespace

void iQuvoManager::SetLocator(unsigned sensorId, float height) {
  const unsigned s = sensorId & kSensorIdMask;
  if (s < 1 || s > kNumSensors) return;
  const int index = static_cast<int>(s) - 1;
  locatorController = index;

  QvFree(locatorJoint);
  locatorJoint = CreateLocatorRecord(index);
  if (locatorJoint == nullptr || controllers == nullptr || index >= numControllers) return;
  iQControllerData& controller = controllers[index];
  const int j = controller.jointIndex;
  if (boneJoints == nullptr || j < 0 || j >= numBoneJoints) return;  // stays a unit record

  const iQBoneJoint& joint = boneJoints[j];
  controller.locatorBindPoint[0] = 0.0f;
  controller.locatorBindPoint[1] = 0.0f;
  controller.locatorBindPoint[2] = height;
  locatorJoint->parent = joint.parent;
  memcpy(locatorJoint->initialLocal, joint.initialLocal, sizeof(locatorJoint->initialLocal));
  memcpy(locatorJoint->initialGlobal, joint.initialGlobal, sizeof(locatorJoint->initialGlobal));
  ToLocalPoint(controller.locatorJointPoint, controller.locatorBindPoint, joint.initialGlobal);
  memcpy(locatorJoint->localMotion, locatorJoint->initialLocal, sizeof(locatorJoint->localMotion));
  // Before the skeleton is completed there is no base joint to carry the record yet.
  if (baseJoint != nullptr) {
    QVMultiplyM12M12(locatorJoint->globalMotion, locatorJoint->initialGlobal, baseJoint->globalMotion);
  } else {
    memcpy(locatorJoint->globalMotion, locatorJoint->initialGlobal, sizeof(locatorJoint->globalMotion));
  }
}

int iQuvoManager::PerformLocator(iQBoneJoint* base) {
  if (base == nullptr) base = baseJoint;
  if (base == nullptr || boneJoints == nullptr || controllers == nullptr) return 0;
  if (rootJointIndex < 0 || rootJointIndex >= numBoneJoints) return 0;
  if (locatorController < 0 || locatorController >= numControllers) return 0;
  const iQControllerData& controller = controllers[locatorController];
  const int j = controller.jointIndex;
  if (j < 0 || j >= numBoneJoints || controller.position == nullptr) return 0;

  const iQBoneJoint& joint = boneJoints[j];
  const float* p = controller.position;
  const float s = fileScale;
  float current[3];
  QVTransformVertexWithM12(current, controller.locatorJointPoint, joint.globalMotion);
  float offset[3];
  for (int k = 0; k < 3; ++k) {
    const float target = base->initialLocal[9 + k] + joint.initialGlobal[9 + k] + s * p[k];
    offset[k] = target - current[k];
  }
  if (base == baseJoint) {
    MoveRootJoint(offset);
    return 1;
  }
  float* rootOffset = boneJoints[rootJointIndex].localMotion + 9;
  for (int k = 0; k < 3; ++k) rootOffset[k] += offset[k];
  MakeTransformDirty(base);
  CalculateAllGlobalMatrix();
  return 1;
}

int iQuvoManager::GetLocatorMotionData(float* rotation, float* position, unsigned global) {
  if (locatorJoint == nullptr) return 0;
  const float* m = global != 0 ? locatorJoint->globalMotion : locatorJoint->localMotion;
  if (position != nullptr) {
    static const float kOrigin[3] = {0.0f, 0.0f, 0.0f};
    const bool known = controllers != nullptr && locatorController >= 0 && locatorController < numControllers;
    QVTransformVertexWithM12(position, known ? controllers[locatorController].locatorJointPoint : kOrigin, m);
  }
  if (rotation != nullptr) {
    iQQuaternionData q;
    QVM9ToQuaternion(m, &q);
    rotation[0] = q.w;
    rotation[1] = q.x;
    rotation[2] = q.y;
    rotation[3] = q.z;
  }
  return 1;
}

void iQuvoManager::ResetCharacterPosition(unsigned resetBase, unsigned resetRoot) {
  if (boneJoints == nullptr || baseJoint == nullptr) return;
  // A skeleton without a joint under its base has no root to put back.
  if (rootJointIndex < 0 || rootJointIndex >= numBoneJoints) return;
  iQBoneJoint& root = boneJoints[rootJointIndex];
  if (resetBase != 0) memcpy(baseJoint->localMotion, baseJoint->initialLocal, sizeof(baseJoint->localMotion));
  if (resetRoot != 0) {
    root.localMotion[9] = root.initialLocal[9];
    root.localMotion[10] = root.initialLocal[10];
  }
  MakeTransformDirty(baseJoint);
  CalculateAllGlobalMatrix();
  ResetJointStates();
  memcpy(rootMotionMatrix, root.localMotion, sizeof(rootMotionMatrix));
  memcpy(baseMotionMatrix, baseJoint->localMotion, sizeof(baseMotionMatrix));
}
