// Conversions from a sensor unit's axes to the library's frame (right-handed, z up).
//
// The unit's axes (a, b, c) map to the library's (-b, -a, -c): a proper rotation (half a turn
// about (1, -1, 0) / sqrt 2), so a quaternion's vector part maps like any vector and its
// scalar stays. Raw readings are not converted: they keep the unit's axes.
//
// Inline: every sample the acquisition takes passes through them, and a call costs more
// than the four moves.
#ifndef QUVO_MATH_QVDEVICEAXES_H
#define QUVO_MATH_QVDEVICEAXES_H

#include "math/QvQuaternion.h"

// Device (w, a, b, c) -> library (w, -b, -a, -c); out may be device.
inline void QVConvertDeviceQuaternion(const iQQuaternionData* device, iQQuaternionData* out) {
  const iQQuaternionData d = *device;
  out->w = d.w;
  out->x = -d.y;
  out->y = -d.x;
  out->z = -d.z;
}

// Device (a, b, c) -> library (-b, -a, -c); out may be device.
inline void QVConvertDeviceVector(const float* device, float* out) {
  const float a = device[0];
  const float b = device[1];
  const float c = device[2];
  out[0] = -b;
  out[1] = -a;
  out[2] = -c;
}

#endif
