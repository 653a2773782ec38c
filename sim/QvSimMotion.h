// A procedural motion source for the simulators: every sensor turns slowly about an axis of
// its own, so that each sensor's stream is distinct and smooth. Orientations are unit
// quaternions in device axes; raw readings are plausible sensor units derived from them.
#ifndef QUVO_SIM_QVSIMMOTION_H
#define QUVO_SIM_QVSIMMOTION_H

#include <vector>

#include "QvSimWire.h"

namespace quvo::sim {

class QvSimMotionSource {
 public:
  explicit QvSimMotionSource(float radiansPerSecond = 0.5f) : speed_(radiansPerSecond) {}

  // Orientation of sensor id at t seconds: a rotation by speed * (1 + id / 10) * t about
  // the sensor's own axis.
  QvSimQuaternion Orientation(int sensorId, double seconds) const;
  // Accelerometer (gravity in sensor axes), gyroscope (turn rate) and magnetometer readings.
  void RawReadings(int sensorId, double seconds, int16_t out[9]) const;
  // One sample per sensor id.
  std::vector<QvSimSample> Frame(const std::vector<int>& sensorIds, double seconds) const;

 private:
  float speed_;  // rad/s of sensor 0; sensor id adds a tenth each
};

}  // namespace quvo::sim

#endif
