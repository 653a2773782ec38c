/*
 * Builds rotation matrices from angles in degrees and recovers the angles again. A builder
 * multiplies three elementary matrices in its order; the matching extractor reads the middle angle
 * from the element that holds only its sine, then the outer angles from element pairs scaled by
 * its cosine. Where that cosine vanishes the outer angles cannot be told apart, so special
 * branches handle both poles.
 */
#include "math/QvEuler.h"

#include <math.h>

#include "math/QvMatrix.h"

namespace {

// Degrees to radians in single precision with a five-digit pi; callers compare rebuilt
// rotations bit for bit, so the constant and the precision are part of the result.
inline float ToRadians(float degrees) { return 3.14159f * degrees / 180.0f; }

// Uses a longer pi than ToRadians, so a round trip is not exact: 90 becomes 1.570795 radians,
// which converts back to about 89.99992.
inline float ToDegrees(double radians) {
  return static_cast<float>(180.0 * radians / 3.14159265359);
}

constexpr double kHalfTurnRadians = 0.5 * 3.14159265359;  // the +-90 degree branches

void SetMx(float degrees, float* m) {
  const float a = ToRadians(degrees);
  const float c = cosf(a), s = sinf(a);
  QVSetM9Unit(m);
  m[4] = c;
  m[5] = s;
  m[7] = -s;
  m[8] = c;
}

void SetMy(float degrees, float* m) {
  const float a = ToRadians(degrees);
  const float c = cosf(a), s = sinf(a);
  QVSetM9Unit(m);
  m[0] = c;
  m[2] = -s;
  m[6] = s;
  m[8] = c;
}

void SetMz(float degrees, float* m) {
  const float a = ToRadians(degrees);
  const float c = cosf(a), s = sinf(a);
  QVSetM9Unit(m);
  m[0] = c;
  m[1] = s;
  m[3] = -s;
  m[4] = c;
}

void MultiplyThree(const float* a, const float* b, const float* c, float* out) {
  float ab[9];
  QVMultiplyM9M9(ab, a, b);
  QVMultiplyM9M9(out, ab, c);
}

// The pivot element clamped into [-1, 1]; rounding can push it slightly outside.
inline float Pivot(float p) {
  if (p > 1.0f) return 1.0f;
  if (p < -1.0f) return -1.0f;
  return p;
}

inline void Store(float* out, float value) {
  if (out) *out = value;
}

}  // namespace

void QVEulerAnglesXYZToM9(float x, float y, float z, float* m9) {
  float mx[9], my[9], mz[9];
  SetMx(x, mx);
  SetMy(y, my);
  SetMz(z, mz);
  MultiplyThree(mx, my, mz, m9);
}

void QVEulerAnglesZXYToM9(float x, float y, float z, float* m9) {
  float mx[9], my[9], mz[9];
  SetMx(x, mx);
  SetMy(y, my);
  SetMz(z, mz);
  MultiplyThree(mz, mx, my, m9);
}

void QVEulerAnglesYXZToM9(float x, float y, float z, float* m9) {
  float mx[9], my[9], mz[9];
  SetMx(x, mx);
  SetMy(y, my);
  SetMz(z, mz);
  MultiplyThree(my, mx, mz, m9);
}

// m[r][c] is element 3r + c throughout.

void QVM9ToEulerAnglesXYZ(const float* m, float* x, float* y, float* z) {
  const float p = Pivot(m[2]);
  // m[2] is -sin y. At y = -90 the matrix depends only on x + z, and at y = 90 only on x - z; x
  // receives that value.
  if (p == 1.0f) {
    Store(y, ToDegrees(-kHalfTurnRadians));
    Store(x, ToDegrees(atan2f(-m[3], -m[6])));
    Store(z, 0.0f);
  } else if (p == -1.0f) {
    Store(y, ToDegrees(kHalfTurnRadians));
    Store(x, ToDegrees(atan2f(m[3], m[6])));
    Store(z, 0.0f);
  } else {
    const float middle = asinf(-p);
    // asinf gives -90 to 90 degrees, so c is positive here and the divisions keep the quadrant for
    // atan2f. A y of 120 therefore comes back as 60, with both outer angles shifted by half a
    // turn.
    const float c = cosf(middle);
    Store(y, ToDegrees(middle));
    Store(z, ToDegrees(atan2f(m[1] / c, m[0] / c)));
    Store(x, ToDegrees(atan2f(m[5] / c, m[8] / c)));
  }
}

void QVM9ToEulerAnglesZXY(const float* m, float* x, float* y, float* z) {
  // m[7] is -sin x; the poles leave only z + y (x = -90) or z - y (x = 90), stored in z.
  const float p = Pivot(m[7]);
  if (p == 1.0f) {
    Store(x, ToDegrees(-kHalfTurnRadians));
    Store(y, 0.0f);
    Store(z, ToDegrees(atan2f(-m[2], -m[5])));
  } else if (p == -1.0f) {
    Store(x, ToDegrees(kHalfTurnRadians));
    Store(y, 0.0f);
    Store(z, ToDegrees(atan2f(m[2], m[5])));
  } else {
    const float middle = asinf(-p);
    const float c = cosf(middle);
    Store(x, ToDegrees(middle));
    Store(y, ToDegrees(atan2f(m[6] / c, m[8] / c)));
    Store(z, ToDegrees(atan2f(m[1] / c, m[4] / c)));
  }
}

void QVM9ToEulerAnglesYXZ(const float* m, float* x, float* y, float* z) {
  // m[5] is +sin x, so the poles have the opposite sign to the other two orders: 1 means x = 90
  // and y receives y + z, while -1 means x = -90 and y receives y - z.
  const float p = Pivot(m[5]);
  if (p == 1.0f) {
    Store(x, ToDegrees(kHalfTurnRadians));
    Store(y, ToDegrees(atan2f(m[6], m[0])));
    Store(z, 0.0f);
  } else if (p == -1.0f) {
    Store(x, ToDegrees(-kHalfTurnRadians));
    Store(y, ToDegrees(atan2f(m[6], m[0])));
    Store(z, 0.0f);
  } else {
    const float middle = asinf(p);
    const float c = cosf(middle);
    Store(x, ToDegrees(middle));
    Store(y, ToDegrees(-atan2f(m[2] / c, m[8] / c)));
    Store(z, ToDegrees(-atan2f(m[3] / c, m[4] / c)));
  }
}
