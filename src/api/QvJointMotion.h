// The per-frame read of a joint's motion in the library's frame, shared by the C API and the
// facade.
//
// A host reads every joint of every character on every frame, so this path goes from the id
// to the joint's matrix and its quaternion without a facade object or an engine conversion
// in between.
#ifndef QUVO_API_QVJOINTMOTION_H
#define QUVO_API_QVJOINTMOTION_H

#include <string.h>

#include "math/QvQuaternionMatrix.h"

// The rotation of m12 as (w, x, y, z) into quaternion and its translation into position, in
// the library's frame, each skipped when null.
inline void QVWriteMotionMatrix(const float* m12, float* quaternion, float* position) {
  if (quaternion != nullptr) {
    iQQuaternionData q;
    QVM9ToQuaternion(m12, &q);
    quaternion[0] = q.w;
    quaternion[1] = q.x;
    quaternion[2] = q.y;
    quaternion[3] = q.z;
  }
  if (position != nullptr) memcpy(position, m12 + 9, 3 * sizeof(float));
}

// The motion of joint of instance id: its rotation as (w, x, y, z) into quaternion and its
// translation into position, each skipped when null. global: the global motion, else the
// local one (the root joint's root motion). Nothing is written for an unknown id or joint.
void QVReadJointMotion(unsigned id, int joint, float* quaternion, float* position, unsigned global);

#endif
