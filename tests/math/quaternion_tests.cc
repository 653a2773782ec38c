// Quaternion algebra: Hamilton products, conjugate, normalisation thresholds, the null test,
// angle-axis conversions, slerp and prediction.
#include "math/QvQuaternion.h"

#include <gtest/gtest.h>
#include <math.h>

#include <random>

#include "math/MathAssertions.h"
#include "math/MathRandom.h"
#include "math/QvVector.h"

namespace {

using quvo_test::kPi;
using quvo_test::RandomQuaternion;

const iQQuaternionData kIdentity = {1.0f, 0.0f, 0.0f, 0.0f};

// Works in double and narrows to float only at the end. The axis is multiplied in as given, so it
// must have unit length for the result to be a unit quaternion. For 90 degrees h is pi / 4, giving
// w of about 0.7071.
iQQuaternionData AboutAxis(double degrees, float ax, float ay, float az) {
  const double h = 0.5 * degrees * kPi / 180.0;
  const float s = static_cast<float>(sin(h));
  return {static_cast<float>(cos(h)), ax * s, ay * s, az * s};
}

// Rotation angle between two unit quaternions, in degrees.
double AngleBetween(const iQQuaternionData& a, const iQQuaternionData& b) {
  // q and -q describe the same rotation, so the sign of the dot product is dropped and the result
  // lies between 0 and 180 degrees. A dot product of -0.5 counts as 0.5: acos gives 60 degrees,
  // doubled to 120.
  double d = fabs(a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z);
  // Rounding can lift the dot product of two unit quaternions just above 1, where acos would
  // return NaN.
  if (d > 1.0) d = 1.0;
  return 2.0 * acos(d) * 180.0 / kPi;
}

// The pairs i j = k and j i = -k fix the operand order: a product with p and q exchanged fails
// here. The components are 0 or 1 in size, so the products carry no rounding and the tolerance can
// be 0.
TEST(QuaternionProduct, HamiltonUnitTable) {
  const iQQuaternionData i = {0, 1, 0, 0}, j = {0, 0, 1, 0}, k = {0, 0, 0, 1};
  const iQQuaternionData minusOne = {-1, 0, 0, 0};
  const iQQuaternionData minusK = {0, 0, 0, -1};
  struct Case {
    iQQuaternionData p, q, expected;
  } cases[] = {
      {i, j, k},         {j, i, minusK},   {j, k, i},           {k, i, j},
      {i, i, minusOne},  {k, k, minusOne}, {kIdentity, j, j},   {k, kIdentity, k},
  };
  for (const Case& c : cases) {
    iQQuaternionData out;
    QVMultiplyQuaternion(&out, &c.p, &c.q);
    EXPECT_QUATERNION_EQ(c.expected, out, 0.0);
  }
}

// Turning v by p * q must equal turning it by q and then turning that result by p. Code that
// chains rotations relies on this order.
TEST(QuaternionProduct, RotatesByRightFactorFirst) {
  std::mt19937 rng(quvo_test::kSeed);
  for (int n = 0; n < quvo_test::kRandomCases; ++n) {
    const iQQuaternionData p = RandomQuaternion(rng), q = RandomQuaternion(rng);
    float v[3];
    quvo_test::RandomUnitVector(rng, v);
    iQQuaternionData pq;
    QVMultiplyQuaternion(&pq, &p, &q);
    float once[3], first[3], twice[3];
    QVRotateVector(once, v, &pq);
    QVRotateVector(first, v, &q);
    QVRotateVector(twice, first, &p);
    EXPECT_FLOAT3_NEAR(twice, once, 2e-6);
  }
}

TEST(QuaternionProduct, OutputMayAliasEitherFactor) {
  std::mt19937 rng(quvo_test::kSeed + 1);
  for (int n = 0; n < 100; ++n) {
    const iQQuaternionData p = RandomQuaternion(rng), q = RandomQuaternion(rng);
    iQQuaternionData expected;
    QVMultiplyQuaternion(&expected, &p, &q);
    // Each call overwrites one of its own factors, so both work on copies and leave p and q
    // intact. The tolerance of 0 demands the same bits as the call with a separate output; storing
    // a component before all inputs were read would show up here.
    iQQuaternionData left = p, right = q;
    QVMultiplyQuaternion(&left, &left, &q);
    QVMultiplyQuaternion(&right, &p, &right);
    EXPECT_QUATERNION_EQ(expected, left, 0.0);
    EXPECT_QUATERNION_EQ(expected, right, 0.0);
  }
}

TEST(QuaternionInverse, ConjugatesAndUndoesRotation) {
  // Four squares of 0.25 add up to exactly 1. Only for such a unit quaternion is the conjugate
  // also the inverse, which the product with the saved original then confirms.
  iQQuaternionData q = {0.5f, -0.5f, 0.5f, 0.5f};
  const iQQuaternionData original = q;
  QVInverseQuaternion(&q);
  EXPECT_QUATERNION_EQ((iQQuaternionData{0.5f, 0.5f, -0.5f, -0.5f}), q, 0.0);
  iQQuaternionData product;
  QVMultiplyQuaternion(&product, &original, &q);
  EXPECT_QUATERNION_EQ(kIdentity, product, 1e-7);
}

TEST(QuaternionNormalize, LengthAndThreshold) {
  struct Case {
    iQQuaternionData in, expected;
  } cases[] = {
      {{2, 0, 0, 0}, {1, 0, 0, 0}},
      {{0, 3, 0, -4}, {0, 0.6f, 0, -0.8f}},
      {{-1, -1, -1, -1}, {-0.5f, -0.5f, -0.5f, -0.5f}},
      {{0, 0, 0, 0}, kIdentity},
      {{0, 0, 0.99e-8f, 0}, kIdentity},   // below 1e-8: identity
      {{0, 0, 2e-8f, 0}, {0, 0, 1, 0}},   // just above: still normalised
      {{0, 0, 0, -5e-8f}, {0, 0, 0, -1}},
  };
  // The sign survives normalisation: (-1, -1, -1, -1) has length 2 and becomes four times -0.5,
  // not the positive twin. Inputs too short to have a usable direction become the identity instead
  // of being divided by a length near zero.
  for (const Case& c : cases) {
    iQQuaternionData q = c.in;
    QVNormalizeQuaternion(&q);
    EXPECT_QUATERNION_EQ(c.expected, q, 1e-7) << "input " << c.in;
  }
}

// The limit of 1e-5 applies to each component, not to the length: three components of 0.9e-5 have
// a length of about 1.56e-5 and still count as null. A component of exactly 1e-5 in size no longer
// does, whatever its sign.
TEST(QuaternionNullTest, ThresholdOnVectorPartOnly) {
  struct Case {
    iQQuaternionData q;
    bool expected;
  } cases[] = {
      {{0, 0, 0, 0}, true},           {{7, 0, 0, 0}, true},  // w is not looked at
      {{1, 0.9e-5f, -0.9e-5f, 0.9e-5f}, true},
      {{1, 1e-5f, 0, 0}, false},      {{1, 0, -1e-5f, 0}, false},
      {{1, 0, 0, 2e-5f}, false},      {{0, 0.5f, 0.5f, 0.5f}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, QVCheckNULLQuaternion(&c.q)) << c.q;
}

TEST(QuaternionAngleAxis, RoundTripsRandomRotations) {
  std::mt19937 rng(quvo_test::kSeed + 2);
  for (int n = 0; n < quvo_test::kRandomCases; ++n) {
    iQQuaternionData q = RandomQuaternion(rng);
    // The angle is twice the arc cosine of w, so a negative w would give more than pi: -0.5 yields
    // 240 degrees, while the negated quaternion, the same rotation, yields 120. With w at or above
    // 0 the upper bound below holds.
    if (q.w < 0) q = {-q.w, -q.x, -q.y, -q.z};
    // The conversion takes q by a writable pointer and may change its w, so the comparison uses a
    // copy.
    const iQQuaternionData original = q;
    float angle, axis[3];
    QVQuaternionToAngleAxis(&q, &angle, axis);
    EXPECT_GE(angle, 0.0f);
    EXPECT_LE(angle, static_cast<float>(kPi) + 1e-6f);
    EXPECT_NEAR(1.0, QVDistance(axis), 1e-5);
    iQQuaternionData back;
    QVAngleAxisToQuaternion(angle, axis, &back);
    // Near-zero angles lose the axis to rounding; the rotation itself survives.
    EXPECT_ROTATION_EQ(original, back, 2e-3);
  }
}

TEST(QuaternionAngleAxis, ClampsScalarAndWritesItBack) {
  iQQuaternionData q = {1.0000001f, 0.0f, 0.0f, 0.0f};
  // The literal has to round to the float just above 1, about 1.00000012. Had it rounded to 1, the
  // clamp would not be exercised.
  ASSERT_GT(q.w, 1.0f);
  // Start values that no correct result contains, so an output left unwritten is noticed.
  float angle = -1.0f, axis[3] = {9, 9, 9};
  QVQuaternionToAngleAxis(&q, &angle, axis);
  EXPECT_EQ(1.0f, q.w);
  EXPECT_EQ(0.0f, angle);
  const float xAxis[3] = {1, 0, 0};
  // With a zero vector part there is no axis to recover, and x is the agreed answer.
  EXPECT_FLOAT3_NEAR(xAxis, axis, 0.0);

  // The scalar is clamped to -1, and 2 * acos(-1) is a full turn of 2 pi. The angle is not folded
  // back to 0.
  iQQuaternionData negative = {-1.5f, 0.0f, 0.0f, 0.0f};
  QVQuaternionToAngleAxis(&negative, &angle, axis);
  EXPECT_EQ(-1.0f, negative.w);
  EXPECT_NEAR(2.0 * kPi, angle, 1e-5);
}

TEST(QuaternionAngleAxis, AxisIsRenormalised) {
  // A non-unit quaternion: the axis still comes out unit length.
  iQQuaternionData q = {0.0f, 0.2f, 0.4f, 0.4f};
  float angle, axis[3];
  QVQuaternionToAngleAxis(&q, &angle, axis);
  // The vector part (0.2, 0.4, 0.4) has length 0.6, and dividing by it gives thirds. As w is 0,
  // the angle is pi regardless of that length.
  const float expected[3] = {1.0f / 3, 2.0f / 3, 2.0f / 3};
  EXPECT_FLOAT3_NEAR(expected, axis, 1e-6);
  EXPECT_NEAR(kPi, angle, 1e-6);
}

// The axis is not normalised on the way in: length 2 doubles the vector part to about 1.414, and
// the result is no unit quaternion. Callers must pass a unit axis.
TEST(QuaternionAngleAxis, BuildUsesAxisAsGiven) {
  const float axis[3] = {0.0f, 0.0f, 2.0f};
  iQQuaternionData q;
  QVAngleAxisToQuaternion(static_cast<float>(kPi / 2), axis, &q);
  const float s = sinf(static_cast<float>(kPi / 4));
  EXPECT_QUATERNION_EQ((iQQuaternionData{cosf(static_cast<float>(kPi / 4)), 0, 0, 2 * s}), q,
                       1e-7);
}

TEST(QuaternionSlerp, EndpointsMidpointAndExtrapolation) {
  std::mt19937 rng(quvo_test::kSeed + 3);
  for (int n = 0; n < quvo_test::kRandomCases; ++n) {
    const iQQuaternionData a = RandomQuaternion(rng), b = RandomQuaternion(rng);
    const double full = AngleBetween(a, b);
    if (full < 0.1) continue;  // the linear branch has its own test
    iQQuaternionData out;
    // The ends are the quaternions themselves, b on a's side, to the last bit.
    const float side = a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z < 0.0f ? -1.0f : 1.0f;
    QVQuaternionSlerp(&a, &b, 0.0f, &out);
    EXPECT_TRUE(out.w == a.w && out.x == a.x && out.y == a.y && out.z == a.z);
    QVQuaternionSlerp(&a, &b, 1.0f, &out);
    EXPECT_TRUE(out.w == side * b.w && out.x == side * b.x && out.y == side * b.y && out.z == side * b.z);
    QVQuaternionSlerp(&a, &b, 0.5f, &out);
    EXPECT_NEAR(1.0, sqrt(out.w * out.w + out.x * out.x + out.y * out.y + out.z * out.z), 1e-5);
    // The midpoint must be half the turn away from both ends. Checking one side only would also
    // accept a point turned the wrong way from a.
    EXPECT_NEAR(0.5 * full, AngleBetween(a, out), 2e-2);
    EXPECT_NEAR(0.5 * full, AngleBetween(out, b), 2e-2);
  }
}

TEST(QuaternionSlerp, TwoStepsExtrapolateTheTurn) {
  const iQQuaternionData a = AboutAxis(30, 0, 0, 1);
  const iQQuaternionData b = AboutAxis(40, 0, 0, 1);
  iQQuaternionData out;
  // t is not clamped to 1: 30 + 2 * (40 - 30) = 50 degrees.
  QVQuaternionSlerp(&a, &b, 2.0f, &out);
  EXPECT_ROTATION_EQ(AboutAxis(50, 0, 0, 1), out, 1e-6);
}

TEST(QuaternionSlerp, TakesShortestPath) {
  const iQQuaternionData a = AboutAxis(10, 1, 0, 0);
  const iQQuaternionData b = AboutAxis(30, 1, 0, 0);
  const iQQuaternionData minusB = {-b.w, -b.x, -b.y, -b.z};
  iQQuaternionData viaB, viaMinusB;
  QVQuaternionSlerp(&a, &b, 0.5f, &viaB);
  QVQuaternionSlerp(&a, &minusB, 0.5f, &viaMinusB);
  EXPECT_QUATERNION_EQ(viaB, viaMinusB, 1e-6);  // same sign as a, not a 190-degree detour
  EXPECT_ROTATION_EQ(AboutAxis(20, 1, 0, 0), viaB, 1e-6);
}

TEST(QuaternionSlerp, OppositeSignBlendsLinearly) {
  // a . b = -1: b is flipped onto a, d becomes 1 and the linear branch avoids 0 / sin 0.
  const iQQuaternionData a = {0.6f, 0.0f, 0.8f, 0.0f};
  const iQQuaternionData b = {-0.6f, 0.0f, -0.8f, 0.0f};
  // Once b is flipped both ends equal a, and the weights 1 - t and t add up to 1, so any t returns
  // a. At t = 2 that is -a + 2a.
  for (float t : {0.0f, 0.3f, 1.0f, 2.0f}) {
    iQQuaternionData out;
    QVQuaternionSlerp(&a, &b, t, &out);
    EXPECT_QUATERNION_EQ(a, out, 1e-6) << "t = " << t;
  }
}

TEST(QuaternionSlerp, NearlyEqualEndsBlendLinearly) {
  // 0.5 degrees apart: d = 0.99999 is within 1e-4 of 1, so the weights are 1 - t and t.
  const iQQuaternionData a = kIdentity;
  const iQQuaternionData b = AboutAxis(0.5, 0, 1, 0);
  iQQuaternionData out;
  QVQuaternionSlerp(&a, &b, 0.25f, &out);
  const iQQuaternionData expected = {0.75f * a.w + 0.25f * b.w, 0.25f * b.x, 0.25f * b.y,
                                     0.25f * b.z};
  // The tolerance is tight enough to tell the branches apart: the linear blend gives w of about
  // 0.9999976, a point on the arc about 0.9999994. The blend is therefore expected slightly short
  // of unit length.
  EXPECT_QUATERNION_EQ(expected, out, 1e-7);
}

// The ends are 60 degrees apart, so their dot product is cos 30, about 0.866, and this covers
// aliasing outside the linear branch.
TEST(QuaternionSlerp, OutputMayAliasEitherEnd) {
  const iQQuaternionData a = AboutAxis(10, 0, 1, 0), b = AboutAxis(70, 0, 1, 0);
  iQQuaternionData expected;
  QVQuaternionSlerp(&a, &b, 0.4f, &expected);
  iQQuaternionData left = a, right = b;
  QVQuaternionSlerp(&left, &b, 0.4f, &left);
  QVQuaternionSlerp(&a, &right, 0.4f, &right);
  EXPECT_QUATERNION_EQ(expected, left, 0.0);
  EXPECT_QUATERNION_EQ(expected, right, 0.0);
}

TEST(QuaternionPredict, ContinuesTheLastStep) {
  const iQQuaternionData q0 = AboutAxis(0, 0, 0, 1), q1 = AboutAxis(10, 0, 0, 1);
  struct Case {
    float f;
    double degrees;
  } cases[] = {{0.0f, 10}, {1.0f, 20}, {0.5f, 15}, {2.0f, 30}};
  // The step from q0 to q1 is 10 degrees, so the expected angle is 10 + 10 * f. With f = 0 the
  // prediction is q1 itself.
  for (const Case& c : cases) {
    iQQuaternionData out;
    QVPredictNextQuaternion(&q0, &q1, c.f, &out);
    EXPECT_ROTATION_EQ(AboutAxis(c.degrees, 0, 0, 1), out, 1e-6) << "f = " << c.f;
    EXPECT_NEAR(1.0, sqrt(out.w * out.w + out.x * out.x + out.y * out.y + out.z * out.z), 1e-6);
  }
}

TEST(QuaternionPredict, RandomStepIsRepeated) {
  // With f = 1 the prediction is q1 * (q0^-1 * q1): the same relative turn once more.
  std::mt19937 rng(quvo_test::kSeed + 4);
  for (int n = 0; n < quvo_test::kRandomCases; ++n) {
    const iQQuaternionData q0 = RandomQuaternion(rng);
    float axis[3];
    quvo_test::RandomUnitVector(rng, axis);
    iQQuaternionData step;
    QVAngleAxisToQuaternion(quvo_test::Uniform(rng, 0.05f, 1.5f), axis, &step);
    iQQuaternionData q1, expected, out;
    // The step is multiplied on the right, which makes q0^-1 * q1 equal to step. A prediction that
    // applied the turn on the left would generally miss the expected value, since random rotations
    // do not commute.
    QVMultiplyQuaternion(&q1, &q0, &step);
    QVMultiplyQuaternion(&expected, &q1, &step);
    QVPredictNextQuaternion(&q0, &q1, 1.0f, &out);
    EXPECT_ROTATION_EQ(expected, out, 2e-5);
  }
}

}  // namespace
