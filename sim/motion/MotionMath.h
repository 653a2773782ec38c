// The small vector and quaternion algebra of the procedural motion source, in doubles.
//
// Quaternions are (w, x, y, z), scalar first, Hamilton products: Multiply(a, b) rotates by
// b first and then by a. Rotations are active and right-handed (RotZ(+90 degrees) turns +x
// into +y). Angles are radians. Kept apart from the library's own math on purpose: the
// source checks the library, so it must not share its code.
#ifndef QUVO_SIM_MOTION_MOTIONMATH_H
#define QUVO_SIM_MOTION_MOTIONMATH_H

namespace quvo::simmotion {

struct Vec3 {
  double x, y, z;
};

struct Quat {
  double w, x, y, z;
};

Vec3 Add(const Vec3& a, const Vec3& b);
Vec3 Sub(const Vec3& a, const Vec3& b);
Vec3 Scale(const Vec3& v, double s);
double Dot(const Vec3& a, const Vec3& b);
Vec3 Cross(const Vec3& a, const Vec3& b);
double Length(const Vec3& v);
Vec3 Normalize(const Vec3& v);  // (0, 0, 0) for a zero vector

Quat Multiply(const Quat& a, const Quat& b);
Quat Conjugate(const Quat& q);
Quat Normalize(const Quat& q);            // identity for a zero quaternion
Quat AxisAngle(const Vec3& unitAxis, double radians);
Quat RotX(double radians);
Quat RotY(double radians);
Quat RotZ(double radians);
Vec3 Rotate(const Quat& q, const Vec3& v);  // v turned by q
// The rotation that turns the axes x, y, z into ex, ey, ez (an orthonormal right-handed
// frame); the sign is chosen with w >= 0.
Quat FromFrame(const Vec3& ex, const Vec3& ey, const Vec3& ez);
// Rotation angle between two rotations, radians in [0, pi] (q and -q are one rotation).
double AngleBetween(const Quat& a, const Quat& b);

}  // namespace quvo::simmotion

#endif
