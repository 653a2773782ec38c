// Three-component vector helpers: length, normalisation, normalised cross products,
// rotation by a quaternion and the small-difference test used to detect changed values.
#ifndef QUVO_MATH_QVVECTOR_H
#define QUVO_MATH_QVVECTOR_H

#include "math/QvQuaternion.h"

// a . b
inline float QVDot3(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// v limited to [-1, 1] (a cosine before acosf); NaN stays NaN.
inline float QVClampUnit(float v) { return v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v); }
inline double QVClampUnit(double v) { return v < -1.0 ? -1.0 : (v > 1.0 ? 1.0 : v); }

// Length sqrt(x^2 + y^2 + z^2).
float QVDistance(const float* v);

// Divides by the length; a length below 1e-8 gives (0, 0, 0).
void QVNormalizeVector3(float* v);
// Doubles; a length below 1e-11 gives (0, 0, 0).
void QVNormalizeVector3D(double* v);

// out = normalised a x b and true; when |a x b|^2 is below 1e-8, out = (0, 0, 1) and false.
// out may be a or b.
bool QVCross(float* out, const float* a, const float* b);
// Doubles with the threshold 1e-11 on |a x b|^2; the degenerate result is (0, 0, 0).
bool QVCrossD(double* out, const double* a, const double* b);

// out = in * M9(q), i.e. in rotated by q; out may be in.
void QVRotateVector(float* out, const float* in, const iQQuaternionData* q);

// True when the sum of |a[i] - b[i]| over n elements is 0.001 or more.
bool QVBeDifferent(const float* a, const float* b, int n);

#endif
