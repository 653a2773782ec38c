// Quaternion <-> matrix conversions: the row layout, the rotation convention v * M9(q),
// both branches of the matrix-to-quaternion conversion, the M16 / double variants and the
// one-step drive of a sensor's joint.
#include "math/QvQuaternionMatrix.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <random>

#include "math/MathAssertions.h"
#include "math/MathRandom.h"
#include "math/QvMatrix.h"
#include "math/QvVector.h"

namespace {

using quvo_test::RandomQuaternion;

const float kUnitM9[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
// Half of the 90-degree turns used below: a quaternion stores the cosine and sine of half the
// angle.
const float kR = 0.70710678f;  // cos 45 degrees

TEST(QuaternionToMatrix, IdentityGivesUnit) {
  const iQQuaternionData identity = {1, 0, 0, 0};
  float m9[9];
  QVQuaternionToM9(&identity, m9);
  EXPECT_M9_NEAR(kUnitM9, m9, 0.0);
  iQQuaternionData back;
  // The way back is exact as well: the trace is 3 and w = 0.5 * sqrt(3 + 1) = 1, with no rounding.
  QVM9ToQuaternion(kUnitM9, &back);
  EXPECT_QUATERNION_EQ(identity, back, 0.0);
}

TEST(QuaternionToMatrix, RowsAreImagesOfTheAxes) {
  // +90 degrees about z turns x into y and y into -x (right-handed).
  const iQQuaternionData q = {kR, 0, 0, kR};
  float m9[9];
  QVQuaternionToM9(&q, m9);
  // Element 1 is 2 * (x * y + w * z) = 2 * kR * kR, which is 1 up to rounding, hence the small
  // tolerance.
  const float expected[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
  EXPECT_M9_NEAR(expected, m9, 1e-6);

  // +90 degrees about x turns y into z.
  const iQQuaternionData qx = {kR, kR, 0, 0};
  QVQuaternionToM9(&qx, m9);
  const float expectedX[9] = {1, 0, 0, 0, 0, 1, 0, -1, 0};
  EXPECT_M9_NEAR(expectedX, m9, 1e-6);
}

TEST(QuaternionToMatrix, IsNotNormalisedFirst) {
  // (2, 0, 0, 0) has no vector part: the diagonal stays 1 whatever w is.
  const iQQuaternionData scaledIdentity = {2, 0, 0, 0};
  float m9[9];
  QVQuaternionToM9(&scaledIdentity, m9);
  EXPECT_M9_NEAR(kUnitM9, m9, 0.0);
  // (0, 2, 0, 0): element 4 is 1 - 2 * 4 = -7 rather than -1.
  const iQQuaternionData scaledX = {0, 2, 0, 0};
  QVQuaternionToM9(&scaledX, m9);
  // The other factors of the diagonal are zero, so elements 4 and 8 both lose 2 * x * x. A caller
  // that wants a rotation has to pass a unit quaternion.
  EXPECT_EQ(-7.0f, m9[4]);
  EXPECT_EQ(-7.0f, m9[8]);
}

TEST(QuaternionToMatrix, RotatesLikeHamiltonSandwich) {
  std::mt19937 rng(quvo_test::kSeed);
  for (int n = 0; n < quvo_test::kRandomCases; ++n) {
    const iQQuaternionData q = RandomQuaternion(rng);
    float v[3];
    quvo_test::RandomUnitVector(rng, v);
    float m9[9], viaMatrix[3];
    QVQuaternionToM9(&q, m9);
    // v is a row vector, so component c sums down column c. Summing along the rows instead would
    // apply the inverse rotation.
    for (int c = 0; c < 3; ++c) viaMatrix[c] = v[0] * m9[c] + v[1] * m9[3 + c] + v[2] * m9[6 + c];
    // q (x) (0, v) (x) q*
    const iQQuaternionData pure = {0, v[0], v[1], v[2]};
    iQQuaternionData conjugate = q, left, sandwich;
    // Conjugation works in place, hence the copy. It equals the inverse because q has unit length.
    QVInverseQuaternion(&conjugate);
    QVMultiplyQuaternion(&left, &q, &pure);
    QVMultiplyQuaternion(&sandwich, &left, &conjugate);
    const float viaProduct[3] = {sandwich.x, sandwich.y, sandwich.z};
    EXPECT_FLOAT3_NEAR(viaProduct, viaMatrix, 2e-6);
    EXPECT_NEAR(0.0, sandwich.w, 2e-6);
  }
}

TEST(MatrixToQuaternion, RoundTripsRandomRotations) {
  std::mt19937 rng(quvo_test::kSeed + 1);
  int nonPositiveTrace = 0;
  for (int n = 0; n < quvo_test::kRandomCases; ++n) {
    const iQQuaternionData q = RandomQuaternion(rng);
    float m9[9];
    QVQuaternionToM9(&q, m9);
    // For a unit quaternion the trace is 4 * w * w - 1, so it is zero or negative once |w| is at
    // most 0.5, which means turns of 120 degrees or more.
    if (m9[0] + m9[4] + m9[8] <= 0.0f) ++nonPositiveTrace;
    iQQuaternionData back;
    QVM9ToQuaternion(m9, &back);
    // q and -q give the same matrix, so the sign cannot be recovered and the rotations are
    // compared instead of the components.
    EXPECT_ROTATION_EQ(q, back, 2e-6);
  }
  EXPECT_GT(nonPositiveTrace, quvo_test::kRandomCases / 10);  // both branches were exercised
}

TEST(MatrixToQuaternion, HalfTurnsPickTheLargestDiagonal) {
  const float r = kR;
  // The index in a name is the expected largest diagonal element. For the half turn about y the
  // diagonal is (-1, 1, -1), and for the xy diagonal it is (0, 0, -1). The index itself is not
  // observable; a wrong choice would show as a division by a value near zero.
  struct Case {
    const char* name;
    iQQuaternionData q;
  } cases[] = {
      {"x, i = 0", {0, 1, 0, 0}},
      {"y, i = 1 (trace -1)", {0, 0, 1, 0}},
      {"z, i = 2", {0, 0, 0, 1}},
      {"xy diagonal, tie of m00 and m11 keeps i = 0", {0, r, r, 0}},
      {"yz diagonal, tie keeps i = 1", {0, 0, r, r}},
      {"120 degrees about (1, 1, 1), trace 0", {0.5f, 0.5f, 0.5f, 0.5f}},
  };
  for (const Case& c : cases) {
    float m9[9];
    QVQuaternionToM9(&c.q, m9);
    // Guards the inputs: a clearly positive trace would not reach the diagonal search. The margin
    // lets the 120-degree case, whose trace is 0, round slightly upwards.
    ASSERT_LE(m9[0] + m9[4] + m9[8], 1e-6f) << c.name;
    iQQuaternionData back;
    QVM9ToQuaternion(m9, &back);
    EXPECT_ROTATION_EQ(c.q, back, 1e-6) << c.name;
  }
}

TEST(MatrixToQuaternion, ResultIsNotNormalised) {
  float m9[9];
  for (int i = 0; i < 9; ++i) m9[i] = 4.0f * kUnitM9[i];  // scaled unit: trace 12
  iQQuaternionData q;
  QVM9ToQuaternion(m9, &q);
  // w = 0.5 * sqrt(12 + 1), about 1.80, where the unit matrix gives 1. Scale in the matrix thus
  // leaks into the quaternion, and callers have to remove it themselves.
  EXPECT_FLOAT_EQ(0.5f * sqrtf(13.0f), q.w);
}

TEST(QuaternionToM16, SameRotationWithClearedTranslation) {
  std::mt19937 rng(quvo_test::kSeed + 2);
  for (int n = 0; n < 200; ++n) {
    const iQQuaternionData q = RandomQuaternion(rng);
    float m9[9], m16[16];
    // 99 is no valid rotation element, so anything left unwritten shows up.
    for (float& e : m16) e = 99.0f;
    QVQuaternionToM9(&q, m9);
    QVQuaternionToM16(&q, m16);
    for (int r = 0; r < 3; ++r) {
      // Exact equality holds the two writers to the same arithmetic; just the row stride differs,
      // 3 against 4.
      for (int c = 0; c < 3; ++c) EXPECT_EQ(m9[3 * r + c], m16[4 * r + c]);
      EXPECT_EQ(0.0f, m16[4 * r + 3]);
      EXPECT_EQ(0.0f, m16[12 + r]);
    }
    EXPECT_EQ(1.0f, m16[15]);
    iQQuaternionData from9, from16;
    QVM9ToQuaternion(m9, &from9);
    QVM16ToQuaternion(m16, &from16);
    // Here the sign has to match too, since both conversions start from identical rotation
    // elements.
    EXPECT_QUATERNION_EQ(from9, from16, 0.0);
  }
}

TEST(QuaternionToM12D, MatchesFloatLayoutInDoubles) {
  std::mt19937 rng(quvo_test::kSeed + 3);
  for (int n = 0; n < 200; ++n) {
    const iQQuaternionData q = RandomQuaternion(rng);
    // Normalised in double so that the double matrix can be checked for orthonormality.
    const double norm = sqrt(static_cast<double>(q.w) * q.w + static_cast<double>(q.x) * q.x +
                             static_cast<double>(q.y) * q.y + static_cast<double>(q.z) * q.z);
    // A quaternion normalised in float is off unit length by roughly 1e-7, which would swamp the
    // 1e-14 check below. The array order is w, x, y, z.
    const double qd[4] = {q.w / norm, q.x / norm, q.y / norm, q.z / norm};
    double m12[12];
    for (double& e : m12) e = 99.0;
    QVQuaterionToM12D(qd, m12);
    float m9[9];
    QVQuaternionToM9(&q, m9);
    // Elements 9 to 11 stay zero, so the comparison also requires a cleared translation.
    double widened[12] = {};
    for (int i = 0; i < 9; ++i) widened[i] = m9[i];
    EXPECT_ARRAY_NEAR(widened, m12, 12, 1e-6);
    // Doubles keep the rotation orthonormal far beyond float precision.
    for (int r = 0; r < 3; ++r) {
      for (int k = 0; k < 3; ++k) {
        const double* a = m12 + 3 * r;
        const double* b = m12 + 3 * k;
        // Dot products of rows: 1 for a row with itself, 0 for two different rows.
        EXPECT_NEAR(r == k ? 1.0 : 0.0, a[0] * b[0] + a[1] * b[1] + a[2] * b[2], 1e-14);
      }
    }
  }
}

// The one-step drive of a sensor's joint against the sequence it replaces, bit for bit:
// rotation of q, bind * rotation, the offset carried by the parent, local from global. The
// parents are random rigid transforms, the bind rotations and offsets random, and the 12
// floats after each output are watched so that no store runs past its matrix.
TEST(DriveJoint, MatchesTheStepByStepSequenceBitForBit) {
  std::mt19937 rng(quvo_test::kSeed);
  for (int n = 0; n < quvo_test::kRandomCases; ++n) {
    const iQQuaternionData q = RandomQuaternion(rng);
    const iQQuaternionData bindQ = RandomQuaternion(rng);
    const iQQuaternionData parentQ = RandomQuaternion(rng);
    float bind[9];
    QVQuaternionToM9(&bindQ, bind);
    float parent[12];
    QVQuaternionToM9(&parentQ, parent);
    float offset[3];
    for (int k = 0; k < 3; ++k) {
      parent[9 + k] = quvo_test::Uniform(rng, -50.0f, 50.0f);
      offset[k] = quvo_test::Uniform(rng, -5.0f, 5.0f);
    }

    float r[9];
    QVQuaternionToM9(&q, r);
    float expectedGlobal[12];
    QVMultiplyM9M9(expectedGlobal, bind, r);
    QVTransformVertexWithM12(expectedGlobal + 9, offset, parent);
    float expectedLocal[12];
    QVLocalFromGlobalM12(expectedLocal, expectedGlobal, parent);

    float out[2][16];
    for (float* o : out) {
      for (int k = 0; k < 16; ++k) o[k] = -7.0f;
    }
    QVDriveJointM12(out[0], out[1], bind, &q, offset, parent);
    ASSERT_EQ(0, memcmp(out[0], expectedGlobal, sizeof(expectedGlobal))) << "case " << n;
    ASSERT_EQ(0, memcmp(out[1], expectedLocal, sizeof(expectedLocal))) << "case " << n;
    for (const float* o : out) {
      for (int k = 12; k < 16; ++k) ASSERT_EQ(o[k], -7.0f) << "case " << n;
    }
  }
}

}  // namespace
