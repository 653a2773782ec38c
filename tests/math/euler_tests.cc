// Euler angles: the elementary rotations and product orders of the three builders, the
// single-precision degree conversion, and extract -> rebuild round trips in the general
// branch and in the exact and rounded +-90-degree branches of every order.
#include "math/QvEuler.h"

#include <gtest/gtest.h>
#include <math.h>

#include <random>
#include <string>

#include "math/MathAssertions.h"
#include "math/MathRandom.h"
#include "math/QvMatrix.h"

namespace {

using quvo_test::Uniform;

using Builder = void (*)(float, float, float, float*);
using Extractor = void (*)(const float*, float*, float*, float*);

struct Order {
  const char* name;
  Builder build;
  Extractor extract;
  int pivotElement;
  int middleAxis;  // 0 = x, 1 = y: the angle the pivot decides
};

const Order kOrders[] = {
    {"XYZ", QVEulerAnglesXYZToM9, QVM9ToEulerAnglesXYZ, 2, 1},
    {"ZXY", QVEulerAnglesZXYToM9, QVM9ToEulerAnglesZXY, 7, 0},
    {"YXZ", QVEulerAnglesYXZToM9, QVM9ToEulerAnglesYXZ, 5, 0},
};

TEST(EulerBuild, ElementaryRotationsInRowVectorForm) {
  const float c = cosf(3.14159f * 30.0f / 180.0f), s = sinf(3.14159f * 30.0f / 180.0f);
  const float mx[9] = {1, 0, 0, 0, c, s, 0, -s, c};
  const float my[9] = {c, 0, -s, 0, 1, 0, s, 0, c};
  const float mz[9] = {c, s, 0, -s, c, 0, 0, 0, 1};
  for (const Order& o : kOrders) {
    float m[9];
    o.build(30, 0, 0, m);
    EXPECT_M9_NEAR(mx, m, 1e-7) << o.name;
    o.build(0, 30, 0, m);
    EXPECT_M9_NEAR(my, m, 1e-7) << o.name;
    o.build(0, 0, 30, m);
    EXPECT_M9_NEAR(mz, m, 1e-7) << o.name;
  }
}

TEST(EulerBuild, ProductOrderOfEachBuilder) {
  std::mt19937 rng(quvo_test::kSeed);
  for (int n = 0; n < 1000; ++n) {
    const float x = Uniform(rng, -180, 180), y = Uniform(rng, -180, 180),
                z = Uniform(rng, -180, 180);
    for (const Order& o : kOrders) {
      float mx[9], my[9], mz[9], t[9], expected[9], m[9];
      o.build(x, 0, 0, mx);
      o.build(0, y, 0, my);
      o.build(0, 0, z, mz);
      if (o.build == QVEulerAnglesXYZToM9) {
        QVMultiplyM9M9(t, mx, my);
        QVMultiplyM9M9(expected, t, mz);
      } else if (o.build == QVEulerAnglesZXYToM9) {
        QVMultiplyM9M9(t, mz, mx);
        QVMultiplyM9M9(expected, t, my);
      } else {
        QVMultiplyM9M9(t, my, mx);
        QVMultiplyM9M9(expected, t, mz);
      }
      o.build(x, y, z, m);
      EXPECT_M9_NEAR(expected, m, 1e-6) << o.name;
    }
  }
}

TEST(EulerBuild, DegreesUseFiveDigitPiInSinglePrecision) {
  // 3.14159 * 90 / 180 stops 1.3e-6 short of a quarter turn, so cos stays clearly
  // positive; an accurate pi would give -4.4e-8 in float.
  float m[9];
  QVEulerAnglesXYZToM9(0, 90, 0, m);
  EXPECT_GT(m[0], 1.2e-6f);
  EXPECT_LT(m[0], 1.4e-6f);
  EXPECT_EQ(-1.0f, m[2]);
}

TEST(EulerExtract, GeneralBranchRoundTrips) {
  std::mt19937 rng(quvo_test::kSeed + 1);
  for (int n = 0; n < quvo_test::kRandomCases; ++n) {
    float angles[3] = {Uniform(rng, -179, 179), Uniform(rng, -179, 179), Uniform(rng, -179, 179)};
    for (const Order& o : kOrders) {
      float a[3] = {angles[0], angles[1], angles[2]};
      a[o.middleAxis] = Uniform(rng, -85, 85);
      float m[9];
      o.build(a[0], a[1], a[2], m);
      float e[3];
      o.extract(m, &e[0], &e[1], &e[2]);
      // Away from +-90 degrees the angles themselves come back.
      EXPECT_FLOAT3_NEAR(a, e, 2e-2) << o.name;
      float rebuilt[9];
      o.build(e[0], e[1], e[2], rebuilt);
      // The builder's 3.14159 and the extractor's 3.14159265359 differ by 8e-7 relative.
      EXPECT_M9_NEAR(m, rebuilt, 1e-5) << o.name;
    }
  }
}

TEST(EulerExtract, NinetyDegreeXYZWorkedCase) {
  float m[9];
  QVEulerAnglesXYZToM9(30, 90, 10, m);
  ASSERT_EQ(-1.0f, m[2]);
  float x, y, z;
  QVM9ToEulerAnglesXYZ(m, &x, &y, &z);
  EXPECT_EQ(90.0f, y);
  EXPECT_EQ(0.0f, z);
  EXPECT_NEAR(20.0f, x, 1e-3);
  float rebuilt[9];
  QVEulerAnglesXYZToM9(x, y, z, rebuilt);
  EXPECT_M9_NEAR(m, rebuilt, 1e-5);

  QVEulerAnglesXYZToM9(30, -90, 10, m);
  ASSERT_EQ(1.0f, m[2]);
  QVM9ToEulerAnglesXYZ(m, &x, &y, &z);
  EXPECT_EQ(-90.0f, y);
  EXPECT_EQ(0.0f, z);
  EXPECT_NEAR(40.0f, x, 1e-3);  // atan2(-m[1][0], -m[2][0]) = x + z
  QVEulerAnglesXYZToM9(x, y, z, rebuilt);
  EXPECT_M9_NEAR(m, rebuilt, 1e-5);
}

// Builds the matrix with the middle angle at +-90, optionally pushes the pivot just past
// +-1 (as rounding can), and checks the degenerate branch: middle +-90, the zeroed outer
// angle, the folded outer angle, and a rebuild of the same rotation.
TEST(EulerExtract, DegenerateBranchesOfEveryOrder) {
  struct Case {
    const char* order;
    float middle;      // degrees for the middle angle
    float outer[2];    // the other two angles in (x, y, z) order, skipping the middle one
    int zeroed;        // which of x, y, z the branch sets to 0
    int folded;        // which one carries the combined turn
    float combined;    // its expected value
  } cases[] = {
      {"XYZ", 90, {30, 10}, 2, 0, 20},    // y = +90 (pivot -1): x - z
      {"XYZ", -90, {30, 10}, 2, 0, 40},   // y = -90 (pivot +1): x + z
      {"ZXY", 90, {25, 70}, 1, 2, 45},    // x = +90 (pivot -1): z - y
      {"ZXY", -90, {25, 70}, 1, 2, 95},   // x = -90 (pivot +1): z + y
      {"YXZ", 90, {25, 70}, 2, 1, 95},    // x = +90 (pivot +1): y + z
      {"YXZ", -90, {25, 70}, 2, 1, -45},  // x = -90 (pivot -1): y - z
  };
  for (const Case& c : cases) {
    const Order* o = nullptr;
    for (const Order& candidate : kOrders) {
      if (std::string(candidate.name) == c.order) o = &candidate;
    }
    ASSERT_NE(nullptr, o);
    float a[3];
    for (int i = 0, k = 0; i < 3; ++i) a[i] = (i == o->middleAxis) ? c.middle : c.outer[k++];
    float m[9];
    o->build(a[0], a[1], a[2], m);
    ASSERT_EQ(1.0f, fabsf(m[o->pivotElement])) << c.order << " " << c.middle;

    for (bool beyond : {false, true}) {
      float mm[9];
      for (int i = 0; i < 9; ++i) mm[i] = m[i];
      if (beyond) mm[o->pivotElement] = nextafterf(mm[o->pivotElement], 2 * mm[o->pivotElement]);
      float e[3];
      o->extract(mm, &e[0], &e[1], &e[2]);
      const char* what = beyond ? "pivot beyond 1" : "pivot exactly 1";
      EXPECT_EQ(c.middle, e[o->middleAxis]) << c.order << " " << c.middle << " " << what;
      EXPECT_EQ(0.0f, e[c.zeroed]) << c.order << " " << c.middle << " " << what;
      EXPECT_NEAR(c.combined, e[c.folded], 1e-3) << c.order << " " << c.middle << " " << what;
      float rebuilt[9];
      o->build(e[0], e[1], e[2], rebuilt);
      EXPECT_M9_NEAR(m, rebuilt, 1e-5) << c.order << " " << c.middle << " " << what;
    }
  }
}

TEST(EulerExtract, PivotJustInsideOneStaysFinite) {
  for (const Order& o : kOrders) {
    for (float sign : {1.0f, -1.0f}) {
      float m[9];
      QVSetM9Unit(m);
      m[o.pivotElement] = sign * nextafterf(1.0f, 0.0f);
      float e[3];
      o.extract(m, &e[0], &e[1], &e[2]);
      for (float v : e) EXPECT_TRUE(isfinite(v)) << o.name;
      EXPECT_NEAR(90.0f, fabsf(e[o.middleAxis]), 0.05f) << o.name;
    }
  }
}

TEST(EulerExtract, NullOutputsAreSkipped) {
  for (const Order& o : kOrders) {
    float m[9];
    o.build(10, 20, 30, m);
    float all[3];
    o.extract(m, &all[0], &all[1], &all[2]);
    for (int skip = 0; skip < 3; ++skip) {
      float e[3] = {-999, -999, -999};
      o.extract(m, skip == 0 ? nullptr : &e[0], skip == 1 ? nullptr : &e[1],
                skip == 2 ? nullptr : &e[2]);
      for (int i = 0; i < 3; ++i) EXPECT_EQ(i == skip ? -999.0f : all[i], e[i]) << o.name;
    }
    o.extract(m, nullptr, nullptr, nullptr);
  }
}

}  // namespace
