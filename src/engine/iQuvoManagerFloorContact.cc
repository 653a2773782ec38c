// iQuvoManager: floor contact and foot constraints.
//
// The pose solve picks the joint that touches the floor; PerformFloorContact plants it by
// translating the root joint, and, while no sensor is worn on the feet, lifts every joint
// below the feet whose collision sphere sinks into the floor by turning that joint's parent
// about the parent's own position (the toe correction of the IK code). Lengths are in the
// skeleton's unit; the floor is the plane z = 0.
#include "engine/iQuvoManager.h"

#include <math.h>
#include <string.h>

#include "engine/QvSkeletonTuning.h"
#include "math/QvInverseKinematics.h"
#include "math/QvMatrix.h"
#include "math/QvQuaternionMatrix.h"
#include "math/QvSort.h"
#include "math/QvVector.h"

namespace {

constexpr float kFirmParentMargin = 0.02f;  // below runtimeMaxContactRate, probability
constexpr float kToeTolerance = 1e-4f;      // skeleton units (the correction fixes its own)
constexpr int kToeIterations = 1000;
constexpr float kNoFlyClearance = 10000000.0f;  // start of the smallest-clearance search

// One joint of a chain with the copy of its position taken when the chain is worked on.
// Scratch buffers are only 4-byte aligned, so the joint is kept as its index.
struct ChainEntry {
  int joint;
  float position[3];
};

void DirectionFrom(float* out, const float* from, const float* to) {
  out[0] = to[0] - from[0];
  out[1] = to[1] - from[1];
  out[2] = to[2] - from[2];
  QVNormalizeVector3(out);
}

// Turns joint q about its own position so that the direction from q to `before` becomes
// the direction from q to `after` (world axes); its local transform follows.
void TurnJointAboutItself(iQBoneJoint* q, const float* before, const float* after) {
  const float* pivot = q->position;
  float u[3], v[3], axis[3];
  DirectionFrom(u, pivot, before);
  DirectionFrom(v, pivot, after);
  QVCross(axis, u, v);  // unit; (0, 0, 1) for parallel directions, where the angle is ~0
  const float angle = acosf(QVClampUnit(QVDot3(u, v)));
  iQQuaternionData turn;
  QVAngleAxisToQuaternion(angle, axis, &turn);
  // Rigid motion about the pivot: v -> (v - pivot) * R + pivot.
  float motion[12];
  QVQuaternionToM9(&turn, motion);
  float shifted[3];
  QVTransformVectorWithM12(shifted, pivot, motion);
  for (int k = 0; k < 3; ++k) motion[9 + k] = pivot[k] - shifted[k];
  QVMultiplyM12M12(q->globalMotion, q->globalMotion, motion);
  QVLocalFromGlobalM12(q->localMotion, q->globalMotion, q->parent != nullptr ? q->parent->globalMotion : nullptr);
}

// The lifting: works the chain above every joint marked below the floor, shortest first.
void LiftSunkJoints(iQuvoManager& m) {
  iQBoneJoint* const boneJoints = m.boneJoints;
  const int numBoneJoints = m.numBoneJoints;
  const int* const contactOrder = m.contactOrder;
  if (boneJoints == nullptr || contactOrder == nullptr || numBoneJoints <= 0) return;
  const int rootJointIndex = m.rootJointIndex;
  const iQBoneJoint* const root =
      rootJointIndex >= 0 && rootJointIndex < numBoneJoints ? &boneJoints[rootJointIndex] : nullptr;
  const iQBoneJoint* const arrayEnd = boneJoints + numBoneJoints;
  auto inArray = [&](const iQBoneJoint* j) { return j >= boneJoints && j < arrayEnd; };

  // Chains: the tail joint's index and the chain's length, and the order to work them in.
  const unsigned n = static_cast<unsigned>(numBoneJoints);
  QvFrameScratch::Buffer tables(m.frameScratch, 3u * n * sizeof(int));
  int* const tails = reinterpret_cast<int*>(tables.Data());
  if (tails == nullptr) return;
  int* const lengths = tails + n;
  int* const order = lengths + n;

  // A chain runs from the nearest fixed joint above the tail down to the tail; it stops
  // below the root, at the top of the tree, and after numBoneJoints joints, so a parent
  // link that never leads to a fixed joint or to the root cannot trap the walk.
  int numChains = 0;
  int longest = 0;
  for (int i = 0; i < numBoneJoints; ++i) {
    const int j = contactOrder[i];
    if (j < 0 || j >= numBoneJoints) continue;
    const iQBoneJoint* tail = &boneJoints[j];
    if (tail->belowFloor == 0 || tail->parent == nullptr) continue;
    int length = 1;
    for (const iQBoneJoint* up = tail->parent;
         up != nullptr && up != root && inArray(up) && length < numBoneJoints; up = up->parent) {
      ++length;
      if (up->contactConstrained != 0) break;
    }
    tails[numChains] = j;
    lengths[numChains] = length;
    order[numChains] = numChains;
    if (length > longest) longest = length;
    ++numChains;
  }
  if (numChains == 0) return;
  // Shortest first: the joints a chain fixes become pivots of the longer chains after it.
  QVHeapSortAscendingI(numChains, lengths, order);

  // The chain's entries, then its point list (both 4-byte types).
  const unsigned entryBytes = static_cast<unsigned>(longest) * sizeof(ChainEntry);
  QvFrameScratch::Buffer chainBuffer(m.frameScratch, entryBytes + static_cast<unsigned>(longest) * 3u * sizeof(float));
  ChainEntry* const entries = reinterpret_cast<ChainEntry*>(chainBuffer.Data());
  if (entries == nullptr) return;
  float* const points = reinterpret_cast<float*>(chainBuffer.Data() + entryBytes);

  for (int c = 0; c < numChains; ++c) {
    const int length = lengths[c];
    // The parent links do not change while chains are worked on: walking up length - 1
    // steps from the tail finds the chain measured above.
    const iQBoneJoint* joint = &boneJoints[tails[order[c]]];
    for (int e = length - 1; e >= 0; --e, joint = joint->parent) {
      entries[e].joint = static_cast<int>(joint - boneJoints);
    }

    // Point list: from the last fixed joint of the chain down to the tail.
    int count = 0;
    int listHead = 0;
    for (int e = 0; e < length; ++e) {
      ChainEntry& entry = entries[e];
      const iQBoneJoint& joint = boneJoints[entry.joint];
      memcpy(entry.position, joint.position, sizeof(entry.position));
      if (joint.contactConstrained != 0) {
        count = 0;
        listHead = e;
      }
      memcpy(points + 3 * count, entry.position, sizeof(entry.position));
      ++count;
    }

    ChainEntry& tailEntry = entries[length - 1];
    iQBoneJoint* const tail = &boneJoints[tailEntry.joint];
    const float target[3] = {tailEntry.position[0], tailEntry.position[1],
                             m.GetFloorHeight(tailEntry.position) + tail->sphereRadius};
    if (tailEntry.position[2] < target[2] && count > 1) {
      float* pair = points + 3 * (count - 2);  // the tail's parent, then the tail
      if (QVCorrectToePosition(pair, target, kToeTolerance, kToeIterations) == 1) {
        TurnJointAboutItself(tail->parent, tailEntry.position, pair + 3);
        // Only the turned joint's subtree changes; everything else is up to date.
        if (!m.jointOrder.MarkSubtreeDirty(tail->parent)) m.MakeTransformDirty(&boneJoints[entries[listHead].joint]);
        m.CalculateAllGlobalMatrix();
        for (int i = 0; i < numBoneJoints; ++i) {
          memcpy(boneJoints[i].position, boneJoints[i].globalMotion + 9, sizeof(boneJoints[i].position));
        }
      }
    }
    // Corrected or not, the chain now stands: its joints are pivots for the chains after it.
    for (int e = 0; e < length; ++e) boneJoints[entries[e].joint].contactConstrained = 1;
  }
}

}  // namespace

