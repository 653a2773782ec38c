/*
 * Swaps x with y and negates all three axis components, leaving a quaternion's w unchanged.
 */
#include "motion/DeviceAxes.h"

namespace quvo::simmotion {

Quat LibraryToDevice(const Quat& library) { return {library.w, -library.y, -library.x, -library.z}; }

Vec3 LibraryToDevice(const Vec3& library) { return {-library.y, -library.x, -library.z}; }

}  // namespace quvo::simmotion
