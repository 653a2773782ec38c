// From the library's axes (right-handed, z up) back to a sensor unit's own axes.
//
// The library takes a unit's quaternion (w, a, b, c) as (w, -b, -a, -c) and a unit's vector
// (a, b, c) as (-b, -a, -c). That map is its own inverse, so a unit reports the library
// quaternion (w, x, y, z) as (w, -y, -x, -z) and the library vector (x, y, z) as (-y, -x, -z).
#ifndef QUVO_SIM_MOTION_DEVICEAXES_H
#define QUVO_SIM_MOTION_DEVICEAXES_H

#include "motion/MotionMath.h"

namespace quvo::simmotion {

Quat LibraryToDevice(const Quat& library);
Vec3 LibraryToDevice(const Vec3& library);

}  // namespace quvo::simmotion

#endif
