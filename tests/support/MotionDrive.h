// Motion for recording tests that drive a skeleton's joints directly: a smooth, different
// turn for every joint and frame, and the recorded hierarchy in the order the writers walk it.
#ifndef QUVO_TESTS_SUPPORT_MOTIONDRIVE_H
#define QUVO_TESTS_SUPPORT_MOTIONDRIVE_H

#include <math.h>

#include <vector>

#include "engine/iQuvoManager.h"
#include "math/QvQuaternion.h"
#include "math/QvQuaternionMatrix.h"

namespace quvo::test {

// The M9 of a turn by angle (radians) about axis (any length).
inline void TurnM9(float angle, const float* axis, float* m9) {
  float a[3] = {axis[0], axis[1], axis[2]};
  const float n = sqrtf(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
  for (float& v : a) v /= n;
  iQQuaternionData q;
  QVAngleAxisToQuaternion(angle, a, &q);
  QVQuaternionToM9(&q, m9);
}

// Up to about 34 degrees about a joint-specific axis, so no Euler decomposition comes near
// its +-90 degree branch.
inline void JointRotation(int joint, int frame, float* m9) {
  const float axis[3] = {sinf(1.3f * joint + 0.2f), cosf(2.1f * joint), 0.5f + 0.3f * sinf(3.0f * joint)};
  TurnM9(0.6f * sinf(0.15f * frame + 0.7f * joint), axis, m9);
}

// Joints of the recorded hierarchy in pre-order: the root, then its descendants.
inline std::vector<iQBoneJoint*> RecordedHierarchy(iQuvoManager& m) {
  std::vector<iQBoneJoint*> out;
  iQBoneJoint* root = &m.boneJoints[m.rootJointIndex];
  out.push_back(root);
  iQBoneJoint* j = root->firstChild;
  while (j != nullptr) {
    out.push_back(j);
    if (j->firstChild != nullptr) {
      j = j->firstChild;
      continue;
    }
    while (j != nullptr && j->nextSibling == nullptr) {
      j = j->parent;
      if (j == root) j = nullptr;
    }
    if (j != nullptr) j = j->nextSibling;
  }
  return out;
}

}  // namespace quvo::test

#endif
