// The Transponder simulator's motion source: the procedural humanoid of sim/motion (walk or
// idle) as the units of the standard sensor layout report it, in device axes, with raw
// readings derived from the orientations.
//
// A sensor id outside the standard layout reports the pelvis's orientation, so that every
// sensor a simulator is told to carry has a plausible, moving stream.
#ifndef QUVO_SIM_QVSIMMOTION_H
#define QUVO_SIM_QVSIMMOTION_H

#include <vector>

#include "QvSimWire.h"
#include "motion/HumanoidMotion.h"

namespace quvo::sim {

class QvSimMotionSource {
 public:
  // pace: seconds of motion per second of the clock (1: real time).
  explicit QvSimMotionSource(quvo::simmotion::Gait gait = quvo::simmotion::Gait::kWalk, double pace = 1.0,
                             double headingDegrees = 25.0);

  // Orientation (device axes) of a sensor at t seconds of the clock.
  QvSimQuaternion Orientation(int sensorId, double seconds) const;
  // One sample per sensor id, raw readings included.
  std::vector<QvSimSample> Frame(const std::vector<int>& sensorIds, double seconds) const;
  // Noise, heading drift and a heading step on every orientation from now on.
  void SetConditions(const quvo::simmotion::SensorConditions& conditions) { motion_.SetConditions(conditions); }

 private:
  quvo::simmotion::HumanoidMotion motion_;
  double pace_;
};

}  // namespace quvo::sim

#endif
