// QvAffine4: an M12 transform held as four 4-wide rows (the three rotation rows and the
// translation; the fourth lane of each row is 0 and never read), for the forward-kinematics
// pass. The product is written so that every lane performs exactly the multiplications and
// additions, in the same order, that QVMultiplyM12M12 performs for its element: results are
// bit for bit the same.
//
// The vector type is the compiler's generic vector extension (g++ and clang), which maps to
// the target's 128-bit registers where there are any.
#ifndef QUVO_MATH_QVAFFINE4_H
#define QUVO_MATH_QVAFFINE4_H

#include <string.h>

typedef float QvFloat4 __attribute__((vector_size(16)));

struct QvAffine4 {
  QvFloat4 r0, r1, r2, t;
};

inline QvAffine4 QVAffine4Unit() {
  QvAffine4 u;
  u.r0 = QvFloat4{1.0f, 0.0f, 0.0f, 0.0f};
  u.r1 = QvFloat4{0.0f, 1.0f, 0.0f, 0.0f};
  u.r2 = QvFloat4{0.0f, 0.0f, 1.0f, 0.0f};
  u.t = QvFloat4{0.0f, 0.0f, 0.0f, 0.0f};
  return u;
}

inline QvAffine4 QVAffine4FromM12(const float* m12) {
  QvAffine4 a;
  a.r0 = QvFloat4{m12[0], m12[1], m12[2], 0.0f};
  a.r1 = QvFloat4{m12[3], m12[4], m12[5], 0.0f};
  a.r2 = QvFloat4{m12[6], m12[7], m12[8], 0.0f};
  a.t = QvFloat4{m12[9], m12[10], m12[11], 0.0f};
  return a;
}

// out = local (M12) * parent, the affine product of QVMultiplyM12M12.
inline void QVMultiplyM12Affine4(QvAffine4* out, const float* local, const QvAffine4& parent) {
  const QvFloat4 p0 = parent.r0, p1 = parent.r1, p2 = parent.r2;
  const QvFloat4 r0 = local[0] * p0 + local[1] * p1 + local[2] * p2;
  const QvFloat4 r1 = local[3] * p0 + local[4] * p1 + local[5] * p2;
  const QvFloat4 r2 = local[6] * p0 + local[7] * p1 + local[8] * p2;
  const QvFloat4 t = local[9] * p0 + local[10] * p1 + local[11] * p2 + parent.t;
  out->r0 = r0;
  out->r1 = r1;
  out->r2 = r2;
  out->t = t;
}

// The 12 floats of a. The rows are stored 16 bytes at a time, each overwriting the unused
// lane the previous one left; the translation, last, stores only its three lanes.
inline void QVStoreAffine4AsM12(const QvAffine4& a, float* m12) {
  memcpy(m12, &a.r0, sizeof(QvFloat4));
  memcpy(m12 + 3, &a.r1, sizeof(QvFloat4));
  memcpy(m12 + 6, &a.r2, sizeof(QvFloat4));
  const QvFloat4 t = a.t;
  memcpy(m12 + 9, &t, 2 * sizeof(float));
  m12[11] = t[2];
}

#endif
