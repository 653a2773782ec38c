// Per-frame pose solving
//
// iQuvoManager: turning the controllers' current sensor orientations into a pose of the
// skeleton, once per frame after the acquisition. Every joint restarts from its bind pose;
// the sensors drive their joints parent first (qvTransformDependency); part of the chest's
// rotation may move down to its parent; the locator places the skeleton; the joint (or up to
// four joints) most likely on the floor is planted; the base motion for the host's character
// transform is extracted; positions and velocities follow. Lengths are in the skeleton's
// unit, the floor is the plane z = 0, the reference facing is -y.
#include <math.h>
#include <string.h>

#include "engine/QvContactTuning.h"
#include "engine/QvJointTree.h"
#include "engine/QvSkeletonTuning.h"
#include "engine/QvTransformDependency.h"
#include "engine/iQuvoManager.h"
#include "math/QvMatrix.h"
#include "math/QvQuaternion.h"
#include "math/QvQuaternionMatrix.h"
#include "math/QvVector.h"

namespace {

constexpr int kMaxBlendContacts = 4;
constexpr float kSameJointDistance = 1e-5f;  // tree edges: the contact is the joint or above it
constexpr int kChestController = 0;          // sensor 1
constexpr int kDriveController = 3;          // driveType of a joint a controller drives

bool ValidJoint(const iQuvoManager& m, int joint) {
  return m.boneJoints != nullptr && joint >= 0 && joint < m.numBoneJoints;
}

bool InArray(const iQuvoManager& m, const iQBoneJoint* joint) {
  return joint != nullptr && joint >= m.boneJoints && joint < m.boneJoints + m.numBoneJoints;
}

void MarkAllDirtyAndUpdate(iQuvoManager& m) {
  m.MakeTransformDirty(m.baseJoint);
  m.CalculateAllGlobalMatrix();
}

// Every updated controller drives its joint, in the fixed order: the joint's global rotation
// becomes its bind orientation followed by the sensor rotation (world axes), its position
// follows its parent, and its local transform is derived back from both.
void ApplySensorRotations(iQuvoManager& m) {
  // The instance's tables in locals: the joint updates in the loop cannot change them.
  iQControllerData* const controllers = m.controllers;
  iQBoneJoint* const boneJoints = m.boneJoints;
  const unsigned numBoneJoints = static_cast<unsigned>(m.numBoneJoints);
  int count = 0;
  const unsigned char* order =
      m.driveOrder.Controllers(qvTransformDependency, m.numControllers, m.attachedControllers, &count);
  for (int k = 0; k < count; ++k) {
    const int c = order[k];
    iQControllerData& controller = controllers[c];
    if (controller.updated == 0) continue;
    controller.updated = 0;
    if (static_cast<unsigned>(controller.jointIndex) >= numBoneJoints || controller.rotation == nullptr) continue;
    iQBoneJoint& joint = boneJoints[controller.jointIndex];

    iQQuaternionData q;
    memcpy(&q, controller.rotation, sizeof(q));
    iQBoneJoint* parent = joint.parent;
    if (joint.dirty != 0 && joint.driveType == kDriveController && parent != nullptr) {
      // The common case, in one step: the parent (with its dirty ancestors) first; a parent
      // driven earlier in the order is up to date already.
      if (parent->dirty != 0) m.CalculateBoneGlobalMatrix(parent, nullptr);
      QVDriveJointM12(joint.globalMotion, joint.localMotion, joint.initialGlobal, &q, joint.initialLocal + 9,
                      parent->globalMotion);
      joint.dirty = 0;
      continue;
    }
    float r[9];
    QVQuaternionToM9(&q, r);
    QVMultiplyM9M9(joint.globalMotion, joint.initialGlobal, r);
    // From the base joint down; the joint itself (driveType 3) only gets its position.
    m.CalculateBoneGlobalMatrix(&joint, nullptr);
    const float* parentGlobal = joint.parent != nullptr ? joint.parent->globalMotion : nullptr;
    if (parentGlobal == nullptr) {
      // No parent to hang from: the joint stays at its own offset (the unit as parent).
      memcpy(joint.globalMotion + 9, joint.localMotion + 9, 3 * sizeof(float));
    }
    QVLocalFromGlobalM12(joint.localMotion, joint.globalMotion, parentGlobal);
  }
  m.CalculateAllGlobalMatrix();
}

// With spineMotionWeight w < 1 the chest sensor's joint keeps the part w of its rotation
// relative to its parent and hands the rest to the parent.
void RedistributeSpineRotation(iQuvoManager& m) {
  const float w = m.spineMotionWeight;
  if (!(w < 1.0f) || m.numControllers <= kChestController) return;
  const iQControllerData& chest = m.controllers[kChestController];
  if (!ValidJoint(m, chest.jointIndex) || chest.childJointIndex < 0) return;
  iQBoneJoint& joint = m.boneJoints[chest.jointIndex];
  iQBoneJoint* parent = joint.parent;
  if (!InArray(m, parent) || parent->id < 0) return;

  // Both blends from the rotations as they were before either is replaced.
  iQQuaternionData local, parentLocal, bind;
  QVM9ToQuaternion(joint.localMotion, &local);
  QVM9ToQuaternion(parent->localMotion, &parentLocal);
  QVM9ToQuaternion(joint.initialLocal, &bind);
  iQQuaternionData newParent, newJoint;
  QVQuaternionSlerp(&local, &parentLocal, w, &newParent);
  QVQuaternionSlerp(&bind, &local, w, &newJoint);
  QVNormalizeQuaternion(&newParent);  // rigid matrices for the inverses that follow
  QVNormalizeQuaternion(&newJoint);
  QVQuaternionToM9(&newParent, parent->localMotion);  // rotations only: offsets stay
  QVQuaternionToM9(&newJoint, joint.localMotion);
  MarkAllDirtyAndUpdate(m);
}

// A joint of a saved pose, kept by copy: restoring it needs no update pass. A plant does not
// move the previous positions, so they are not part of it.
struct SavedJoint {
  float localMotion[12];
  float globalMotion[12];
  float position[3];
};

void SavePose(const iQuvoManager& m, SavedJoint* saved) {
  for (int i = 0; i < m.numBoneJoints; ++i) {
    const iQBoneJoint& joint = m.boneJoints[i];
    SavedJoint& s = saved[i];
    memcpy(s.localMotion, joint.localMotion, sizeof(s.localMotion));
    memcpy(s.globalMotion, joint.globalMotion, sizeof(s.globalMotion));
    memcpy(s.position, joint.position, sizeof(s.position));
  }
}

// The saved globals and positions back, every joint clean; the base is not part of them
// (planting a contact moves only the root and the joints below it). Of the local transforms
// a plant changes only the root's offset and those of the joints it turned: the caller puts
// those back.
void RestorePlacement(iQuvoManager& m, const SavedJoint* saved) {
  for (int i = 0; i < m.numBoneJoints; ++i) {
    iQBoneJoint& joint = m.boneJoints[i];
    const SavedJoint& s = saved[i];
    memcpy(joint.globalMotion, s.globalMotion, sizeof(s.globalMotion));
    memcpy(joint.position, s.position, sizeof(s.position));
    joint.dirty = 0;
  }
  m.RefreshLocatorRecord();
}

// The root offset planting contact k gives on a clean tree, where the plant only shifts the
// root's subtree [first, last) by the offset carried through the base's rotation; true when,
// with the lock, a floor candidate with a parent sinks below the floor after the shift: only
// then does the plant turn joints, and it is done in full.
bool PlantTurns(iQuvoManager& m, int k, int first, int last, unsigned lock, float* rootOffset) {
  const float* rootLocal = m.boneJoints[m.rootJointIndex].localMotion + 9;
  memcpy(rootOffset, rootLocal, 3 * sizeof(float));
  if (!ValidJoint(m, k)) return false;  // such a plant does nothing
  const iQBoneJoint& contact = m.boneJoints[k];
  const float offset[3] = {contact.previousPosition[0] - contact.position[0],
                           contact.previousPosition[1] - contact.position[1],
                           contact.sphereRadius - contact.position[2]};
  for (int i = 0; i < 3; ++i) rootOffset[i] += offset[i];
  if (lock == 0) return false;
  float shift[3];
  QVTransformVectorWithM12(shift, offset, m.baseJoint->globalMotion);
  const int candidates = m.numContactJoints < m.maxContactJoints ? m.numContactJoints : m.maxContactJoints;
  for (int c = 0; m.contactJoints != nullptr && c < candidates; ++c) {
    iQBoneJoint* joint = m.contactJoints[c];
    if (joint == nullptr || joint->parent == nullptr) continue;
    float position[3];
    memcpy(position, joint->globalMotion + 9, sizeof(position));
    const int at = m.jointOrder.PositionOf(joint);
    if (at >= first && at < last) {
      for (int i = 0; i < 3; ++i) position[i] += shift[i];
    }
    if (!(position[2] - joint->sphereRadius >= m.GetFloorHeight(position))) return true;  // as the plant tests it
  }
  return false;
}

// The blend of n (2-4) planted contacts, best first in the sorted ranking: each contact is
// planted on its own from the same pose; every joint then takes the rotation of a contact at
// or above it, else the blend of all contacts' rotations weighted by 1 / tree distance. A
// joint that no contact turned keeps its rotation as it is (the blend of equal rotations).
void BlendFloorContacts(iQuvoManager& m, int n, unsigned lock) {
  const int joints = m.numBoneJoints;
  const unsigned q = static_cast<unsigned>(joints);
  iQBoneJoint* root = &m.boneJoints[m.rootJointIndex];
  // On a clean tree a plant moves the root's subtree by shifting its translations, and one
  // in which no joint sinks turns nothing: such a plant gives only its root offset and is not
  // carried out. The others are planted in full from the saved pose and undone by restoring
  // it (the tree is clean again after every restore).
  const int first = m.jointOrder.PositionOf(root);
  const bool shifts = first >= 0 && root->parent == m.baseJoint && m.jointOrder.CleanBelow(0);
  const int last = shifts ? m.jointOrder.SubtreeEnd(first) : -1;

  int contacts[kMaxBlendContacts];
  for (int k = 0; k < n; ++k) contacts[k] = m.contactOrder[k];
  m.lastContactJoint = contacts[0];

  float poseRoot[kMaxBlendContacts][3];
  bool turnedPose[kMaxBlendContacts];
  int numTurned = 0;
  for (int k = 0; k < n; ++k) {
    turnedPose[k] = !shifts || PlantTurns(m, contacts[k], first, last, lock, poseRoot[k]);
    numTurned += turnedPose[k] ? 1 : 0;
  }

  // Where any pose turns: the saved pose, the rotations (3x3) a turned pose gives its turned
  // joints, and for every joint the poses that turned it (bit k for contact k).
  const unsigned savedBytes = numTurned > 0 ? q * sizeof(SavedJoint) : 0u;
  const unsigned rotationBytes = q * 9u * sizeof(float);
  const unsigned turnedBytes = numTurned > 0 ? q : 0u;
  QvFrameScratch::Buffer buffer(m.frameScratch,
                                savedBytes + static_cast<unsigned>(numTurned) * rotationBytes + turnedBytes);
  char* cursor = buffer.Data();
  if (cursor == nullptr && numTurned > 0) return;
  SavedJoint* saved = reinterpret_cast<SavedJoint*>(cursor);
  float* poseRotations[kMaxBlendContacts] = {};
  for (int k = 0, t = 0; k < n; ++k) {
    if (turnedPose[k]) poseRotations[k] = reinterpret_cast<float*>(cursor + savedBytes + (t++) * rotationBytes);
  }
  unsigned char* turnedBy = reinterpret_cast<unsigned char*>(cursor + savedBytes + numTurned * rotationBytes);

  if (numTurned > 0) {
    SavePose(m, saved);
    memset(turnedBy, 0, turnedBytes);
  }
  for (int k = 0; k < n; ++k) {
    if (!turnedPose[k]) continue;
    m.PerformFloorContact(contacts[k], m.baseJoint, 1, lock);
    memcpy(poseRoot[k], root->localMotion + 9, sizeof(poseRoot[k]));
    // A plant turns only joints of the chains it works (their local transforms derived
    // anew), and leaves every joint of those marked contactConstrained: the others keep the
    // saved local transforms, the root but for its offset. The turned rotations are kept;
    // the chains' transforms and the root's offset go back with the placement.
    for (int j = 0; j < joints; ++j) {
      iQBoneJoint& joint = m.boneJoints[j];
      if (joint.contactConstrained == 0) continue;
      if (memcmp(joint.localMotion, saved[j].localMotion, 9 * sizeof(float)) != 0) {
        memcpy(poseRotations[k] + 9 * j, joint.localMotion, 9 * sizeof(float));
        turnedBy[j] = static_cast<unsigned char>(turnedBy[j] | (1u << k));
      }
      memcpy(joint.localMotion, saved[j].localMotion, sizeof(joint.localMotion));
    }
    memcpy(root->localMotion + 9, saved[m.rootJointIndex].localMotion + 9, 3 * sizeof(float));
    RestorePlacement(m, saved);
  }
  if (!turnedPose[n - 1]) {
    // The flags as the last plant leaves them when nothing sank.
    for (int j = 0; j < joints; ++j) {
      m.boneJoints[j].contactConstrained = 0;
      m.boneJoints[j].belowFloor = 0;
    }
  }
  // The rotations of contact k's pose: its own where it turned the joint, else the saved ones.
  auto poseRotation = [&](int k, int j) -> const float* {
    return ((turnedBy[j] >> k) & 1u) != 0 ? poseRotations[k] + 9 * j : saved[j].localMotion;
  };

  // The blended pose is the restored one with the first contact's root offset and new
  // rotations for the turned joints: the root's subtree shifts, the turned joints' subtrees
  // are updated.
  const float rootShift[3] = {poseRoot[0][0] - root->localMotion[9], poseRoot[0][1] - root->localMotion[10],
                              poseRoot[0][2] - root->localMotion[11]};
  m.MoveRootJoint(rootShift);
  memcpy(root->localMotion + 9, poseRoot[0], sizeof(poseRoot[0]));
  for (int j = 0; j < joints && numTurned > 0; ++j) {
    if (turnedBy[j] == 0) continue;
    iQBoneJoint* joint = &m.boneJoints[j];
    float weights[kMaxBlendContacts] = {};
    int exact = -1;
    for (int k = 0; k < n && exact < 0; ++k) {
      const float d = QVDistanceInTree(&m.boneJoints[contacts[k]], joint, root);
      if (d < kSameJointDistance) {
        exact = k;
      } else {
        weights[k] = 1.0f / d;
      }
    }
    if (!m.jointOrder.MarkSubtreeDirty(joint)) m.MakeTransformDirty(m.baseJoint);
    if (exact >= 0) {
      memcpy(joint->localMotion, poseRotation(exact, j), 9 * sizeof(float));
      continue;
    }
    float sum = 0.0f;
    for (int k = 0; k < n; ++k) sum += weights[k];
    for (int k = 0; k < n; ++k) weights[k] /= sum;
    iQQuaternionData r, next;
    QVM9ToQuaternion(poseRotation(0, j), &r);
    float blendedWeight = weights[0];
    for (int k = 1; k < n; ++k) {
      QVM9ToQuaternion(poseRotation(k, j), &next);
      QVQuaternionSlerp(&r, &next, 1.0f - blendedWeight / (blendedWeight + weights[k]), &r);
      blendedWeight += weights[k];
    }
    QVNormalizeQuaternion(&r);  // keeps the matrices rigid for the inverses that follow
    QVQuaternionToM9(&r, joint->localMotion);  // rotation only: the offset stays
  }
  // Without a turned pose nothing was marked: the shift left the tree up to date.
  if (numTurned > 0) m.CalculateAllGlobalMatrix();
}

// Chooses the floor contact from the height sigmoid of every joint and plants it; the planted
// joint of a single contact holds on against noise (QvPlantedFeet).
void SolveFloorContact(iQuvoManager& m, unsigned multipleContacts, unsigned lock) {
  if (m.contactProbability == nullptr || m.contactOrder == nullptr || m.contactClearance == nullptr) return;
  const int previousContact = m.lastContactJoint;
  if (ValidJoint(m, m.lastContactJoint)) {
    // Last frame's contact joint back on the floor.
    const iQBoneJoint& last = m.boneJoints[m.lastContactJoint];
    const float lift[3] = {0.0f, 0.0f, last.sphereRadius - last.globalMotion[11]};
    m.MoveRootJoint(lift);
  }
  m.CalculateJointGlobalPosition();
  m.CalculateFloorContactProbability();  // entry i is joint i until the sort
  if (!ValidJoint(m, previousContact)) m.plantedFeet.PutDown(m);

  // A foot firmly on the floor is the contact, not the toes in front of it.
  bool firmFoot = false;
  for (int foot : m.footJoints) {
    if (ValidJoint(m, foot) && m.contactProbability[foot] >= qvMinContactPointRate0) firmFoot = true;
  }
  if (firmFoot) {
    for (int toe : m.toeJoints) {
      if (ValidJoint(m, toe)) m.contactProbability[toe] = 0.0f;
    }
  }
  m.contactRanking.Sort(m.numBoneJoints, m.contactProbability, m.contactOrder, m.contactClearance);
  if (m.contactProbability[0] > m.runtimeMaxContactRate) m.runtimeMaxContactRate = m.contactProbability[0];

  m.lastContactJoint = -1;
  const int n = m.CountFloorContacts(multipleContacts);
  if (n == 1) {
    const int k = m.plantedFeet.ChooseContact(m, previousContact);
    m.PerformFloorContact(k, m.baseJoint, 1, lock);
    m.plantedFeet.RestOnLowest(m, k);
    m.lastContactJoint = k;
  } else if (n >= 2) {
    BlendFloorContacts(m, n, lock);
  }
}

// The base motion: the root's local motion and the base's as they are, or a ground frame T
// under the root (or the base) turned to the character's facing, with the root reported
// relative to it.
void ExtractBaseMotion(iQuvoManager& m, unsigned extractRootPosition, unsigned extractRootHeading) {
  iQBoneJoint& root = m.boneJoints[m.rootJointIndex];
  if (extractRootPosition == 0 && extractRootHeading == 0) {
    memcpy(m.rootMotionMatrix, root.localMotion, sizeof(m.rootMotionMatrix));
    memcpy(m.baseMotionMatrix, m.baseJoint->localMotion, sizeof(m.baseMotionMatrix));
    return;
  }
  float ground[12];
  QVSetM12Unit(ground);
  const float* origin = extractRootPosition != 0 ? root.globalMotion : m.baseJoint->globalMotion;
  ground[9] = origin[9];
  ground[10] = origin[10];
  ground[11] = 0.0f;
  if (extractRootHeading != 0) {
    // The facing: the base's reference axis carried by the root's rotation, on the ground.
    const float* r = root.globalMotion;
    const float* a = m.baseAxis;
    float facing[3];
    for (int k = 0; k < 3; ++k) facing[k] = a[0] * r[k] + a[1] * r[3 + k] + a[2] * r[6 + k];
    facing[2] = 0.0f;
    QVNormalizeVector3(facing);
    const float reference[3] = {0.0f, -1.0f, 0.0f};
    float axis[3];
    QVCross(axis, reference, facing);  // (0, 0, 1) when the two are parallel
    const float angle = acosf(QVClampUnit(facing[0] * reference[0] + facing[1] * reference[1] + facing[2] * reference[2]));
    iQQuaternionData turn;
    QVAngleAxisToQuaternion(angle, axis, &turn);
    QVQuaternionToM9(&turn, ground);
  }
  QVLocalFromGlobalM12(root.localMotion, root.globalMotion, ground);
  memcpy(m.rootMotionMatrix, root.localMotion, sizeof(m.rootMotionMatrix));
  memcpy(m.baseMotionMatrix, ground, sizeof(m.baseMotionMatrix));
}

}  // namespace

