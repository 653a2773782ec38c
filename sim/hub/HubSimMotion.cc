// The Hub simulator's motion source.
#include "HubSimMotion.h"

#include <utility>

#include "motion/HumanoidMotion.h"
#include "motion/SensorReadings.h"

namespace quvo::hubsim {

namespace {

using quvo::simmotion::Quat;

// Answers a sample request from an installed source if there is one, and otherwise from a built-in
// walk. For the walk, SampleMotion takes the sensor's orientation at the requested time and again
// one short step later, and derives the raw readings from the pair. The source and the walk are
// function-local statics, created on first use and kept between calls.
MotionSource& ReplacedSource() {
  static MotionSource source;
  return source;
}

quvo::simmotion::HumanoidMotion& Walk() {
  static quvo::simmotion::HumanoidMotion walk(quvo::simmotion::Gait::kWalk, 100.0);
  return walk;
}

Quat DeviceAt(int sensorId, double seconds) {
  quvo::simmotion::MotionFrame frame;
  Walk().Sample(seconds, &frame);
  const quvo::simmotion::SensorSample* s = frame.Find(sensorId);
  if (s == nullptr) s = frame.Find(6);  // outside the layout: the pelvis
  return {s->device[0], s->device[1], s->device[2], s->device[3]};
}

}  // namespace

void SetMotionSource(MotionSource source) { ReplacedSource() = std::move(source); }

void SetSensorConditions(const quvo::simmotion::SensorConditions& conditions) { Walk().SetConditions(conditions); }

SensorSample SampleMotion(int sensorId, double seconds) {
  if (ReplacedSource()) return ReplacedSource()(sensorId, seconds);
  const Quat now = DeviceAt(sensorId, seconds);
  const Quat later = DeviceAt(sensorId, seconds + quvo::simmotion::kSensorReadingStepSeconds);
  SensorSample sample;
  sample.sensorId = sensorId;
  // Stored with w first; DataFrame sends the four values in this order.
  sample.quaternion[0] = static_cast<float>(now.w);
  sample.quaternion[1] = static_cast<float>(now.x);
  sample.quaternion[2] = static_cast<float>(now.y);
  sample.quaternion[3] = static_cast<float>(now.z);
  quvo::simmotion::SensorRawReadings(now, later, sample.raw);
  return sample;
}

}  // namespace quvo::hubsim
