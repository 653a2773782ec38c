/*
 * Turns one frame of global joint motion into parent-relative transforms in two passes. The first
 * fills world with each joint's turn away from its bind pose and its position, both in Unity's
 * axes. The second expresses each entry relative to its parent's entry, or to root. It starts once
 * world is complete, so a parent may stand after its child in the arrays.
 */
#include "QvStream/QvVmcPose.h"

namespace {

// Hamilton product a * b, w first.
void Multiply(const float* a, const float* b, float* out) {
  out[0] = a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3];
  out[1] = a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2];
  out[2] = a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1];
  out[3] = a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0];
}

// Equals the inverse for a unit quaternion only; nothing here normalises, so inputs must arrive as
// unit quaternions.
void Conjugate(const float* q, float* out) {
  out[0] = q[0];
  out[1] = -q[1];
  out[2] = -q[2];
  out[3] = -q[3];
}

// v rotated by the unit quaternion q: v + 2w (u x v) + 2 u x (u x v).
void Rotate(const float* q, const float* v, float* out) {
  const float u[3] = {q[1], q[2], q[3]};
  const float t[3] = {2.0f * (u[1] * v[2] - u[2] * v[1]), 2.0f * (u[2] * v[0] - u[0] * v[2]),
                      2.0f * (u[0] * v[1] - u[1] * v[0])};
  out[0] = v[0] + q[0] * t[0] + (u[1] * t[2] - u[2] * t[1]);
  out[1] = v[1] + q[0] * t[1] + (u[2] * t[0] - u[0] * t[2]);
  out[2] = v[2] + q[0] * t[2] + (u[0] * t[1] - u[1] * t[0]);
}

// out must be another object than world, since Multiply writes its result while still reading its
// inputs.
void LocalOf(const QvVmcTransform& parent, const QvVmcTransform& world, QvVmcTransform* out) {
  float inverse[4];
  Conjugate(parent.rotation, inverse);
  Multiply(inverse, world.rotation, out->rotation);
  const float offset[3] = {world.position[0] - parent.position[0], world.position[1] - parent.position[1],
                           world.position[2] - parent.position[2]};
  Rotate(inverse, offset, out->position);
}

}  // namespace

void QVComputeVmcPose(const QvVmcTransform& root, const QvVmcJointInput* joints, const int* parents, int count,
                      QvVmcTransform* world, QvVmcTransform* out) {
  for (int i = 0; i < count; ++i) {
    const QvVmcJointInput& j = joints[i];
    float bindInverse[4], delta[4];
    Conjugate(j.bindRotation, bindInverse);
    // A joint still in its bind pose gives the unit quaternion here, whatever its bind rotation
    // is.
    Multiply(j.rotation, bindInverse, delta);
    // The axis change is a reflection: the scalar stays, the vector part is mapped and negated.
    world[i].rotation[0] = delta[0];
    world[i].rotation[1] = delta[1];
    // A quarter turn about the library's z, (0.707, 0, 0, 0.707), becomes (0.707, 0, -0.707, 0), a
    // turn about Unity's y.
    world[i].rotation[2] = -delta[3];
    world[i].rotation[3] = delta[2];
    // For example (1, 2, 3) becomes (-1, 3, -2).
    world[i].position[0] = -j.position[0];
    world[i].position[1] = j.position[2];
    world[i].position[2] = -j.position[1];
  }
  for (int i = 0; i < count; ++i) LocalOf(parents[i] >= 0 ? world[parents[i]] : root, world[i], &out[i]);
}
