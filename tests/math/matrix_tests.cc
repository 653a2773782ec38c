// Matrix layouts: unit setters, M12/M16 copies, products in row-vector order (a then b),
// transforms, aliasing of outputs, and the rigid and general 4x4 inverses.
#include "math/QvMatrix.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <random>

#include "math/MathAssertions.h"
#include "math/MathRandom.h"
#include "math/QvQuaternionMatrix.h"

namespace {

using quvo_test::RandomRigidM16;
using quvo_test::Uniform;

// NaN differs from every value, itself included, so an element that a function leaves unwritten
// cannot pass for a correct 0 or 1.
const float kNaN = NAN;

void Fill(float* m, int n, float value) {
  for (int i = 0; i < n; ++i) m[i] = value;
}

// A random affine M12: rotation times a per-axis scale, plus a translation.
void RandomAffineM12(std::mt19937& rng, float* m12) {
  const iQQuaternionData q = quvo_test::RandomQuaternion(rng);
  // An M12 keeps its rotation in elements 0 to 8, three per row, so the M9 writer can fill that
  // block directly. Elements 9 to 11 stay unset until the last loop.
  QVQuaternionToM9(&q, m12);
  for (int r = 0; r < 3; ++r) {
    // Each row gets one factor, so with row vectors a point is scaled first and rotated
    // afterwards. Factors of at least 0.5 keep the determinant at about 0.125 or more, so the
    // general inverse has an invertible matrix to work on.
    const float s = Uniform(rng, 0.5f, 2.0f);
    for (int c = 0; c < 3; ++c) m12[3 * r + c] *= s;
  }
  for (int i = 9; i < 12; ++i) m12[i] = Uniform(rng, -5.0f, 5.0f);
}

TEST(MatrixUnit, OverwritesEveryElement) {
  float m9[9], m12[12], m16[16];
  Fill(m9, 9, kNaN);
  Fill(m12, 12, kNaN);
  Fill(m16, 16, kNaN);
  QVSetM9Unit(m9);
  QVSetM12Unit(m12);
  QVSetM16Unit(m16);
  const float e9[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const float e12[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  const float e16[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  EXPECT_M9_NEAR(e9, m9, 0.0);
  EXPECT_M12_NEAR(e12, m12, 0.0);
  EXPECT_M16_NEAR(e16, m16, 0.0);
}

TEST(MatrixCopy, M12AndM16Layouts) {
  const float m12[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  float m16[16];
  Fill(m16, 16, kNaN);
  QVCopyM12ToM16(m12, m16);
  // The copy supplies the column an M12 lacks: 0, 0, 0, 1. The translation therefore moves from
  // elements 9..11 to 12..14.
  const float e16[16] = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 1};
  EXPECT_M16_NEAR(e16, m16, 0.0);

  float back[12];
  // 90 to 93 mark the fourth column. If the copy took 12 consecutive floats, back[3] would be 90
  // instead of 4.
  const float m16b[16] = {1, 2, 3, 90, 4, 5, 6, 91, 7, 8, 9, 92, 10, 11, 12, 93};
  QVCopyM16ToM12(m16b, back);
  EXPECT_M12_NEAR(m12, back, 0.0);
}

TEST(MatrixCopy, M9AndPositionToM16) {
  const float m9[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const float position[3] = {-1, -2, -3};
  float m16[16];
  Fill(m16, 16, kNaN);
  QVConvertM9PositionToM16(m9, position, m16);
  const float e16[16] = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, -1, -2, -3, 1};
  EXPECT_M16_NEAR(e16, m16, 0.0);
}

TEST(MatrixTranspose, SwapsRowsAndColumns) {
  const float m9[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  float t[9];
  QVTransposeM9(m9, t);
  const float e[9] = {1, 4, 7, 2, 5, 8, 3, 6, 9};
  EXPECT_M9_NEAR(e, t, 0.0);
}

TEST(MatrixProduct, M9AppliesLeftFactorFirst) {
  // x turned +90 about z gives y; then +90 about x gives z. The other order leaves y.
  const iQQuaternionData aboutZ = {0.70710678f, 0, 0, 0.70710678f};
  const iQQuaternionData aboutX = {0.70710678f, 0.70710678f, 0, 0};
  float z[9], x[9], zx[9], xz[9];
  QVQuaternionToM9(&aboutZ, z);
  QVQuaternionToM9(&aboutX, x);
  // In numbers, row 0 of z is (0, 1, 0) and picks row 1 of x, which is (0, 0, 1). In the other
  // order row 0 of x is (1, 0, 0) and picks row 0 of z, (0, 1, 0).
  QVMultiplyM9M9(zx, z, x);
  QVMultiplyM9M9(xz, x, z);
  const float zThenX[3] = {0, 0, 1}, xThenZ[3] = {0, 1, 0};
  EXPECT_FLOAT3_NEAR(zThenX, zx, 1e-6);  // row 0 is the image of x
  EXPECT_FLOAT3_NEAR(xThenZ, xz, 1e-6);
}

TEST(MatrixProduct, M12MatchesM16AndPointTransform) {
  std::mt19937 rng(quvo_test::kSeed);
  for (int n = 0; n < quvo_test::kRandomCases; ++n) {
    float a[12], b[12], ab[12];
    RandomAffineM12(rng, a);
    RandomAffineM12(rng, b);
    QVMultiplyM12M12(ab, a, b);

    float a16[16], b16[16], ab16[16], ab16as12[12];
    QVCopyM12ToM16(a, a16);
    QVCopyM12ToM16(b, b16);
    QVMultiplyM16M16(ab16, a16, b16);
    QVCopyM16ToM12(ab16, ab16as12);
    EXPECT_M12_NEAR(ab16as12, ab, 1e-5);

    // (p * A) * B == p * (A * B) for points, and the same without translation for vectors.
    const float p[3] = {Uniform(rng, -3, 3), Uniform(rng, -3, 3), Uniform(rng, -3, 3)};
    float pa[3], pab[3], direct[3];
    QVTransformVertexWithM12(pa, p, a);
    QVTransformVertexWithM12(pab, pa, b);
    QVTransformVertexWithM12(direct, p, ab);
    // Each step can scale by up to 2 and adds a translation, so a result can be nearly 47 long.
    // Floats between 32 and 64 are about 4e-6 apart and the two routes round in different places,
    // hence a wider tolerance than for the matrices.
    EXPECT_FLOAT3_NEAR(pab, direct, 5e-5);
    QVTransformVectorWithM12(pa, p, a);
    QVTransformVectorWithM12(pab, pa, b);
    QVTransformVectorWithM12(direct, p, ab);
    EXPECT_FLOAT3_NEAR(pab, direct, 5e-5);
  }
}

TEST(MatrixProduct, OutputMayAliasEitherInput) {
  std::mt19937 rng(quvo_test::kSeed + 1);
  float a[12], b[12], expected[12];
  RandomAffineM12(rng, a);
  RandomAffineM12(rng, b);
  {
    QVMultiplyM12M12(expected, a, b);
    float left[12], right[12];
    for (int i = 0; i < 12; ++i) left[i] = a[i], right[i] = b[i];
    // If left[0] were stored before the rest of its row was computed, left[1] would be built from
    // the changed value.
    QVMultiplyM12M12(left, left, b);
    QVMultiplyM12M12(right, a, right);
    // Zero tolerance, because aliasing may change where the result goes but not the arithmetic.
    EXPECT_M12_NEAR(expected, left, 0.0);
    EXPECT_M12_NEAR(expected, right, 0.0);
  }
  {
    float e9[9], left[9], right[9];
    // The first nine floats of each M12 serve as an M9 here: the scaled rotation block without the
    // translation.
    QVMultiplyM9M9(e9, a, b);
    for (int i = 0; i < 9; ++i) left[i] = a[i], right[i] = b[i];
    QVMultiplyM9M9(left, left, b);
    QVMultiplyM9M9(right, a, right);
    EXPECT_M9_NEAR(e9, left, 0.0);
    EXPECT_M9_NEAR(e9, right, 0.0);
  }
  {
    float a16[16], b16[16], e16[16], left[16], right[16];
    QVCopyM12ToM16(a, a16);
    QVCopyM12ToM16(b, b16);
    QVMultiplyM16M16(e16, a16, b16);
    for (int i = 0; i < 16; ++i) left[i] = a16[i], right[i] = b16[i];
    QVMultiplyM16M16(left, left, b16);
    QVMultiplyM16M16(right, a16, right);
    EXPECT_M16_NEAR(e16, left, 0.0);
    EXPECT_M16_NEAR(e16, right, 0.0);
  }
  {
    const float p[3] = {1, 2, 3};
    float e[3], inPlace[3] = {1, 2, 3};
    QVTransformVertexWithM12(e, p, a);
    QVTransformVertexWithM12(inPlace, inPlace, a);
    EXPECT_FLOAT3_NEAR(e, inPlace, 0.0);
    // A fresh copy is needed, since inPlace already holds the transformed vertex.
    float v[3] = {1, 2, 3};
    QVTransformVectorWithM12(e, p, a);
    QVTransformVectorWithM12(v, v, a);
    EXPECT_FLOAT3_NEAR(e, v, 0.0);
  }
}

TEST(MatrixProduct, M16ForcesAffineFourthColumn) {
  std::mt19937 rng(quvo_test::kSeed + 2);
  float a[16], b[16], clean[16], dirtyOut[16];
  RandomRigidM16(rng, a);
  RandomRigidM16(rng, b);
  QVMultiplyM16M16(clean, a, b);
  // The fourth columns of the inputs are not read.
  a[3] = a[7] = a[11] = 5.0f;
  // In a full 4x4 product a[15] would multiply the translation row of b, so -2 would shift
  // elements 12 to 14, and the 5s would add five times that translation to the first three rows.
  a[15] = -2.0f;
  b[3] = b[7] = b[11] = 7.0f;
  b[15] = 3.0f;
  QVMultiplyM16M16(dirtyOut, a, b);
  EXPECT_M16_NEAR(clean, dirtyOut, 0.0);
  // Checking one result is enough: dirtyOut has just been found equal to it.
  EXPECT_EQ(0.0f, clean[3]);
  EXPECT_EQ(0.0f, clean[7]);
  EXPECT_EQ(0.0f, clean[11]);
  EXPECT_EQ(1.0f, clean[15]);
}

TEST(MatrixTransform, VertexAddsTranslationVectorDoesNot) {
  // 90 degrees about z, then moved by (10, 20, 30).
  const float m12[12] = {0, 1, 0, -1, 0, 0, 0, 0, 1, 10, 20, 30};
  const float p[3] = {1, 2, 3};
  float out[3];
  QVTransformVertexWithM12(out, p, m12);
  // x = 2 * -1 + 10 = 8, y = 1 * 1 + 20 = 21, z = 3 * 1 + 30 = 33.
  const float vertex[3] = {8, 21, 33};
  EXPECT_FLOAT3_NEAR(vertex, out, 0.0);
  QVTransformVectorWithM12(out, p, m12);
  const float vector[3] = {-2, 1, 3};
  EXPECT_FLOAT3_NEAR(vector, out, 0.0);
}

TEST(MatrixInverse, QuickAndGeneralAgreeOnRigidTransforms) {
  std::mt19937 rng(quvo_test::kSeed + 3);
  const float unit[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  for (int n = 0; n < quvo_test::kRandomCases; ++n) {
    float m[16], quick[16], general[16], product[16];
    RandomRigidM16(rng, m);
    QVQuickInverseM16NoScale(m, quick);
    QVInverseM16(m, general);
    EXPECT_M16_NEAR(general, quick, 2e-5);
    // Agreement alone would also hold if both inverses were wrong in the same way, so one is
    // multiplied back. The product ignores the fourth columns of its inputs; that column of the
    // quick inverse is covered by the comparison with the general one.
    QVMultiplyM16M16(product, m, quick);
    EXPECT_M16_NEAR(unit, product, 2e-5);
  }
}

TEST(MatrixInverse, LocalFromGlobalUndoesTheParent) {
  std::mt19937 rng(quvo_test::kSeed);
  for (int n = 0; n < quvo_test::kRandomCases; ++n) {
    float global16[16], parent16[16], global[12], parent[12], local[12], back[12];
    RandomRigidM16(rng, global16);
    RandomRigidM16(rng, parent16);
    QVCopyM16ToM12(global16, global);
    QVCopyM16ToM12(parent16, parent);
    // The child's global comes before the parent's. Swapping them would give the inverse of the
    // wanted local transform.
    QVLocalFromGlobalM12(local, global, parent);
    QVMultiplyM12M12(back, local, parent);  // local * parentGlobal = global
    EXPECT_M12_NEAR(back, global, 5e-5);
  }
  float global[12] = {0, 1, 0, -1, 0, 0, 0, 0, 1, 4, 5, 6}, local[12];
  QVLocalFromGlobalM12(local, global, nullptr);  // no parent: the unit
  EXPECT_M12_NEAR(local, global, 0.0);
}

// The pose solve's results depend on the last bits of every local it derives: the 3x4 form
// gives exactly what the 4x4 route (rigid inverse, then the product) gives, also in place.
TEST(MatrixInverse, LocalFromGlobalIsTheM16RouteBitForBit) {
  std::mt19937 rng(quvo_test::kSeed + 7);
  for (int n = 0; n < quvo_test::kRandomCases; ++n) {
    float global16[16], parent16[16], inverse16[16], product16[16];
    RandomRigidM16(rng, global16);
    RandomRigidM16(rng, parent16);
    QVQuickInverseM16NoScale(parent16, inverse16);
    // From local * parent = global follows local = global * parent^-1, so the inverse has to be
    // the right factor.
    QVMultiplyM16M16(product16, global16, inverse16);
    float global[12], parent[12], expected[12], local[12];
    QVCopyM16ToM12(global16, global);
    QVCopyM16ToM12(parent16, parent);
    QVCopyM16ToM12(product16, expected);
    QVLocalFromGlobalM12(local, global, parent);
    // memcmp sees a difference in the last bit and even 0 against -0, which a numeric comparison
    // would accept. A reordered sum in either route can therefore fail here.
    ASSERT_EQ(memcmp(local, expected, sizeof(local)), 0) << "case " << n;
    // This destroys global, so it must come after the separate-output call that still needs it.
    QVLocalFromGlobalM12(global, global, parent);  // in place
    ASSERT_EQ(memcmp(global, expected, sizeof(global)), 0) << "case " << n;
  }
}

TEST(MatrixInverse, GeneralInvertsScaledAffine) {
  std::mt19937 rng(quvo_test::kSeed + 4);
  const float unit[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  for (int n = 0; n < quvo_test::kRandomCases; ++n) {
    float m12[12], m[16], inverse[16], product[16];
    RandomAffineM12(rng, m12);
    QVCopyM12ToM16(m12, m);
    QVInverseM16(m, inverse);
    // The inverse is the left factor here, while the rigid test puts it on the right. The scale
    // makes the rows non-unit, so a plain transpose of the rotation block would not give the unit.
    QVMultiplyM16M16(product, inverse, m);
    EXPECT_M16_NEAR(unit, product, 5e-5);
    float inPlace[16];
    for (int i = 0; i < 16; ++i) inPlace[i] = m[i];
    QVInverseM16(inPlace, inPlace);
    EXPECT_M16_NEAR(inverse, inPlace, 0.0);
  }
}

TEST(MatrixInverse, QuickInverseInPlace) {
  std::mt19937 rng(quvo_test::kSeed + 5);
  float m[16], expected[16];
  RandomRigidM16(rng, m);
  // The separate-output result has to be taken first, because the next call overwrites its own
  // input.
  QVQuickInverseM16NoScale(m, expected);
  QVQuickInverseM16NoScale(m, m);
  EXPECT_M16_NEAR(expected, m, 0.0);
}

TEST(MatrixInverse, SingularInputStaysFinite) {
  const float zero[16] = {};
  // Each row is a multiple of (1, 2, 3, 4), so elimination leaves nothing after the first pivot.
  // In zeroRow below, just row 1 is missing and the other three are independent, so a single pivot
  // fails.
  const float rankOne[16] = {1, 2, 3, 4, 2, 4, 6, 8, 3, 6, 9, 12, 4, 8, 12, 16};
  const float zeroRow[16] = {1, 2, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1};
  for (const float* m : {zero, rankOne, zeroRow}) {
    float inverse[16];
    QVInverseM16(m, inverse);
    // A singular matrix has no inverse, so the values themselves carry no meaning. What callers
    // get is the absence of infinities and NaN.
    for (int i = 0; i < 16; ++i) EXPECT_TRUE(isfinite(inverse[i])) << "element " << i;
  }
}

}  // namespace
