/*
 * Both exported functions turn an axis number into a unit vector, copy the raw quaternion floats
 * and pass them to QVAngleVectorToVector, which rotates both vectors and takes the arc cosine of
 * their dot product.
 */
#include "math/QvAngle.h"

#include <string.h>

#include <math.h>

#include "math/QvVector.h"

namespace {

// Unit vector of body axis 1 (x), 2 (y) or 3 (z); false for any other value.
bool BodyAxis(int axis, float* v) {
  // v stays unwritten on failure, so callers must test the result before using it.
  if (axis < 1 || axis > 3) return false;
  v[0] = v[1] = v[2] = 0.0f;
  v[axis - 1] = 1.0f;
  return true;
}

iQQuaternionData LoadQuaternion(const float* q) {
  iQQuaternionData r;
  memcpy(&r, q, sizeof(r));
  return r;
}

}  // namespace

float QVAngleVectorToVector(const float* u, const iQQuaternionData* qa, const float* v,
                            const iQQuaternionData* qb) {
  float ru[3], rv[3];
  QVRotateVector(ru, u, qa);
  QVRotateVector(rv, v, qb);
  float d = ru[0] * rv[0] + ru[1] * rv[1] + ru[2] * rv[2];
  // Rounding can push the dot product of unit vectors just past 1, where acosf returns NaN.
  if (d > 1.0f) d = 1.0f;
  if (d < -1.0f) d = -1.0f;
  // acos(0) in single precision does not give exactly 90 degrees after the scaling.
  if (d == 0.0f) return 90.0f;
  return acosf(d) * 180.0f / 3.141592f;
}

float QvGetQuaternionAngle(int axis, const float* qa, const float* qb) {
  float e[3];
  // -1 cannot be mistaken for an angle, since acosf yields nothing below 0.
  if (!BodyAxis(axis, e)) return -1.0f;
  const iQQuaternionData a = LoadQuaternion(qa);
  const iQQuaternionData b = LoadQuaternion(qb);
  return QVAngleVectorToVector(e, &a, e, &b);
}

float QvGetQuaternionAnglWithGravity(int axis, const float* q) {
  float e[3];
  if (!BodyAxis(axis, e)) return -1.0f;
  static const float kUp[3] = {0.0f, 0.0f, 1.0f};
  static const iQQuaternionData kIdentity = {1.0f, 0.0f, 0.0f, 0.0f};
  const iQQuaternionData b = LoadQuaternion(q);
  return QVAngleVectorToVector(kUp, &kIdentity, e, &b);
}