int iQuvoManager::GenerateMotionFromMocapData(unsigned extractRootPosition, unsigned extractRootHeading,
                                              unsigned footConstraints, unsigned multipleContacts,
                                              unsigned applyLocator) {
  if (controllers == nullptr) return 0;
  // A skeleton that was never completed, or has nothing under its base, has no root to
  // move: there is no pose to generate.
  if (boneJoints == nullptr || baseJoint == nullptr || !ValidJoint(*this, rootJointIndex)) return 0;
  const unsigned lock = footSensorsMissing != 0 && footConstraints != 0 ? 1u : 0u;
  QvFrameScratch::OnStack frameArea(frameScratch);

  for (int i = 0; i < numBoneJoints; ++i) {
    memcpy(boneJoints[i].localMotion, boneJoints[i].initialLocal, sizeof(boneJoints[i].localMotion));
    boneJoints[i].dirty = 1;
    // The rest of the joint's per-frame part (from its global on, with the bind-pose global
    // for a joint a sensor drives) is asked for now (a hint): the sensors' pass that follows
    // reaches it along the chains, otherwise one miss after another when many characters
    // have pushed it out of the caches since the last frame.
    const iQBoneJoint& joint = boneJoints[i];
    const char* rest = reinterpret_cast<const char*>(joint.globalMotion);
    const char* end = reinterpret_cast<const char*>(joint.initialGlobal);
    for (; rest < end; rest += 64) __builtin_prefetch(rest, 1);  // a fixed count: unrolled
    __builtin_prefetch(end - 1, 1);
    if (joint.driveType == kDriveController) __builtin_prefetch(&joint.initialGlobal[11]);  // the bind-pose global's end
  }
  baseJoint->dirty = 1;  // a separate base keeps its local motion
  const bool locator = applyLocator != 0 && locatorController >= 0 && locatorController < numControllers &&
                       controllers[locatorController].hasData != 0;

  ApplySensorRotations(*this);
  RedistributeSpineRotation(*this);
  if (locator) {
    PerformLocator(baseJoint);
    GetLocatorMotionData(nullptr, debugData, 1);  // debugData[0..2]: the locator point
  }
  if (needsReset != 0) ResetJointStates();

  // Without forced contact, only a character touching the floor is planted, and not pinned
  // horizontally (the positions are refreshed once more before the contact).
  bool contact = true;
  if (forceFloorContact == 0) {
    CalculateJointGlobalPosition();
    if (flyCheckJoints != nullptr && CheckFlying() == 1) contact = false;
  }
  // With foot constraints the feet on the floor hold still against sensor noise.
  if (contact) {
    if (footConstraints != 0) plantedFeet.HoldOrientations(*this);
    SolveFloorContact(*this, multipleContacts, lock);
    plantedFeet.Update(*this, lastContactJoint, footConstraints != 0);
  } else {
    plantedFeet.Clear();
  }

  ExtractBaseMotion(*this, extractRootPosition, extractRootHeading);
  CalculateJointGlobalStates();
  motionBaseRequested = extractRootPosition != 0 || extractRootHeading != 0 ? 1 : 0;
  if ((motionRecordBuffer != nullptr && motionRecordChannels > 0) || motionGltf != nullptr) RecordMotionData();
  return 1;
}

