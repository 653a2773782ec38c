// Adaptive quaternion smoothing: the weight curve (half share below about 1.5 degrees, full
// share from about 3 degrees), the smoothing share, the minimum weight, and the matrix route.
#include "math/QvQuaternionSmoothing.h"

#include <gtest/gtest.h>
#include <math.h>

#include <random>

#include "math/MathAssertions.h"
#include "math/MathRandom.h"

namespace {

using quvo_test::kPi;

iQQuaternionData AboutY(double degrees) {
  const double h = 0.5 * degrees * kPi / 180.0;
  return {static_cast<float>(cos(h)), 0.0f, static_cast<float>(sin(h)), 0.0f};
}

// Degrees turned about y by a quaternion of the form AboutY.
double DegreesAboutY(const iQQuaternionData& q) {
  return 2.0 * atan2(static_cast<double>(q.y), static_cast<double>(q.w)) * 180.0 / kPi;
}

// The weight the curve gives for a change of the given size, computed from its definition.
double ExpectedWeight(double degrees, double smoothing, double minimumWeight) {
  double g = (exp(degrees / 180.0) - 1.0) * 60.0;
  g = fmin(g, 1.0);
  g = fmax(g, 0.5);
  return fmax(g * (1.0 - smoothing), minimumWeight);
}

TEST(SmoothQuaternion, WeightFollowsTheChangeSize) {
  struct Case {
    double change;  // degrees between previous and current
    float smoothing, minimumWeight;
  } cases[] = {
      {0.5, 0.0f, 0.0f},  {1.0, 0.0f, 0.0f},  {2.0, 0.0f, 0.0f},   {2.5, 0.0f, 0.0f},
      {5.0, 0.0f, 0.0f},  {40.0, 0.0f, 0.0f}, {5.0, 0.5f, 0.0f},   {1.0, 0.5f, 0.0f},
      {2.0, 0.8f, 0.0f},  {5.0, 0.9f, 0.3f},  {5.0, 1.0f, 0.25f},  {1.0, 0.2f, 0.45f},
  };
  const iQQuaternionData previous = AboutY(10.0);
  for (const Case& c : cases) {
    const iQQuaternionData current = AboutY(10.0 + c.change);
    iQQuaternionData out;
    QVSmoothQuaternion(&out, &previous, &current, c.smoothing, c.minimumWeight);
    const double w = ExpectedWeight(c.change, c.smoothing, c.minimumWeight);
    EXPECT_NEAR(10.0 + w * c.change, DegreesAboutY(out), 2e-3)
        << "change " << c.change << " smoothing " << c.smoothing << " minimum "
        << c.minimumWeight;
  }
}

TEST(SmoothQuaternion, HalfShareBelowAndFullShareAboveTheKnee) {
  const iQQuaternionData previous = AboutY(0.0);
  iQQuaternionData out;
  const iQQuaternionData small = AboutY(1.0);
  QVSmoothQuaternion(&out, &previous, &small, 0.0f, 0.0f);
  EXPECT_NEAR(0.5, DegreesAboutY(out), 1e-3);
  const iQQuaternionData large = AboutY(3.5);
  QVSmoothQuaternion(&out, &previous, &large, 0.0f, 0.0f);
  EXPECT_NEAR(3.5, DegreesAboutY(out), 1e-3);
}

// Changes on both sides of where the weight is taken without the curve (about 1.36 and 3.24
// degrees) and on the ramp between them follow the curve.
TEST(SmoothQuaternion, WeightFollowsTheCurveAcrossTheRamp) {
  const iQQuaternionData previous = AboutY(20.0);
  for (double change = 0.05; change <= 4.0; change += 0.05) {
    const iQQuaternionData current = AboutY(20.0 + change);
    iQQuaternionData out;
    QVSmoothQuaternion(&out, &previous, &current, 0.0f, 0.0f);
    EXPECT_NEAR(20.0 + ExpectedWeight(change, 0.0, 0.0) * change, DegreesAboutY(out), 2e-3) << "change " << change;
  }
}

TEST(SmoothQuaternion, EdgeCases) {
  std::mt19937 rng(quvo_test::kSeed);
  for (int n = 0; n < 500; ++n) {
    const iQQuaternionData previous = quvo_test::RandomQuaternion(rng);
    const iQQuaternionData current = quvo_test::RandomQuaternion(rng);
    iQQuaternionData out;
    // No change: current comes back, normalised.
    QVSmoothQuaternion(&out, &current, &current, 0.7f, 0.0f);
    EXPECT_ROTATION_EQ(current, out, 1e-6);
    // Full smoothing without a minimum weight holds the previous value.
    QVSmoothQuaternion(&out, &previous, &current, 1.0f, 0.0f);
    EXPECT_ROTATION_EQ(previous, out, 1e-6);
    // A minimum weight of 1 jumps to current.
    QVSmoothQuaternion(&out, &previous, &current, 1.0f, 1.0f);
    EXPECT_ROTATION_EQ(current, out, 1e-5);
  }
}

TEST(SmoothQuaternion, OutputMayAliasInputs) {
  const iQQuaternionData previous = AboutY(0.0), current = AboutY(20.0);
  iQQuaternionData expected;
  QVSmoothQuaternion(&expected, &previous, &current, 0.5f, 0.0f);
  iQQuaternionData p = previous, c = current;
  QVSmoothQuaternion(&p, &p, &current, 0.5f, 0.0f);
  QVSmoothQuaternion(&c, &previous, &c, 0.5f, 0.0f);
  EXPECT_QUATERNION_EQ(expected, p, 0.0);
  EXPECT_QUATERNION_EQ(expected, c, 0.0);
}

TEST(SmoothQuaternionMatrix, SameWeightAsQuaternionRoute) {
  std::mt19937 rng(quvo_test::kSeed + 1);
  for (int n = 0; n < quvo_test::kRandomCases; ++n) {
    const iQQuaternionData previous = quvo_test::RandomQuaternion(rng);
    // Mostly small changes, where the weight curve is not flat.
    float axis[3];
    quvo_test::RandomUnitVector(rng, axis);
    const float angle = quvo_test::Uniform(rng, 0.0f, 0.1f);
    iQQuaternionData step, current;
    QVAngleAxisToQuaternion(angle, axis, &step);
    QVMultiplyQuaternion(&current, &previous, &step);
    const float smoothing = quvo_test::Uniform(rng, 0.0f, 1.0f);
    iQQuaternionData viaQuaternion, viaMatrix;
    QVSmoothQuaternion(&viaQuaternion, &previous, &current, smoothing, 0.1f);
    QVSmoothQuaternionMatrix(&viaMatrix, &previous, &current, smoothing, 0.1f);
    // The matrix route skips the final normalisation (the linear blend of close ends
    // comes out up to 1e-4 short); the direction must agree.
    const double length = sqrt(viaMatrix.w * viaMatrix.w + viaMatrix.x * viaMatrix.x +
                               viaMatrix.y * viaMatrix.y + viaMatrix.z * viaMatrix.z);
    EXPECT_NEAR(1.0, length, 1e-4);
    const iQQuaternionData direction = {
        static_cast<float>(viaMatrix.w / length), static_cast<float>(viaMatrix.x / length),
        static_cast<float>(viaMatrix.y / length), static_cast<float>(viaMatrix.z / length)};
    EXPECT_ROTATION_EQ(viaQuaternion, direction, 2e-5);
  }
}

TEST(SmoothQuaternionMatrix, ResultIsNotNormalised) {
  // (2, 0, 0, 0) is the identity matrix, so the relative turn is zero (weight 0.5); the
  // slerp of two equal ends returns them as they are, length 2.
  const iQQuaternionData doubled = {2.0f, 0.0f, 0.0f, 0.0f};
  iQQuaternionData out;
  QVSmoothQuaternionMatrix(&out, &doubled, &doubled, 0.0f, 0.0f);
  EXPECT_QUATERNION_EQ(doubled, out, 1e-6);
  QVSmoothQuaternion(&out, &doubled, &doubled, 0.0f, 0.0f);
  EXPECT_QUATERNION_EQ((iQQuaternionData{1.0f, 0.0f, 0.0f, 0.0f}), out, 1e-6);
}

}  // namespace
