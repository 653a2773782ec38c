#include "math/QvQuaternionMatrix.h"

#include <math.h>

#include "math/QvBlock3x3.h"

namespace {

// Rows of the rotation matrix of (w, x, y, z), written with the given row stride so that
// the M9, M12 and M16 layouts share one formula.
template <typename T>
void WriteRotation(T w, T x, T y, T z, T* m, int stride) {
  T* r0 = m;
  T* r1 = m + stride;
  T* r2 = m + 2 * stride;
  r0[0] = 1 - 2 * (y * y + z * z);
  r0[1] = 2 * (x * y + w * z);
  r0[2] = 2 * (x * z - w * y);
  r1[0] = 2 * (x * y - w * z);
  r1[1] = 1 - 2 * (x * x + z * z);
  r1[2] = 2 * (y * z + w * x);
  r2[0] = 2 * (x * z + w * y);
  r2[1] = 2 * (y * z - w * x);
  r2[2] = 1 - 2 * (x * x + y * y);
}

// m(r, c) is element r * stride + c.
void RotationToQuaternion(const float* m, int stride, iQQuaternionData* q) {
  auto at = [m, stride](int r, int c) { return m[r * stride + c]; };
  const float trace = at(0, 0) + at(1, 1) + at(2, 2);
  if (trace > 0.0f) {
    const float s = sqrtf(trace + 1.0f);
    const float sp = 0.5f / s;
    q->w = 0.5f * s;
    q->x = (at(1, 2) - at(2, 1)) * sp;
    q->y = (at(2, 0) - at(0, 2)) * sp;
    q->z = (at(0, 1) - at(1, 0)) * sp;
    return;
  }
  // Largest diagonal element; strict comparisons keep the lower index on ties.
  int i = 0;
  if (at(1, 1) > at(0, 0)) i = 1;
  if (at(2, 2) > at(i, i)) i = 2;
  const int j = (i + 1) % 3;
  const int k = (j + 1) % 3;
  const float s = sqrtf(at(i, i) - (at(j, j) + at(k, k)) + 1.0f);
  const float sp = (s != 0.0f) ? 0.5f / s : 0.0f;
  float v[3];
  v[i] = 0.5f * s;
  v[j] = (at(i, j) + at(j, i)) * sp;
  v[k] = (at(i, k) + at(k, i)) * sp;
  q->w = (at(j, k) - at(k, j)) * sp;
  q->x = v[0];
  q->y = v[1];
  q->z = v[2];
}

}  // namespace

void QVQuaternionToM9(const iQQuaternionData* q, float* m9) {
  WriteRotation(q->w, q->x, q->y, q->z, m9, 3);
}

void QVDriveJointM12(float* global, float* local, const float* bindM9, const iQQuaternionData* q,
                     const float* offset, const float* parentGlobal) {
  using qvblock::Block;
  // The rotation of q, formed as WriteRotation forms it.
  const float w = q->w, x = q->x, y = q->y, z = q->z;
  const Block r = {1 - 2 * (y * y + z * z), 2 * (x * y + w * z),     2 * (x * z - w * y),
                   2 * (x * y - w * z),     1 - 2 * (x * x + z * z), 2 * (y * z + w * x),
                   2 * (x * z + w * y),     2 * (y * z - w * x),     1 - 2 * (x * x + y * y)};
  const Block g = qvblock::Multiply(qvblock::Load3x3(bindM9, 3), r);
  const float* p = parentGlobal;
  const float ox = offset[0], oy = offset[1], oz = offset[2];
  const float gx = ox * p[0] + oy * p[3] + oz * p[6] + p[9];
  const float gy = ox * p[1] + oy * p[4] + oz * p[7] + p[10];
  const float gz = ox * p[2] + oy * p[5] + oz * p[8] + p[11];
  qvblock::StoreLocalFromGlobal(local, g, gx, gy, gz, parentGlobal);
  qvblock::Store3x3(g, global, 3);
  global[9] = gx;
  global[10] = gy;
  global[11] = gz;
}

void QVQuaternionToM16(const iQQuaternionData* q, float* m16) {
  WriteRotation(q->w, q->x, q->y, q->z, m16, 4);
  m16[3] = 0.0f;
  m16[7] = 0.0f;
  m16[11] = 0.0f;
  m16[12] = 0.0f;
  m16[13] = 0.0f;
  m16[14] = 0.0f;
  m16[15] = 1.0f;
}

void QVQuaterionToM12D(const double* q, double* m12) {
  WriteRotation(q[0], q[1], q[2], q[3], m12, 3);
  m12[9] = 0.0;
  m12[10] = 0.0;
  m12[11] = 0.0;
}

void QVM9ToQuaternion(const float* m9, iQQuaternionData* q) { RotationToQuaternion(m9, 3, q); }

void QVM16ToQuaternion(const float* m16, iQQuaternionData* q) {
  RotationToQuaternion(m16, 4, q);
}
