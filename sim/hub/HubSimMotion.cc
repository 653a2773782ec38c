// The procedural motion source.
#include "HubSimMotion.h"

#include <math.h>

namespace quvo::hubsim {

SensorSample SampleMotion(int sensorId, double seconds) {
  constexpr double kTwoPi = 6.283185307179586;
  const double phase = 0.37 * sensorId;
  const double yaw = 0.6 * sin(kTwoPi * 0.5 * seconds + phase);
  const double pitch = 0.3 * sin(kTwoPi * 0.7 * seconds + 2.0 * phase);
  const double roll = 0.2 * sin(kTwoPi * 0.9 * seconds + 3.0 * phase);
  // Yaw about z, then pitch about y, then roll about x.
  const double cy = cos(yaw / 2), sy = sin(yaw / 2);
  const double cp = cos(pitch / 2), sp = sin(pitch / 2);
  const double cr = cos(roll / 2), sr = sin(roll / 2);
  SensorSample sample;
  sample.sensorId = sensorId;
  sample.quaternion[0] = static_cast<float>(cr * cp * cy + sr * sp * sy);
  sample.quaternion[1] = static_cast<float>(sr * cp * cy - cr * sp * sy);
  sample.quaternion[2] = static_cast<float>(cr * sp * cy + sr * cp * sy);
  sample.quaternion[3] = static_cast<float>(cr * cp * sy - sr * sp * cy);
  for (int axis = 0; axis < 3; ++axis) {
    const double wave = sin(kTwoPi * 0.5 * seconds + phase + axis);
    sample.raw[axis] = static_cast<int16_t>(2048 * wave);            // accelerometer
    sample.raw[3 + axis] = static_cast<int16_t>(-300 * wave);        // gyroscope
    sample.raw[6 + axis] = static_cast<int16_t>(400 + 100 * axis);   // magnetometer
  }
  return sample;
}

}  // namespace quvo::hubsim
