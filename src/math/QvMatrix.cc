/*
 * Matrix helpers for row vectors (v * M) with the translation in the last row, so a product a * b
 * applies a first, then b. The 3x3 work of the products and rigid inverses goes through Block:
 * load, compute in locals, store, with the row stride telling M9 and M12 from M16. QVInverseM16
 * instead handles a general matrix by solving for its inverse with the LU routines.
 */
#include "math/QvMatrix.h"

#include <string.h>

#include "math/QvLU.h"

void QVSetM9Unit(float* m9) {
  memset(m9, 0, 9 * sizeof(float));
  m9[0] = m9[4] = m9[8] = 1.0f;
}

void QVSetM12Unit(float* m12) {
  memset(m12, 0, 12 * sizeof(float));
  m12[0] = m12[4] = m12[8] = 1.0f;
}

void QVSetM16Unit(float* m16) {
  memset(m16, 0, 16 * sizeof(float));
  m16[0] = m16[5] = m16[10] = m16[15] = 1.0f;
}

void QVCopyM12ToM16(const float* m12, float* m16) {
  for (int r = 0; r < 4; ++r) {
    // The arrays must not overlap: the 0 written to m16[3] would land on m12[3] before the next
    // row reads it.
    m16[4 * r + 0] = m12[3 * r + 0];
    m16[4 * r + 1] = m12[3 * r + 1];
    m16[4 * r + 2] = m12[3 * r + 2];
    m16[4 * r + 3] = 0.0f;
  }
  // The loop put 0 here too; an affine matrix needs 1 in this corner.
  m16[15] = 1.0f;
}

void QVCopyM16ToM12(const float* m16, float* m12) {
  for (int r = 0; r < 4; ++r) {
    // The fourth column is dropped, so only an affine matrix survives the trip to M12 and back.
    m12[3 * r + 0] = m16[4 * r + 0];
    m12[3 * r + 1] = m16[4 * r + 1];
    m12[3 * r + 2] = m16[4 * r + 2];
  }
}

void QVConvertM9PositionToM16(const float* m9, const float* position, float* m16) {
  // This clears all of m16 before m9 and position are read, so neither may lie inside it.
  QVSetM16Unit(m16);
  for (int r = 0; r < 3; ++r) {
    m16[4 * r + 0] = m9[3 * r + 0];
    m16[4 * r + 1] = m9[3 * r + 1];
    m16[4 * r + 2] = m9[3 * r + 2];
  }
  m16[12] = position[0];
  m16[13] = position[1];
  m16[14] = position[2];
}

void QVTransposeM9(const float* in, float* out) {
  for (int r = 0; r < 3; ++r) {
    // out must be a separate array: in place, writing element 3 from element 1 would destroy it
    // before its own turn to be read.
    for (int c = 0; c < 3; ++c) out[3 * c + r] = in[3 * r + c];
  }
}

