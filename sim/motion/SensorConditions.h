// What real inertial units add to the orientations they report: white noise, a heading that
// drifts (the magnetic field indoors is no reference for yaw), and a sudden heading step of
// one unit (a magnetic disturbance it settles into). Everything follows from a seed: the same
// settings give the same disturbed samples at the same times, whatever order they are asked
// in, so runs repeat exactly and tests can hold the ground truth beside them.
//
// Drift and the step turn a sample about the world's vertical (z, library axes); the noise
// is a small rotation about a random axis whose angle has the given RMS.
#ifndef QUVO_SIM_MOTION_SENSORCONDITIONS_H
#define QUVO_SIM_MOTION_SENSORCONDITIONS_H

#include <stdint.h>

#include "motion/MotionMath.h"

namespace quvo::simmotion {

struct SensorConditionSettings {
  double noiseDegrees = 0.0;           // RMS angle of the white orientation noise per sample
  double driftDegreesPerMinute = 0.0;  // largest heading drift; each sensor drifts at its own
                                       // rate up to it, with a random sign
  int stepSensor = 0;                  // sensor whose heading steps (0: none)
  double stepDegrees = 0.0;
  double stepAtSeconds = 0.0;
  uint64_t seed = 1;
};

class SensorConditions {
 public:
  SensorConditions() = default;
  explicit SensorConditions(const SensorConditionSettings& settings);

  bool Disturbs() const;
  const SensorConditionSettings& Settings() const { return settings_; }
  // The sensor's heading drift, degrees per minute (signed).
  double DriftRate(int sensorId) const;
  // The heading error of the sensor at that time: drift and step, degrees.
  double HeadingError(int sensorId, double seconds) const;
  // A sample (library axes) of the sensor at that time as a disturbed unit reports it.
  Quat Disturb(int sensorId, double seconds, const Quat& truth) const;

 private:
  SensorConditionSettings settings_;
};

}  // namespace quvo::simmotion

#endif
