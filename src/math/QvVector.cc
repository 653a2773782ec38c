/*
 * Float and double vector helpers that replace degenerate input with fixed values instead of
 * dividing by a tiny length. The cross products test the squared length first and then share the
 * normalisers. Rotation goes through a 3x3 matrix built for each call.
 */
#include "math/QvVector.h"

#include <math.h>

#include "math/QvQuaternionMatrix.h"

float QVDistance(const float* v) { return sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

void QVNormalizeVector3(float* v) {
  const float length = QVDistance(v);
  if (length < 1e-8f) {
    v[0] = v[1] = v[2] = 0.0f;
    return;
  }
  v[0] /= length;
  v[1] /= length;
  v[2] /= length;
}

void QVNormalizeVector3D(double* v) {
  const double length = sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (length < 1e-11) {
    v[0] = v[1] = v[2] = 0.0;
    return;
  }
  v[0] /= length;
  v[1] /= length;
  v[2] /= length;
}

bool QVCross(float* out, const float* a, const float* b) {
  float c[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  // The limit is on the squared length, so it means |a x b| below 1e-4; whatever passes is far
  // above the normaliser's own 1e-8 cutoff.
  if (c[0] * c[0] + c[1] * c[1] + c[2] * c[2] < 1e-8f) {
    // Parallel (or zero) inputs: any axis will do, take z.
    out[0] = 0.0f;
    out[1] = 0.0f;
    out[2] = 1.0f;
    return false;
  }
  QVNormalizeVector3(c);
  out[0] = c[0];
  out[1] = c[1];
  out[2] = c[2];
  return true;
}

bool QVCrossD(double* out, const double* a, const double* b) {
  double c[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  if (c[0] * c[0] + c[1] * c[1] + c[2] * c[2] < 1e-11) {
    out[0] = out[1] = out[2] = 0.0;
    return false;
  }
  QVNormalizeVector3D(c);
  out[0] = c[0];
  out[1] = c[1];
  out[2] = c[2];
  return true;
}

void QVRotateVector(float* out, const float* in, const iQQuaternionData* q) {
  float m[9];
  QVQuaternionToM9(q, m);
  // The input is read in full before out is written, which permits rotating in place.
  const float x = in[0], y = in[1], z = in[2];
  out[0] = x * m[0] + y * m[3] + z * m[6];
  out[1] = x * m[1] + y * m[4] + z * m[7];
  out[2] = x * m[2] + y * m[5] + z * m[8];
}

bool QVBeDifferent(const float* a, const float* b, int n) {
  float sum = 0.0f;
  for (int i = 0; i < n; ++i) sum += fabsf(a[i] - b[i]);
  // Written as a negated comparison so that a NaN sum counts as different.
  return !(sum < 0.001f);
}
