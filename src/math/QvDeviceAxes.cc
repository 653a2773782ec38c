/*
 * Both conversions copy their input before writing, because x and y swap places: (1, 2, 3) becomes
 * (-2, -1, -3).
 */
#include "math/QvDeviceAxes.h"

void QVConvertDeviceQuaternion(const iQQuaternionData* device, iQQuaternionData* out) {
  const iQQuaternionData d = *device;
  out->w = d.w;
  out->x = -d.y;
  out->y = -d.x;
  out->z = -d.z;
}

void QVConvertDeviceVector(const float* device, float* out) {
  const float a = device[0];
  const float b = device[1];
  const float c = device[2];
  out[0] = -b;
  out[1] = -a;
  out[2] = -c;
}
