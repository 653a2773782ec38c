// Vector helpers: length, the normalisation thresholds in float and double, the degenerate
// cross products (z axis in float, zero in double), rotation by a quaternion and the
// small-difference test.
#include "math/QvVector.h"

#include <gtest/gtest.h>
#include <math.h>

#include <random>

#include "math/MathAssertions.h"
#include "math/MathRandom.h"

namespace {

TEST(VectorLength, Distance) {
  // 4 + 9 + 36 = 49 has an exact root, so the length can be compared without a tolerance.
  const float v[3] = {2, -3, 6};
  EXPECT_EQ(7.0f, QVDistance(v));
}

TEST(VectorNormalize, FloatThreshold) {
  struct Case {
    float in[3], expected[3];
  } cases[] = {
      {{3, 0, -4}, {0.6f, 0, -0.8f}},
      {{0, 0, 0}, {0, 0, 0}},
      {{0, 0.99e-8f, 0}, {0, 0, 0}},  // below 1e-8: zero
      {{0, 2e-8f, 0}, {0, 1, 0}},     // just above: unit
  };
  for (const Case& c : cases) {
    // Normalising works in place, so each case is copied first and its input stays as written.
    float v[3] = {c.in[0], c.in[1], c.in[2]};
    QVNormalizeVector3(v);
    EXPECT_FLOAT3_NEAR(c.expected, v, 1e-7);
  }
}

// The double cutoff lies between lengths 0.99e-11 and 2e-11. As in float, a vector under it
// becomes zero instead of being divided by a tiny length.
TEST(VectorNormalize, DoubleThreshold) {
  struct Case {
    double in[3], expected[3];
  } cases[] = {
      {{0, 3, 4}, {0, 0.6, 0.8}},
      {{0, 0, 0}, {0, 0, 0}},
      {{0.99e-11, 0, 0}, {0, 0, 0}},
      {{2e-11, 0, 0}, {1, 0, 0}},
      {{0, 0, 1e-9}, {0, 0, 1}},  // far below the float threshold, still normalised
  };
  for (const Case& c : cases) {
    double v[3] = {c.in[0], c.in[1], c.in[2]};
    QVNormalizeVector3D(v);
    EXPECT_FLOAT3_NEAR(c.expected, v, 1e-15);
  }
}

// The limit applies to the squared length of the raw product, so it depends on the input lengths
// as well as the angle: two perpendicular vectors are still refused when one is only 0.9e-4 long.
// On refusal the call returns false but still writes a unit vector, the z axis.
TEST(VectorCross, FloatResultsAndDegenerateAxis) {
  struct Case {
    float a[3], b[3], expected[3];
    bool ok;
  } cases[] = {
      {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, true},
      {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}, true},
      {{2, 0, 0}, {0, 0, 3}, {0, -1, 0}, true},      // normalised
      {{1, 0, 0}, {0, 0, 1.1e-4f}, {0, -1, 0}, true},  // |a x b|^2 = 1.21e-8
      {{1, 0, 0}, {0, 0, 0.9e-4f}, {0, 0, 1}, false},  // 0.81e-8: below 1e-8
      {{1, 2, 3}, {2, 4, 6}, {0, 0, 1}, false},      // parallel
      {{1, 2, 3}, {-1, -2, -3}, {0, 0, 1}, false},   // opposite
      {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, false},
  };
  for (const Case& c : cases) {
    // Nines match no expected result, so a refused call that left the output unwritten would fail
    // here.
    float out[3] = {9, 9, 9};
    EXPECT_EQ(c.ok, QVCross(out, c.a, c.b));
    EXPECT_FLOAT3_NEAR(c.expected, out, 1e-6);
  }
}