void iQuvoManager::CalculateJointGlobalStates() {
  auto update = [](iQBoneJoint& joint) {
    for (int k = 0; k < 3; ++k) {
      joint.position[k] = joint.globalMotion[9 + k];
      joint.velocity[k] = joint.position[k] - joint.previousPosition[k];
    }
  };
  for (int i = 0; i < numBoneJoints; ++i) update(boneJoints[i]);
  if (OwnsBaseJoint()) update(*baseJoint);  // a base inside the array was updated above
}

void iQuvoManager::GetBoneJointGlobalState(int joint, float* position, float* velocity) {
  if (!ValidJoint(*this, joint)) return;
  if (position != nullptr) memcpy(position, boneJoints[joint].position, 3 * sizeof(float));
  if (velocity != nullptr) memcpy(velocity, boneJoints[joint].velocity, 3 * sizeof(float));
}

int iQuvoManager::CountFloorContacts(unsigned multipleContacts) const {
  if (contactProbability == nullptr || numBoneJoints <= 0) return 0;
  int n = 0;
  if (multipleContacts != 0) {
    while (n < kMaxBlendContacts && n < numBoneJoints && contactProbability[n] >= qvMinContactPointRate0) ++n;
  } else if (contactProbability[0] >= qvMinContactPointRate0) {
    n = 1;
  }
  if (n == 0 && contactProbability[0] >= qvMinContactPointRate1) n = 1;
  return n;
}