namespace {

// A 3x3 block held in registers. Products are written out element by element: every
// input is read before any output is stored (so out may alias an input), and no scratch
// array goes through memory.
struct Block {
  float m00, m01, m02, m10, m11, m12, m20, m21, m22;
};

// The 3x3 part of a matrix whose rows are `stride` floats apart (3 for M9/M12, 4 for M16).
inline Block Load3x3(const float* m, int stride) {
  const float* r1 = m + stride;
  const float* r2 = m + 2 * stride;
  return {m[0], m[1], m[2], r1[0], r1[1], r1[2], r2[0], r2[1], r2[2]};
}

inline Block Multiply(const Block& a, const Block& b) {
  return {a.m00 * b.m00 + a.m01 * b.m10 + a.m02 * b.m20,
          a.m00 * b.m01 + a.m01 * b.m11 + a.m02 * b.m21,
          a.m00 * b.m02 + a.m01 * b.m12 + a.m02 * b.m22,
          a.m10 * b.m00 + a.m11 * b.m10 + a.m12 * b.m20,
          a.m10 * b.m01 + a.m11 * b.m11 + a.m12 * b.m21,
          a.m10 * b.m02 + a.m11 * b.m12 + a.m12 * b.m22,
          a.m20 * b.m00 + a.m21 * b.m10 + a.m22 * b.m20,
          a.m20 * b.m01 + a.m21 * b.m11 + a.m22 * b.m21,
          a.m20 * b.m02 + a.m21 * b.m12 + a.m22 * b.m22};
}

// With stride 4 the fourth column keeps its old contents; the M16 callers fill it themselves.
inline void Store3x3(const Block& r, float* m, int stride) {
  float* r1 = m + stride;
  float* r2 = m + 2 * stride;
  m[0] = r.m00;
  m[1] = r.m01;
  m[2] = r.m02;
  r1[0] = r.m10;
  r1[1] = r.m11;
  r1[2] = r.m12;
  r2[0] = r.m20;
  r2[1] = r.m21;
  r2[2] = r.m22;
}

// Row vector (x, y, z) times the 3x3 part of m (row stride given).
inline void RowTimes3x3(float* out, const float* v, const float* m, int stride) {
  // The copy lets out be the same array as v.
  const float x = v[0], y = v[1], z = v[2];
  const float* r1 = m + stride;
  const float* r2 = m + 2 * stride;
  const float o0 = x * m[0] + y * r1[0] + z * r2[0];
  const float o1 = x * m[1] + y * r1[1] + z * r2[1];
  const float o2 = x * m[2] + y * r1[2] + z * r2[2];
  out[0] = o0;
  out[1] = o1;
  out[2] = o2;
}

}  // namespace

void QVMultiplyM9M9(float* out, const float* a, const float* b) {
  Store3x3(Multiply(Load3x3(a, 3), Load3x3(b, 3)), out, 3);
}

void QVMultiplyM12M12(float* out, const float* a, const float* b) {
  const Block rb = Load3x3(b, 3);
  const Block r = Multiply(Load3x3(a, 3), rb);
  // Translation ta * Rb + tb.
  const float tx = a[9], ty = a[10], tz = a[11];
  // The sums are finished before the first store, so out may be a or b. With an unrotated b at
  // (10, 0, 0), a translation of (1, 2, 3) becomes (11, 2, 3).
  const float t0 = tx * rb.m00 + ty * rb.m10 + tz * rb.m20 + b[9];
  const float t1 = tx * rb.m01 + ty * rb.m11 + tz * rb.m21 + b[10];
  const float t2 = tx * rb.m02 + ty * rb.m12 + tz * rb.m22 + b[11];
  Store3x3(r, out, 3);
  out[9] = t0;
  out[10] = t1;
  out[11] = t2;
}

void QVMultiplyM16M16(float* out, const float* a, const float* b) {
  const Block rb = Load3x3(b, 4);
  // The fourth columns of a and b are never read; they are taken as (0, 0, 0, 1) and written that
  // way below, so a projection matrix would lose its perspective terms.
  const Block r = Multiply(Load3x3(a, 4), rb);
  const float tx = a[12], ty = a[13], tz = a[14];
  const float t0 = tx * rb.m00 + ty * rb.m10 + tz * rb.m20 + b[12];
  const float t1 = tx * rb.m01 + ty * rb.m11 + tz * rb.m21 + b[13];
  const float t2 = tx * rb.m02 + ty * rb.m12 + tz * rb.m22 + b[14];
  Store3x3(r, out, 4);
  out[3] = 0.0f;
  out[7] = 0.0f;
  out[11] = 0.0f;
  out[12] = t0;
  out[13] = t1;
  out[14] = t2;
  out[15] = 1.0f;
}

void QVTransformVectorWithM12(float* out, const float* in, const float* m12) {
  RowTimes3x3(out, in, m12, 3);
}