// A refused double product gives zero rather than the z axis, so code moved from one version to
// the other sees a different fallback. The limit on the squared length, 1e-11, is a product length
// of about 3.2e-6.
TEST(VectorCross, DoubleDegenerateIsZero) {
  struct Case {
    double a[3], b[3], expected[3];
    bool ok;
  } cases[] = {
      {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, true},
      {{1, 0, 0}, {0, 0, 4e-6}, {0, -1, 0}, true},   // |a x b|^2 = 1.6e-11
      {{1, 0, 0}, {0, 0, 3e-6}, {0, 0, 0}, false},   // 9e-12: below 1e-11
      {{0, 0, 1}, {0, 0, -2}, {0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    double out[3] = {9, 9, 9};
    EXPECT_EQ(c.ok, QVCrossD(out, c.a, c.b));
    EXPECT_FLOAT3_NEAR(c.expected, out, 1e-12);
  }
}

// Both inputs are chosen so that storing a component too early shows. For x cross y, the first
// component is 0; written over a[0] before the third is computed, it would turn a[0] * b[1] from 1
// into 0 and lose the z axis.
TEST(VectorCross, OutputMayAliasInput) {
  float a[3] = {1, 0, 0};
  const float b[3] = {0, 1, 0};
  EXPECT_TRUE(QVCross(a, a, b));
  const float z[3] = {0, 0, 1};
  EXPECT_FLOAT3_NEAR(z, a, 0.0);
  double ad[3] = {0, 1, 0};
  const double bd[3] = {0, 0, 1};
  EXPECT_TRUE(QVCrossD(ad, ad, bd));
  const double x[3] = {1, 0, 0};
  EXPECT_FLOAT3_NEAR(x, ad, 0.0);
}

TEST(VectorRotate, MatchesQuaternionSandwichAndKeepsLength) {
  // w comes first, and cos 45 = sin 45 = 0.70710678, so this is a quarter turn about z. Taking x
  // to +y fixes the direction of rotation; the opposite convention would give -y.
  const iQQuaternionData aboutZ = {0.70710678f, 0, 0, 0.70710678f};
  const float x[3] = {1, 0, 0}, y[3] = {0, 1, 0};
  float out[3];
  QVRotateVector(out, x, &aboutZ);
  EXPECT_FLOAT3_NEAR(y, out, 1e-6);

  std::mt19937 rng(quvo_test::kSeed);
  for (int n = 0; n < 1000; ++n) {
    const iQQuaternionData q = quvo_test::RandomQuaternion(rng);
    float v[3];
    quvo_test::RandomUnitVector(rng, v);
    QVRotateVector(out, v, &q);
    EXPECT_NEAR(1.0, QVDistance(out), 2e-6);
    // Rotating back by the conjugate restores v.
    iQQuaternionData inverse = q;
    // Inverts in place, hence the copy of q above.
    QVInverseQuaternion(&inverse);
    float back[3];
    QVRotateVector(back, out, &inverse);
    EXPECT_FLOAT3_NEAR(v, back, 2e-6);
  }
}

// The sum of |a[i] - b[i]| over the first n elements counts as different from 0.001 upwards, the
// limit included. Two differences of 0.0005 reach it together, and 0.0006 with -0.0006 sums to
// 0.0012, not 0. With n = 0 the sum is empty, so the arrays count as equal.
TEST(VectorDifference, SumOfAbsoluteDifferencesAgainstOneThousandth) {
  struct Case {
    const char* name;
    float a[4], b[4];
    int n;
    bool different;
  } cases[] = {
      {"equal", {1, 2, 3, 4}, {1, 2, 3, 4}, 4, false},
      {"exactly 0.001", {0.001f, 0, 0, 0}, {0, 0, 0, 0}, 1, true},
      {"just below", {0.00099f, 0, 0, 0}, {0, 0, 0, 0}, 1, false},
      {"summed over elements", {0.0005f, 0, 0, 0}, {0, 0.0005f, 0, 0}, 2, true},
      {"signs do not cancel", {0.0006f, -0.0006f, 0, 0}, {0, 0, 0, 0}, 2, true},
      {"only n elements", {0, 0, 0, 5}, {0, 0, 0, 0}, 3, false},
      {"n = 0", {1, 1, 1, 1}, {0, 0, 0, 0}, 0, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.different, QVBeDifferent(c.a, c.b, c.n)) << c.name;
}

}  // namespace
