// Tolerance assertions for the math tests: float arrays, quaternions component by
// component, and rotations up to the sign of the quaternion (q and -q are one rotation).
#ifndef QUVO_TESTS_MATH_MATHASSERTIONS_H
#define QUVO_TESTS_MATH_MATHASSERTIONS_H

#include <gtest/gtest.h>
#include <math.h>

#include <ostream>

#include "math/QvQuaternion.h"

// Each check returns a gtest AssertionResult, so a failure shows the source text of both
// arguments, their values and the size of the difference. The EXPECT_ macros pass the argument
// texts first and then the values, which fixes the parameter order of the functions they name.
// Array checks end in ArrayNear, which stops at the first element out of tolerance. Quaternion
// checks end in QuaternionNear, which judges the four components together and uses the stream
// operator to print whole quaternions as (w, x, y, z).
inline std::ostream& operator<<(std::ostream& os, const iQQuaternionData& q) {
  return os << "(" << q.w << ", " << q.x << ", " << q.y << ", " << q.z << ")";
}

namespace quvo_test {

// Both pointers deduce T, so the element types must match, and each array must hold at least n
// elements. With n of zero or less nothing is read and the check succeeds.
template <typename T>
::testing::AssertionResult ArrayNear(const char* expectedText, const char* actualText,
                                     const char*, const char*, const T* expected,
                                     const T* actual, int n, double tolerance) {
  for (int i = 0; i < n; ++i) {
    const double diff = fabs(static_cast<double>(expected[i]) - static_cast<double>(actual[i]));
    // Written as a negation so that a NaN difference fails too; diff > tolerance would let it
    // through. The bound is inclusive, so a tolerance of 0.0 accepts equal values.
    if (!(diff <= tolerance)) {
      auto failure = ::testing::AssertionFailure();
      failure << actualText << " differs from " << expectedText << " at element " << i
              << " by " << diff << " (tolerance " << tolerance << ")\n  expected:";
      for (int k = 0; k < n; ++k) failure << " " << expected[k];
      failure << "\n  actual:  ";
      for (int k = 0; k < n; ++k) failure << " " << actual[k];
      return failure;
    }
  }
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult QuaternionNear(const char* expectedText, const char* actualText,
                                                 const char*, const iQQuaternionData& expected,
                                                 const iQQuaternionData& actual,
                                                 double tolerance, bool upToSign) {
  const double e[4] = {expected.w, expected.x, expected.y, expected.z};
  const double a[4] = {actual.w, actual.x, actual.y, actual.z};
  double same = 0.0, flipped = 0.0;
  for (int i = 0; i < 4; ++i) {
    same = fmax(same, fabs(e[i] - a[i]));
    // Distance to -actual, since e - (-a) is e + a.
    flipped = fmax(flipped, fabs(e[i] + a[i]));
  }
  // One sign is chosen for the whole quaternion, not per component: (0.6, 0.8, 0, 0) against (0.6,
  // -0.8, 0, 0) gives same 1.6 and flipped 1.2, so diff is 1.2 and not 0.
  const double diff = upToSign ? fmin(same, flipped) : same;
  if (diff <= tolerance) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << actualText << " = " << actual << " differs from " << expectedText << " = "
         << expected << (upToSign ? " (up to sign)" : "") << " by " << diff << " (tolerance "
         << tolerance << ")";
}

// Binding upToSign leaves the three texts and three values that EXPECT_PRED_FORMAT3 supplies. (1,
// 0, 0, 0) against (-1, 0, 0, 0) differs by 2 here but by 0 in RotationEq.
inline ::testing::AssertionResult QuaternionEq(const char* e, const char* a, const char* t,
                                               const iQQuaternionData& expected,
                                               const iQQuaternionData& actual,
                                               double tolerance) {
  return QuaternionNear(e, a, t, expected, actual, tolerance, false);
}

inline ::testing::AssertionResult RotationEq(const char* e, const char* a, const char* t,
                                             const iQQuaternionData& expected,
                                             const iQQuaternionData& actual, double tolerance) {
  return QuaternionNear(e, a, t, expected, actual, tolerance, true);
}

template <typename T>
::testing::AssertionResult Array3Near(const char* e, const char* a, const char* t,
                                      const T* expected, const T* actual, double tolerance) {
  // The "3" fills the slot for the count's text, which ArrayNear ignores.
  return ArrayNear(e, a, "3", t, expected, actual, 3, tolerance);
}

}  // namespace quvo_test

// n elements of two float (or double) arrays within an absolute tolerance.
#define EXPECT_ARRAY_NEAR(expected, actual, n, tolerance) \
  EXPECT_PRED_FORMAT4(::quvo_test::ArrayNear, expected, actual, n, tolerance)
// An argument with a comma outside parentheses, such as a braced initializer, needs its own
// parentheses to stay one macro argument.
#define EXPECT_FLOAT3_NEAR(expected, actual, tolerance) \
  EXPECT_PRED_FORMAT3(::quvo_test::Array3Near, expected, actual, tolerance)
// The matrix forms fix only the count. Elements are compared in storage order, so both arrays must
// share one layout.
#define EXPECT_M9_NEAR(expected, actual, tolerance) \
  EXPECT_ARRAY_NEAR(expected, actual, 9, tolerance)
#define EXPECT_M12_NEAR(expected, actual, tolerance) \
  EXPECT_ARRAY_NEAR(expected, actual, 12, tolerance)
#define EXPECT_M16_NEAR(expected, actual, tolerance) \
  EXPECT_ARRAY_NEAR(expected, actual, 16, tolerance)
// Every component of two iQQuaternionData values within tolerance.
#define EXPECT_QUATERNION_EQ(expected, actual, tolerance) \
  EXPECT_PRED_FORMAT3(::quvo_test::QuaternionEq, expected, actual, tolerance)
// The same rotation: q or -q within tolerance.
#define EXPECT_ROTATION_EQ(expected, actual, tolerance) \
  EXPECT_PRED_FORMAT3(::quvo_test::RotationEq, expected, actual, tolerance)

#endif