void QVTransformVertexWithM12(float* out, const float* in, const float* m12) {
  RowTimes3x3(out, in, m12, 3);
  // The translation is read after out has been written: out may be in, but must not overlap the
  // matrix.
  out[0] += m12[9];
  out[1] += m12[10];
  out[2] += m12[11];
}

void QVQuickInverseM16NoScale(const float* in, float* out) {
  // Holds only for an orthonormal 3x3 part, whose transpose is its inverse; a uniform scale of 2
  // would come out as 2 instead of 0.5.
  const Block r = Load3x3(in, 4);
  const float tx = in[12], ty = in[13], tz = in[14];
  // Rotation part R^T; translation -t * R^T, i.e. -(t . row c of R) for column c.
  const Block rt = {r.m00, r.m10, r.m20, r.m01, r.m11, r.m21, r.m02, r.m12, r.m22};
  const float t0 = -(tx * r.m00 + ty * r.m01 + tz * r.m02);
  const float t1 = -(tx * r.m10 + ty * r.m11 + tz * r.m12);
  const float t2 = -(tx * r.m20 + ty * r.m21 + tz * r.m22);
  Store3x3(rt, out, 4);
  out[3] = 0.0f;
  out[7] = 0.0f;
  out[11] = 0.0f;
  out[12] = t0;
  out[13] = t1;
  out[14] = t2;
  out[15] = 1.0f;
}

void QVLocalFromGlobalM12(float* local, const float* global, const float* parentGlobal) {
  // A parentless transform is already relative to the world, so its local form equals its global
  // one.
  if (parentGlobal == nullptr) {
    memcpy(local, global, 12 * sizeof(float));
    return;
  }
  // global * inverse(parentGlobal) on the 3x4 layout, with the arithmetic of the M16 route
  // (QVQuickInverseM16NoScale, then the affine product): the same result bit for bit.
  const Block p = Load3x3(parentGlobal, 3);
  const float px = parentGlobal[9], py = parentGlobal[10], pz = parentGlobal[11];
  const Block inverse = {p.m00, p.m10, p.m20, p.m01, p.m11, p.m21, p.m02, p.m12, p.m22};
  // The parent must be free of scale here too. With an unrotated parent at (1, 0, 0) and an
  // unrotated global at (3, 0, 0), i0 is -1 and local[9] becomes 2.
  const float i0 = -(px * p.m00 + py * p.m01 + pz * p.m02);
  const float i1 = -(px * p.m10 + py * p.m11 + pz * p.m12);
  const float i2 = -(px * p.m20 + py * p.m21 + pz * p.m22);
  const Block r = Multiply(Load3x3(global, 3), inverse);
  const float gx = global[9], gy = global[10], gz = global[11];
  const float t0 = gx * inverse.m00 + gy * inverse.m10 + gz * inverse.m20 + i0;
  const float t1 = gx * inverse.m01 + gy * inverse.m11 + gz * inverse.m21 + i1;
  const float t2 = gx * inverse.m02 + gy * inverse.m12 + gz * inverse.m22 + i2;
  Store3x3(r, local, 3);
  local[9] = t0;
  local[10] = t1;
  local[11] = t2;
}

void QVInverseM16(const float* in, float* out) {
  float lu[16];
  int index[4];
  float parity;
  // QVLUdcmp overwrites its matrix with the factors, so it is given a copy.
  memcpy(lu, in, sizeof(lu));
  QVLUdcmp(lu, index, &parity, 4);
  float inverse[16];
  for (int j = 0; j < 4; ++j) {
    float column[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // Solving against unit vector j yields column j of the inverse. QVLUbksb replaces the vector
    // with the solution, so each pass needs a fresh one, while lu and index are reused.
    column[j] = 1.0f;
    QVLUbksb(lu, index, column, 4);
    for (int i = 0; i < 4; ++i) inverse[4 * i + j] = column[i];
  }
  memcpy(out, inverse, sizeof(inverse));
}
