/*
 * Multiplies, inverts, normalises, converts and blends quaternions in the caller's storage,
 * keeping no state between calls. Prediction is a slerp run past its end and then normalised. The
 * product, the conjugate and the slerp leave length errors in place, so long chains of them need
 * QVNormalizeQuaternion.
 */
#include "math/QvQuaternion.h"

#include <math.h>

#include "math/QvVector.h"

void QVMultiplyQuaternion(iQQuaternionData* out, const iQQuaternionData* p,
                          const iQQuaternionData* q) {
  // Computed into locals so that out may alias either factor.
  const float w = p->w * q->w - p->x * q->x - p->y * q->y - p->z * q->z;
  const float x = p->w * q->x + p->x * q->w + p->y * q->z - p->z * q->y;
  const float y = p->w * q->y - p->x * q->z + p->y * q->w + p->z * q->x;
  const float z = p->w * q->z + p->x * q->y - p->y * q->x + p->z * q->w;
  out->w = w;
  out->x = x;
  out->y = y;
  out->z = z;
}

// Flipping the vector part leaves the length as it is, so q must already be unit for this to undo
// its rotation.
void QVInverseQuaternion(iQQuaternionData* q) {
  q->x = -q->x;
  q->y = -q->y;
  q->z = -q->z;
}

void QVNormalizeQuaternion(iQQuaternionData* q) {
  const float length = sqrtf(q->w * q->w + q->x * q->x + q->y * q->y + q->z * q->z);
  if (length < 1e-8f) {
    q->w = 1.0f;
    q->x = 0.0f;
    q->y = 0.0f;
    q->z = 0.0f;
    return;
  }
  q->w /= length;
  q->x /= length;
  q->y /= length;
  q->z /= length;
}

// Both (1, 0, 0, 0) and (-1, 0, 0, 0) pass, being the same rotation.
bool QVCheckNULLQuaternion(const iQQuaternionData* q) {
  return fabsf(q->x) < 1e-5f && fabsf(q->y) < 1e-5f && fabsf(q->z) < 1e-5f;
}

void QVQuaternionToAngleAxis(iQQuaternionData* q, float* angle, float* axis) {
  // Rounding can push w just past 1, where acosf would return NaN.
  if (q->w > 1.0f) q->w = 1.0f;
  if (q->w < -1.0f) q->w = -1.0f;
  const float half = acosf(q->w);
  *angle = 2.0f * half;
  const float s = sinf(half);
  // At w = 1 the half angle and its sine are exactly 0, and dividing would give 0 / 0.
  if (s != 0.0f) {
    axis[0] = q->x / s;
    axis[1] = q->y / s;
    axis[2] = q->z / s;
    QVNormalizeVector3(axis);
  } else {
    axis[0] = 1.0f;
    axis[1] = 0.0f;
    axis[2] = 0.0f;
  }
}

void QVAngleAxisToQuaternion(float angle, const float* axis, iQQuaternionData* q) {
  const float s = sinf(0.5f * angle);
  q->w = cosf(0.5f * angle);
  q->x = axis[0] * s;
  q->y = axis[1] * s;
  q->z = axis[2] * s;
}

void QVQuaternionSlerp(const iQQuaternionData* a, const iQQuaternionData* b, float t,
                       iQQuaternionData* out) {
  float bw = b->w, bx = b->x, by = b->y, bz = b->z;
  float d = a->w * bw + a->x * bx + a->y * by + a->z * bz;
  if (d < 0.0f) {
    // q and -q are the same rotation: take the shorter arc.
    d = -d;
    bw = -bw;
    bx = -bx;
    by = -by;
    bz = -bz;
  }
  if (d > 1.0f) d = 1.0f;
  float wa, wb;
  // NAN equals no cosine, so the weights take their own acosf of d.
  QVSlerpWeights(d, t, NAN, NAN, &wa, &wb);
  const float w = wa * a->w + wb * bw;
  const float x = wa * a->x + wb * bx;
  const float y = wa * a->y + wb * by;
  const float z = wa * a->z + wb * bz;
  out->w = w;
  out->x = x;
  out->y = y;
  out->z = z;
}

void QVPredictNextQuaternion(const iQQuaternionData* q0, const iQQuaternionData* q1, float f,
                             iQQuaternionData* out) {
  // With f = 0.5, t is 1.5: a 20 degree turn from q0 to q1 ends at 30 degrees.
  QVQuaternionSlerp(q0, q1, 1.0f + f, out);
  QVNormalizeQuaternion(out);
}
