// The Transponder simulator's motion source.
#include "QvSimMotion.h"

#include "motion/SensorReadings.h"

namespace quvo::sim {

namespace {

using quvo::simmotion::MotionFrame;
using quvo::simmotion::Quat;
using quvo::simmotion::SensorSample;

// Turns a clock time into sensor orientations by sampling a procedural motion at that time
// multiplied by the pace. Frame samples twice, now and one reading step later, and derives the raw
// readings from the pair, while Orientation needs only the first sample. Both give an id that the
// frame lacks the pelvis's sample.
constexpr double kNominalRateHz = 60.0;  // only names frames; the source is sampled by time
constexpr int kPelvisSensor = 6;

const SensorSample& SampleOf(const MotionFrame& frame, int sensorId) {
  const SensorSample* s = frame.Find(sensorId);
  // The fallback relies on the frame holding sensor 6.
  return s != nullptr ? *s : *frame.Find(kPelvisSensor);
}

Quat DeviceQuat(const SensorSample& s) { return {s.device[0], s.device[1], s.device[2], s.device[3]}; }

}  // namespace

QvSimMotionSource::QvSimMotionSource(quvo::simmotion::Gait gait, double pace, double headingDegrees)
    : motion_(gait, kNominalRateHz, headingDegrees), pace_(pace) {}

QvSimQuaternion QvSimMotionSource::Orientation(int sensorId, double seconds) const {
  MotionFrame frame;
  motion_.Sample(seconds * pace_, &frame);
  const SensorSample& s = SampleOf(frame, sensorId);
  return QvSimQuaternion{s.device[0], s.device[1], s.device[2], s.device[3]};
}

std::vector<QvSimSample> QvSimMotionSource::Frame(const std::vector<int>& sensorIds, double seconds) const {
  MotionFrame now, later;
  motion_.Sample(seconds * pace_, &now);
  // The step is added before scaling, so at pace 2 the two samples lie two steps of motion apart.
  motion_.Sample((seconds + quvo::simmotion::kSensorReadingStepSeconds) * pace_, &later);
  std::vector<QvSimSample> samples;
  samples.reserve(sensorIds.size());
  for (int id : sensorIds) {
    const SensorSample& s = SampleOf(now, id);
    QvSimSample sample{};
    // The id asked for is kept even when the pelvis's sample stands in for it.
    sample.sensorId = id;
    sample.rotation = QvSimQuaternion{s.device[0], s.device[1], s.device[2], s.device[3]};
    quvo::simmotion::SensorRawReadings(DeviceQuat(s), DeviceQuat(SampleOf(later, id)), sample.raw);
    samples.push_back(sample);
  }
  return samples;
}

}  // namespace quvo::sim
