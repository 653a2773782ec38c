// Angles in degrees between rotated directions: two vectors under two rotations, a body
// axis under two rotations, and a body axis against the world up axis (0, 0, 1).
#ifndef QUVO_MATH_QVANGLE_H
#define QUVO_MATH_QVANGLE_H

#include "math/QvQuaternion.h"
#include "quvo/QvExport.h"

// Degrees between u rotated by qa and v rotated by qb. The vectors are expected to be unit
// length (they are not normalised); exactly perpendicular results give exactly 90.
float QVAngleVectorToVector(const float* u, const iQQuaternionData* qa, const float* v,
                            const iQQuaternionData* qb);

// Exported with C linkage so that engine hosts can bind them by name.
extern "C" {
// Degrees between body axis `axis` (1 = x, 2 = y, 3 = z) of qa and the same axis of qb.
// Quaternions are (w, x, y, z). Any other axis value returns -1.
QV_API float QvGetQuaternionAngle(int axis, const float* qa, const float* qb);

// Degrees between the world up axis (0, 0, 1) and body axis `axis` (1 = x, 2 = y, 3 = z)
// of q. Any other axis value returns -1.
QV_API float QvGetQuaternionAnglWithGravity(int axis, const float* q);
}

#endif
