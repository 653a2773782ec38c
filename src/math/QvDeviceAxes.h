// Conversions from a sensor unit's axes to the library's frame (right-handed, z up).
//
// The unit's axes (a, b, c) map to the library's (-b, -a, -c): a proper rotation (half a turn
// about (1, -1, 0) / sqrt 2), so a quaternion's vector part maps like any vector and its
// scalar stays. Raw readings are not converted: they keep the unit's axes.
#ifndef QUVO_MATH_QVDEVICEAXES_H
#define QUVO_MATH_QVDEVICEAXES_H

#include "math/QvQuaternion.h"

// Device (w, a, b, c) -> library (w, -b, -a, -c); out may be device.
void QVConvertDeviceQuaternion(const iQQuaternionData* device, iQQuaternionData* out);

// Device (a, b, c) -> library (-b, -a, -c); out may be device.
void QVConvertDeviceVector(const float* device, float* out);

#endif
