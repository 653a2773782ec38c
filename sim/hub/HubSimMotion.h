// A procedural motion source for the Hub simulator: every sensor sways smoothly about
// all three axes, each with its own phase, so that frames differ from sensor to sensor and
// from frame to frame. Orientations are unit quaternions (w first) in device axes; the raw
// readings are plausible sensor units.
#ifndef QUVO_SIM_HUB_HUBSIMMOTION_H
#define QUVO_SIM_HUB_HUBSIMMOTION_H

#include <stdint.h>

namespace quvo::hubsim {

struct SensorSample {
  int sensorId = 0;         // 1-10
  float quaternion[4] = {1, 0, 0, 0};  // w, x, y, z
  int16_t raw[9] = {};      // accelerometer, gyroscope, magnetometer x, y, z
};

// The sample of a sensor at a time (s).
SensorSample SampleMotion(int sensorId, double seconds);

}  // namespace quvo::hubsim

#endif
