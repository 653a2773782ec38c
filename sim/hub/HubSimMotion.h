// The Hub simulator's motion source: the procedural humanoid's walk of sim/motion as the
// units on hub ports 0 and 1 (sensors 1-10 of the standard layout) report it, in device
// axes, with raw readings derived from the orientations. A process may replace it with a
// source of its own (a capture file replayed as a live device).
#ifndef QUVO_SIM_HUB_HUBSIMMOTION_H
#define QUVO_SIM_HUB_HUBSIMMOTION_H

#include <stdint.h>

#include <functional>

#include "motion/SensorConditions.h"

namespace quvo::hubsim {

struct SensorSample {
  int sensorId = 0;         // 1-10
  float quaternion[4] = {1, 0, 0, 0};  // w, x, y, z
  int16_t raw[9] = {};      // accelerometer, gyroscope, magnetometer x, y, z
};

// The sample of a sensor at a time (s).
SensorSample SampleMotion(int sensorId, double seconds);

// Replaces the walk for every port of the process (an empty function restores it). Set it
// before the simulator starts: the simulator's thread calls it without a lock.
using MotionSource = std::function<SensorSample(int sensorId, double seconds)>;
void SetMotionSource(MotionSource source);

// Noise, heading drift and a heading step on the walk's orientations; set it, like the
// source, before the simulator starts.
void SetSensorConditions(const quvo::simmotion::SensorConditions& conditions);

}  // namespace quvo::hubsim

#endif
