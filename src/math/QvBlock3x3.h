// QvBlock3x3: the 3x3 part of a matrix held in registers, for the matrix functions of this
// area. Products are written out element by element: every input is read before any output is
// stored (so an output may alias an input), and no scratch array goes through memory.
#ifndef QUVO_MATH_QVBLOCK3X3_H
#define QUVO_MATH_QVBLOCK3X3_H

namespace qvblock {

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

// local = global * the rigid inverse of parent (M12), global given as its 3x3 block g and its
// translation (gx, gy, gz): the transposed rotation and -t * R^T of the parent, then the
// affine product, in the order of the M16 route.
inline void StoreLocalFromGlobal(float* local, const Block& g, float gx, float gy, float gz, const float* parent) {
  const Block p = Load3x3(parent, 3);
  const float px = parent[9], py = parent[10], pz = parent[11];
  const Block inverse = {p.m00, p.m10, p.m20, p.m01, p.m11, p.m21, p.m02, p.m12, p.m22};
  const float i0 = -(px * p.m00 + py * p.m01 + pz * p.m02);
  const float i1 = -(px * p.m10 + py * p.m11 + pz * p.m12);
  const float i2 = -(px * p.m20 + py * p.m21 + pz * p.m22);
  const Block r = Multiply(g, inverse);
  const float t0 = gx * inverse.m00 + gy * inverse.m10 + gz * inverse.m20 + i0;
  const float t1 = gx * inverse.m01 + gy * inverse.m11 + gz * inverse.m21 + i1;
  const float t2 = gx * inverse.m02 + gy * inverse.m12 + gz * inverse.m22 + i2;
  Store3x3(r, local, 3);
  local[9] = t0;
  local[10] = t1;
  local[11] = t2;
}

}  // namespace qvblock

#endif