float iQuvoManager::GetFloorHeight(const float* position) {
  (void)position;
  return 0.0f;
}

int iQuvoManager::CheckFlying() {
  if (flyCheckJoints == nullptr || boneJoints == nullptr) return 0;
  // A missing foot is stored as -1: such entries are skipped, and with no joint left to
  // look at the character is not taken as airborne.
  float lowest = kNoFlyClearance;
  int examined = 0;
  for (int i = 1; i <= flyCheckJoints[0]; ++i) {
    const int j = flyCheckJoints[i];
    if (j < 0 || j >= numBoneJoints) continue;
    const iQBoneJoint& joint = boneJoints[j];
    const float clearance = joint.position[2] - joint.sphereRadius - GetFloorHeight(joint.position);
    if (clearance < lowest) lowest = clearance;
    ++examined;
  }
  return examined > 0 && lowest > 0.0f ? 1 : 0;
}

int iQuvoManager::GetContactJoints(int* joints, float* probabilities, int count, float* clearances) {
  if (contactOrder == nullptr || contactProbability == nullptr || contactClearance == nullptr) return 0;
  const int n = count < numBoneJoints ? count : numBoneJoints;
  if (n <= 0) return 0;
  if (joints != nullptr) memcpy(joints, contactOrder, n * sizeof(int));
  if (probabilities != nullptr) memcpy(probabilities, contactProbability, n * sizeof(float));
  if (clearances != nullptr) memcpy(clearances, contactClearance, n * sizeof(float));
  return n;
}

