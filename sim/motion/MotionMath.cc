/*
 * Implements the vector and quaternion algebra as stateless functions on plain values, so calls
 * may come in any order. RotX, RotY and RotZ go through AxisAngle, and AngleBetween chains
 * Conjugate, Normalize and Multiply. Multiply, Conjugate and Rotate do not rescale their input, so
 * callers must pass unit quaternions wherever a rotation is meant.
 */
#include "motion/MotionMath.h"

#include <math.h>

namespace quvo::simmotion {

Vec3 Add(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 Sub(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 Scale(const Vec3& v, double s) { return {v.x * s, v.y * s, v.z * s}; }
double Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

Vec3 Cross(const Vec3& a, const Vec3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

double Length(const Vec3& v) { return sqrt(Dot(v, v)); }

Vec3 Normalize(const Vec3& v) {
  const double l = Length(v);
  return l > 0.0 ? Scale(v, 1.0 / l) : Vec3{0.0, 0.0, 0.0};
}

Quat Multiply(const Quat& a, const Quat& b) {
  return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
          a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}

Quat Conjugate(const Quat& q) { return {q.w, -q.x, -q.y, -q.z}; }

Quat Normalize(const Quat& q) {
  const double l = sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
  // The negated test also catches a NaN length, which would otherwise spread through the divisions
  // below.
  if (!(l > 0.0)) return {1.0, 0.0, 0.0, 0.0};
  return {q.w / l, q.x / l, q.y / l, q.z / l};
}

Quat AxisAngle(const Vec3& unitAxis, double radians) {
  const double s = sin(0.5 * radians);
  return {cos(0.5 * radians), unitAxis.x * s, unitAxis.y * s, unitAxis.z * s};
}

Quat RotX(double radians) { return AxisAngle({1.0, 0.0, 0.0}, radians); }
Quat RotY(double radians) { return AxisAngle({0.0, 1.0, 0.0}, radians); }
Quat RotZ(double radians) { return AxisAngle({0.0, 0.0, 1.0}, radians); }

Vec3 Rotate(const Quat& q, const Vec3& v) {
  // v + 2w (u x v) + 2 u x (u x v), u the vector part.
  const Vec3 u{q.x, q.y, q.z};
  // Holds for a unit q only. For RotZ(90 degrees) on +x, t is (0, 1.414, 0) and the sum x + y - x
  // leaves +y.
  const Vec3 t = Scale(Cross(u, v), 2.0);
  return Add(Add(v, Scale(t, q.w)), Cross(u, t));
}

Quat FromFrame(const Vec3& ex, const Vec3& ey, const Vec3& ez) {
  // Column matrix R = [ex ey ez]; r[i][j] is row i of column j.
  const double r00 = ex.x, r10 = ex.y, r20 = ex.z;
  const double r01 = ey.x, r11 = ey.y, r21 = ey.z;
  const double r02 = ez.x, r12 = ez.y, r22 = ez.z;
  const double trace = r00 + r11 + r22;
  Quat q;
  // For a rotation the trace is 4w^2 - 1, so a positive one means |w| > 0.5 and a divisor above 2.
  // Otherwise the largest diagonal entry picks the largest vector component: a half turn about z
  // has the diagonal (-1, -1, 1), so s = 4, z = 1 and w = 0.
  if (trace > 0.0) {
    const double s = 2.0 * sqrt(trace + 1.0);
    q = {0.25 * s, (r21 - r12) / s, (r02 - r20) / s, (r10 - r01) / s};
  } else if (r00 > r11 && r00 > r22) {
    const double s = 2.0 * sqrt(1.0 + r00 - r11 - r22);
    q = {(r21 - r12) / s, 0.25 * s, (r01 + r10) / s, (r02 + r20) / s};
  } else if (r11 > r22) {
    const double s = 2.0 * sqrt(1.0 + r11 - r00 - r22);
    q = {(r02 - r20) / s, (r01 + r10) / s, 0.25 * s, (r12 + r21) / s};
  } else {
    const double s = 2.0 * sqrt(1.0 + r22 - r00 - r11);
    q = {(r10 - r01) / s, (r02 + r20) / s, (r12 + r21) / s, 0.25 * s};
  }
  q = Normalize(q);
  if (q.w < 0.0) q = {-q.w, -q.x, -q.y, -q.z};
  return q;
}

double AngleBetween(const Quat& a, const Quat& b) {
  const Quat d = Multiply(Conjugate(Normalize(a)), Normalize(b));
  const double v = sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  // atan2 stays accurate for tiny angles, where acos of w loses digits; fabs makes q and -q agree.
  return 2.0 * atan2(v, fabs(d.w));
}

}  // namespace quvo::simmotion
