// LU decomposition with implicit (scaled) partial pivoting and back-substitution: the
// pivot choice, the parity, the zero-pivot substitute and solutions of small systems.
#include "math/QvLU.h"

#include <gtest/gtest.h>
#include <math.h>

#include "math/MathAssertions.h"

namespace {

TEST(LUDecomposition, SolvesSystemsThatNeedPivoting) {
  struct Case {
    int n;
    float a[16];
    float x[4];  // the solution
  } cases[] = {
      {2, {0, 1, 1, 0}, {3, -2}},                                  // zero leading element
      {3, {0, 2, 1, 1, -1, 0, 3, 0, 4}, {1, 2, -1}},
      {4, {2, 1, 0, 3, 0, 0, 1, 1, 1, 0, 0, 2, 5, 1, 1, 0}, {1, -1, 2, 0.5f}},
  };
  for (const Case& c : cases) {
    float b[4] = {};
    for (int i = 0; i < c.n; ++i) {
      for (int k = 0; k < c.n; ++k) b[i] += c.a[i * c.n + k] * c.x[k];
    }
    float lu[16];
    for (int i = 0; i < c.n * c.n; ++i) lu[i] = c.a[i];
    int index[4];
    float parity = 0;
    QVLUdcmp(lu, index, &parity, c.n);
    EXPECT_TRUE(parity == 1.0f || parity == -1.0f);
    QVLUbksb(lu, index, b, c.n);
    EXPECT_ARRAY_NEAR(c.x, b, c.n, 1e-5) << "n = " << c.n;
  }
}

TEST(LUDecomposition, PivotUsesRowScaleAndTiesGoToLaterRow) {
  struct Case {
    const char* name;
    float a[4];
    int pivotRow;
    float parity;
  } cases[] = {
      // |2| > |1|, but relative to its row maximum (100) row 0 is the weaker candidate.
      {"scaled", {2, 100, 1, 0}, 1, -1.0f},
      {"tie", {1, 0, 1, 1}, 1, -1.0f},
      {"clear winner stays", {4, 1, 1, 3}, 0, 1.0f},
  };
  for (const Case& c : cases) {
    float lu[4] = {c.a[0], c.a[1], c.a[2], c.a[3]};
    int index[2] = {-1, -1};
    float parity = 0;
    QVLUdcmp(lu, index, &parity, 2);
    EXPECT_EQ(c.pivotRow, index[0]) << c.name;
    EXPECT_EQ(1, index[1]) << c.name;
    EXPECT_EQ(c.parity, parity) << c.name;
  }
}

TEST(LUDecomposition, DeterminantFromDiagonalAndParity) {
  const float a[9] = {0, 2, 1, 1, -1, 0, 3, 0, 4};  // determinant -5
  float lu[9];
  for (int i = 0; i < 9; ++i) lu[i] = a[i];
  int index[3];
  float parity;
  QVLUdcmp(lu, index, &parity, 3);
  EXPECT_NEAR(-5.0, parity * lu[0] * lu[4] * lu[8], 1e-5);
}

TEST(LUDecomposition, ExactZeroPivotBecomesSmallValue) {
  float lu[4] = {1, 1, 1, 1};
  int index[2];
  float parity;
  QVLUdcmp(lu, index, &parity, 2);
  EXPECT_EQ(1e-7f, lu[3]);
}

TEST(LUDecomposition, AllZeroMatrixKeepsRowOrder) {
  // No row offers a pivot: the diagonal row stays, nothing is read out of bounds.
  float lu[9] = {};
  int index[3] = {-1, -1, -1};
  float parity = 0;
  QVLUdcmp(lu, index, &parity, 3);
  for (int j = 0; j < 3; ++j) EXPECT_EQ(j, index[j]);
  EXPECT_EQ(1.0f, parity);
  float b[3] = {1, 2, 3};
  QVLUbksb(lu, index, b, 3);
  for (float v : b) EXPECT_TRUE(isfinite(v));
}

}  // namespace
