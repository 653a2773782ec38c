// The quaternion record and its algebra: Hamilton products, conjugate, normalisation, the
// null test, angle-axis conversions, spherical interpolation and one-step prediction.
//
// A quaternion is (w, x, y, z) with the scalar first. q and -q are the same rotation;
// p (x) q applied to a vector rotates by q first and then by p. Angles are in radians.
#ifndef QUVO_MATH_QVQUATERNION_H
#define QUVO_MATH_QVQUATERNION_H

#include <math.h>

struct iQQuaternionData {
  float w;
  float x;
  float y;
  float z;
};

// out = p (x) q; out may be p or q.
void QVMultiplyQuaternion(iQQuaternionData* out, const iQQuaternionData* p,
                          const iQQuaternionData* q);

// Conjugate in place: the inverse of a unit quaternion.
void QVInverseQuaternion(iQQuaternionData* q);

// Divides by the length; a length below 1e-8 gives the identity.
void QVNormalizeQuaternion(iQQuaternionData* q);

// True when |x|, |y| and |z| are all below 1e-5 (w is not looked at).
bool QVCheckNULLQuaternion(const iQQuaternionData* q);

// Clamps q->w into [-1, 1] (written back), then angle = 2 acos(w) in radians and the unit
// axis; a zero sine gives the axis (1, 0, 0).
void QVQuaternionToAngleAxis(iQQuaternionData* q, float* angle, float* axis);

// w = cos(angle / 2), (x, y, z) = axis * sin(angle / 2); the axis is used as given.
void QVAngleAxisToQuaternion(float angle, const float* axis, iQQuaternionData* q);

// Shortest-path spherical interpolation from a (t = 0) to b (t = 1); t outside [0, 1]
// extrapolates. Not normalised. out may be a or b.
void QVQuaternionSlerp(const iQQuaternionData* a, const iQQuaternionData* b, float t,
                       iQQuaternionData* out);

// The weights of the two ends in that interpolation, *wa for a and *wb for b taken on the
// shorter arc, from d, the dot product of a with that b (0 <= d <= 1). A caller that already
// took the arc cosine of knownCosine passes it as knownAngle, and it is used where d is that
// cosine (pass NAN for none); the weights are the same either way.
inline void QVSlerpWeights(float d, float t, float knownCosine, float knownAngle, float* wa, float* wb) {
  if (t == 1.0f || t == 0.0f) {
    // An end itself: both branches below give these weights exactly (sin 0 = 0 and a sine
    // over itself is 1), without the three sines.
    *wa = 1.0f - t;
    *wb = t;
  } else if (fabsf(d - 1.0f) > 0.0001f) {
    const float theta = d == knownCosine ? knownAngle : acosf(d);
    const float sinTheta = sinf(theta);
    *wa = sinf((1.0f - t) * theta) / sinTheta;
    *wb = sinf(t * theta) / sinTheta;
  } else {
    // Nearly equal ends: sin(theta) is too small to divide by, blend linearly.
    *wa = 1.0f - t;
    *wb = t;
  }
}

// Continues the rotation q0 -> q1 by the fraction f of one step past q1, normalised.
void QVPredictNextQuaternion(const iQQuaternionData* q0, const iQQuaternionData* q1, float f,
                             iQQuaternionData* out);

#endif