void iQuvoManager::PerformFloorContact(int k, iQBoneJoint* base, unsigned move, unsigned lock) {
  if (boneJoints == nullptr || k < 0 || k >= numBoneJoints) return;
  if (rootJointIndex < 0 || rootJointIndex >= numBoneJoints) return;
  if (base == nullptr) base = baseJoint;
  iQBoneJoint* const contact = &boneJoints[k];

  if (move != 0) {
    // Back to last frame's horizontal place, sphere resting on the floor.
    const float offset[3] = {contact->previousPosition[0] - contact->position[0],
                             contact->previousPosition[1] - contact->position[1],
                             contact->sphereRadius - contact->position[2]};
    if (base != nullptr && base == baseJoint) {
      MoveRootJoint(offset);
    } else {
      float* rootOffset = boneJoints[rootJointIndex].localMotion + 9;
      for (int i = 0; i < 3; ++i) rootOffset[i] += offset[i];
      MakeTransformDirty(base != nullptr ? base : &boneJoints[rootJointIndex]);
      CalculateAllGlobalMatrix();
    }
  }

  for (int i = 0; i < numBoneJoints; ++i) {
    iQBoneJoint& joint = boneJoints[i];
    memcpy(joint.position, joint.globalMotion + 9, sizeof(joint.position));
    joint.contactConstrained = 0;
    joint.belowFloor = 0;
  }
  if (lock == 0) return;

  // Fix a pivot above every joint that sinks into the floor: its parent when that is the
  // planted joint or itself a firm contact, else its grandparent. Only a sunk joint with a
  // parent leaves a chain to work.
  bool sinking = false;
  const int candidates = numContactJoints < maxContactJoints ? numContactJoints : maxContactJoints;
  for (int c = 0; contactJoints != nullptr && c < candidates; ++c) {
    iQBoneJoint* joint = contactJoints[c];
    if (joint == nullptr) continue;
    if (joint->position[2] - joint->sphereRadius >= GetFloorHeight(joint->position)) continue;
    iQBoneJoint* parent = joint->parent;
    if (parent == contact) {
      parent->contactConstrained = 1;
    } else if (parent != nullptr) {
      bool firm = false;
      for (int i = 0; contactOrder != nullptr && contactProbability != nullptr && i < numBoneJoints; ++i) {
        if (contactOrder[i] == parent->id) {
          firm = contactProbability[i] >= runtimeMaxContactRate - kFirmParentMargin;
          break;
        }
      }
      if (firm) {
        parent->contactConstrained = 1;
      } else if (parent->parent != nullptr) {
        parent->parent->contactConstrained = 1;
      }
    }
    joint->belowFloor = 1;
    sinking |= parent != nullptr;
  }
  if (sinking) LiftSunkJoints(*this);
}

void iQuvoManager::PerformConstraints(int k, iQBoneJoint* base) {
  (void)k;
  (void)base;
  if (boneJoints == nullptr || contactOrder == nullptr || numBoneJoints <= 0) return;
  bool sinking = false;  // most frames have no joint below the floor: no tables then
  for (int i = 0; i < numBoneJoints; ++i) sinking |= boneJoints[i].belowFloor != 0 && boneJoints[i].parent != nullptr;
  if (sinking) LiftSunkJoints(*this);
}
