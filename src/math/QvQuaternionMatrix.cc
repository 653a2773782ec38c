#include "math/QvQuaternionMatrix.h"

#include <math.h>

#include "math/QvAffine4.h"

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

// m(r, c) is element r * Stride + c. The stride is a template argument so that every
// element is a fixed offset, and each of the four branches is written out with its own
// indices: the conversion runs once per joint read, many times a frame.
template <int Stride>
void RotationToQuaternion(const float* m, iQQuaternionData* q) {
  auto at = [m](int r, int c) { return m[r * Stride + c]; };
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
  // Largest diagonal element i (strict comparisons keep the lower index on ties), and the
  // two after it in turn, j = i + 1 and k = i + 2 (mod 3):
  // s = sqrt(m(i, i) - (m(j, j) + m(k, k)) + 1), v[i] = s / 2, v[j] = (m(i, j) + m(j, i)) sp,
  // v[k] = (m(i, k) + m(k, i)) sp, w = (m(j, k) - m(k, j)) sp with sp = 1 / (2 s).
  auto half = [](float s) { return s != 0.0f ? 0.5f / s : 0.0f; };
  if (at(1, 1) > at(0, 0) && !(at(2, 2) > at(1, 1))) {  // i = 1, j = 2, k = 0
    const float s = sqrtf(at(1, 1) - (at(2, 2) + at(0, 0)) + 1.0f);
    const float sp = half(s);
    q->w = (at(2, 0) - at(0, 2)) * sp;
    q->x = (at(1, 0) + at(0, 1)) * sp;
    q->y = 0.5f * s;
    q->z = (at(1, 2) + at(2, 1)) * sp;
  } else if (at(2, 2) > (at(1, 1) > at(0, 0) ? at(1, 1) : at(0, 0))) {  // i = 2, j = 0, k = 1
    const float s = sqrtf(at(2, 2) - (at(0, 0) + at(1, 1)) + 1.0f);
    const float sp = half(s);
    q->w = (at(0, 1) - at(1, 0)) * sp;
    q->x = (at(2, 0) + at(0, 2)) * sp;
    q->y = (at(2, 1) + at(1, 2)) * sp;
    q->z = 0.5f * s;
  } else {  // i = 0, j = 1, k = 2
    const float s = sqrtf(at(0, 0) - (at(1, 1) + at(2, 2)) + 1.0f);
    const float sp = half(s);
    q->w = (at(1, 2) - at(2, 1)) * sp;
    q->x = 0.5f * s;
    q->y = (at(0, 1) + at(1, 0)) * sp;
    q->z = (at(0, 2) + at(2, 0)) * sp;
  }
}

}  // namespace

void QVQuaternionToM9(const iQQuaternionData* q, float* m9) {
  WriteRotation(q->w, q->x, q->y, q->z, m9, 3);
}

void QVDriveJointM12(float* global, float* local, const float* bindM9, const iQQuaternionData* q,
                     const float* offset, const float* parentGlobal) {
  // Rows of four lanes (the fourth unused); every lane performs the multiplications and
  // additions of the scalar products in their order, so the results are theirs bit for bit.
  const float w = q->w, x = q->x, y = q->y, z = q->z;
  // The rotation of q, formed as WriteRotation forms it.
  const QvFloat4 r0 = {1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y), 0.0f};
  const QvFloat4 r1 = {2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x), 0.0f};
  const QvFloat4 r2 = {2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y), 0.0f};
  const float* b = bindM9;
  QvAffine4 g;
  g.r0 = b[0] * r0 + b[1] * r1 + b[2] * r2;
  g.r1 = b[3] * r0 + b[4] * r1 + b[5] * r2;
  g.r2 = b[6] * r0 + b[7] * r1 + b[8] * r2;
  // The offset carried by the parent: offset * R + t.
  const float* p = parentGlobal;
  const QvAffine4 parent = QVAffine4FromM12(p);
  g.t = offset[0] * parent.r0 + offset[1] * parent.r1 + offset[2] * parent.r2 + parent.t;
  // The parent's rigid inverse: its transposed rotation (rows are the parent's columns) and
  // -t * R^T; then local = global * inverse.
  const QvFloat4 c0 = {p[0], p[3], p[6], 0.0f};
  const QvFloat4 c1 = {p[1], p[4], p[7], 0.0f};
  const QvFloat4 c2 = {p[2], p[5], p[8], 0.0f};
  const QvFloat4 i = -(p[9] * c0 + p[10] * c1 + p[11] * c2);
  QvAffine4 l;
  l.r0 = g.r0[0] * c0 + g.r0[1] * c1 + g.r0[2] * c2;
  l.r1 = g.r1[0] * c0 + g.r1[1] * c1 + g.r1[2] * c2;
  l.r2 = g.r2[0] * c0 + g.r2[1] * c1 + g.r2[2] * c2;
  l.t = g.t[0] * c0 + g.t[1] * c1 + g.t[2] * c2 + i;
  QVStoreAffine4AsM12(g, global);
  QVStoreAffine4AsM12(l, local);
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

void QVM9ToQuaternion(const float* m9, iQQuaternionData* q) { RotationToQuaternion<3>(m9, q); }

void QVM16ToQuaternion(const float* m16, iQQuaternionData* q) {
  RotationToQuaternion<4>(m16, q);
}
