#include "math/QvMatrix.h"

#include <string.h>

#include "math/QvBlock3x3.h"
#include "math/QvLU.h"

using qvblock::Block;
using qvblock::Load3x3;
using qvblock::Multiply;
using qvblock::RowTimes3x3;
using qvblock::Store3x3;
using qvblock::StoreLocalFromGlobal;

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
    m16[4 * r + 0] = m12[3 * r + 0];
    m16[4 * r + 1] = m12[3 * r + 1];
    m16[4 * r + 2] = m12[3 * r + 2];
    m16[4 * r + 3] = 0.0f;
  }
  m16[15] = 1.0f;
}

void QVCopyM16ToM12(const float* m16, float* m12) {
  for (int r = 0; r < 4; ++r) {
    m12[3 * r + 0] = m16[4 * r + 0];
    m12[3 * r + 1] = m16[4 * r + 1];
    m12[3 * r + 2] = m16[4 * r + 2];
  }
}

void QVConvertM9PositionToM16(const float* m9, const float* position, float* m16) {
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
    for (int c = 0; c < 3; ++c) out[3 * c + r] = in[3 * r + c];
  }
}

void QVMultiplyM9M9(float* out, const float* a, const float* b) {
  Store3x3(Multiply(Load3x3(a, 3), Load3x3(b, 3)), out, 3);
}

void QVMultiplyM12M12(float* out, const float* a, const float* b) {
  const Block rb = Load3x3(b, 3);
  const Block r = Multiply(Load3x3(a, 3), rb);
  // Translation ta * Rb + tb.
  const float tx = a[9], ty = a[10], tz = a[11];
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
  out[0] += m12[9];
  out[1] += m12[10];
  out[2] += m12[11];
}

void QVQuickInverseM16NoScale(const float* in, float* out) {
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
  if (parentGlobal == nullptr) {
    memcpy(local, global, 12 * sizeof(float));
    return;
  }
  // global * inverse(parentGlobal) on the 3x4 layout, with the arithmetic of the M16 route
  // (QVQuickInverseM16NoScale, then the affine product): the same result bit for bit.
  StoreLocalFromGlobal(local, Load3x3(global, 3), global[9], global[10], global[11], parentGlobal);
}

void QVInverseM16(const float* in, float* out) {
  float lu[16];
  int index[4];
  float parity;
  memcpy(lu, in, sizeof(lu));
  QVLUdcmp(lu, index, &parity, 4);
  float inverse[16];
  for (int j = 0; j < 4; ++j) {
    float column[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    column[j] = 1.0f;
    QVLUbksb(lu, index, column, 4);
    for (int i = 0; i < 4; ++i) inverse[4 * i + j] = column[i];
  }
  memcpy(out, inverse, sizeof(inverse));
}
