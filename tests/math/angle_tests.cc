// Angles in degrees between rotated directions, body axes of two rotations, and a body axis
// against the world up axis.
#include "math/QvAngle.h"

#include <gtest/gtest.h>
#include <math.h>

#include "math/MathAssertions.h"

namespace {

const iQQuaternionData kIdentity = {1, 0, 0, 0};
const float kR = 0.70710678f;

TEST(AngleVectorToVector, PerpendicularIsExactlyNinety) {
  const float x[3] = {1, 0, 0}, y[3] = {0, 1, 0};
  EXPECT_EQ(90.0f, QVAngleVectorToVector(x, &kIdentity, y, &kIdentity));
  // A half turn about z maps x to exactly (-1, 0, 0): still perpendicular to y.
  const iQQuaternionData halfTurnZ = {0, 0, 0, 1};
  EXPECT_EQ(90.0f, QVAngleVectorToVector(x, &halfTurnZ, y, &kIdentity));
}

TEST(AngleVectorToVector, RotatedDirections) {
  const float x[3] = {1, 0, 0}, y[3] = {0, 1, 0};
  const iQQuaternionData aboutZ90 = {kR, 0, 0, kR};
  struct Case {
    const float* u;
    iQQuaternionData qa;
    const float* v;
    iQQuaternionData qb;
    float degrees;
  } cases[] = {
      {x, aboutZ90, y, kIdentity, 0.0f},     // x turned onto y
      {x, kIdentity, x, kIdentity, 0.0f},
      {y, aboutZ90, x, kIdentity, 180.0f},   // y turned onto -x
      {x, {0.9659258f, 0, 0, 0.258819f}, x, kIdentity, 30.0f},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(c.degrees, QVAngleVectorToVector(c.u, &c.qa, c.v, &c.qb), 2e-2);
  }
}

TEST(AngleVectorToVector, SixDigitPiShowsInOppositeDirections) {
  // acos(-1) * 180 / 3.141592 in single precision is 180.00004, not 180.
  const float x[3] = {1, 0, 0}, minusX[3] = {-1, 0, 0};
  const float angle = QVAngleVectorToVector(x, &kIdentity, minusX, &kIdentity);
  EXPECT_GT(angle, 180.0f);
  EXPECT_NEAR(180.00004f, angle, 1e-5f);
}

TEST(AngleVectorToVector, OverlongVectorsAreClamped) {
  const float u[3] = {1.001f, 0, 0};
  EXPECT_EQ(0.0f, QVAngleVectorToVector(u, &kIdentity, u, &kIdentity));
  const float minusU[3] = {-1.001f, 0, 0};
  EXPECT_FALSE(isnan(QVAngleVectorToVector(u, &kIdentity, minusU, &kIdentity)));
}

TEST(QuaternionAngle, BodyAxesOfTwoRotations) {
  const float identity[4] = {1, 0, 0, 0};
  const float aboutZ[4] = {kR, 0, 0, kR};
  const float aboutX[4] = {kR, kR, 0, 0};
  struct Case {
    int axis;
    const float* qb;
    float degrees;
  } cases[] = {
      {1, aboutZ, 90}, {2, aboutZ, 90}, {3, aboutZ, 0},
      {1, aboutX, 0},  {2, aboutX, 90}, {3, aboutX, 90},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(c.degrees, QvGetQuaternionAngle(c.axis, identity, c.qb), 3e-2) << c.axis;
    EXPECT_NEAR(c.degrees, QvGetQuaternionAngle(c.axis, c.qb, identity), 3e-2) << c.axis;
  }
}

TEST(QuaternionAngle, GravityAgainstWorldUp) {
  const float identity[4] = {1, 0, 0, 0};
  const float aboutX[4] = {kR, kR, 0, 0};      // body y turned onto world z
  const float halfTurnX[4] = {0, 1, 0, 0};     // body z turned onto -z
  struct Case {
    int axis;
    const float* q;
    float degrees;
  } cases[] = {
      {3, identity, 0}, {1, identity, 90}, {2, identity, 90},
      {2, aboutX, 0},   {3, aboutX, 90},   {3, halfTurnX, 180},
  };
  // acos in single precision resolves about 0.02 degrees next to 0.
  for (const Case& c : cases) {
    EXPECT_NEAR(c.degrees, QvGetQuaternionAnglWithGravity(c.axis, c.q), 3e-2) << c.axis;
  }
  // Exactly perpendicular: exactly 90.
  EXPECT_EQ(90.0f, QvGetQuaternionAnglWithGravity(1, identity));
}

TEST(QuaternionAngle, UnknownAxisReturnsMinusOne) {
  const float identity[4] = {1, 0, 0, 0};
  for (int axis : {0, 4, -1, 100}) {
    EXPECT_EQ(-1.0f, QvGetQuaternionAngle(axis, identity, identity)) << axis;
    EXPECT_EQ(-1.0f, QvGetQuaternionAnglWithGravity(axis, identity)) << axis;
  }
}

}  // namespace
