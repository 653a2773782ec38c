// The procedural motion source.
#include "QvSimMotion.h"

#include <math.h>

namespace quvo::sim {

namespace {

void SensorAxis(int sensorId, float axis[3]) {
  axis[0] = sinf(static_cast<float>(sensorId) * 1.7f);
  axis[1] = cosf(static_cast<float>(sensorId) * 0.9f);
  axis[2] = 0.6f;
  const float length = sqrtf(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
  for (int i = 0; i < 3; ++i) axis[i] /= length;
}

}  // namespace

QvSimQuaternion QvSimMotionSource::Orientation(int sensorId, double seconds) const {
  float axis[3];
  SensorAxis(sensorId, axis);
  const float angle = speed_ * (1.0f + static_cast<float>(sensorId) / 10.0f) * static_cast<float>(seconds);
  const float s = sinf(angle * 0.5f);
  return QvSimQuaternion{cosf(angle * 0.5f), axis[0] * s, axis[1] * s, axis[2] * s};
}

void QvSimMotionSource::RawReadings(int sensorId, double seconds, int16_t out[9]) const {
  const QvSimQuaternion q = Orientation(sensorId, seconds);
  // Gravity (0, 0, 1 g) seen in sensor axes: the third row of the rotation matrix.
  const float gx = 2.0f * (q.x * q.z - q.w * q.y);
  const float gy = 2.0f * (q.y * q.z + q.w * q.x);
  const float gz = 1.0f - 2.0f * (q.x * q.x + q.y * q.y);
  const float kLsbPerG = 4096.0f;
  out[0] = static_cast<int16_t>(lroundf(gx * kLsbPerG));
  out[1] = static_cast<int16_t>(lroundf(gy * kLsbPerG));
  out[2] = static_cast<int16_t>(lroundf(gz * kLsbPerG));
  float axis[3];
  SensorAxis(sensorId, axis);
  const float rate = speed_ * (1.0f + static_cast<float>(sensorId) / 10.0f);
  const float kLsbPerRadPerSecond = 938.7f;  // 16.4 LSB per degree per second
  for (int i = 0; i < 3; ++i) out[3 + i] = static_cast<int16_t>(lroundf(axis[i] * rate * kLsbPerRadPerSecond));
  out[6] = static_cast<int16_t>(lroundf(300.0f * gx));
  out[7] = static_cast<int16_t>(lroundf(300.0f * gy + 150.0f));
  out[8] = static_cast<int16_t>(lroundf(-400.0f * gz));
}

std::vector<QvSimSample> QvSimMotionSource::Frame(const std::vector<int>& sensorIds, double seconds) const {
  std::vector<QvSimSample> samples;
  samples.reserve(sensorIds.size());
  for (int id : sensorIds) {
    QvSimSample sample{};
    sample.sensorId = id;
    sample.rotation = Orientation(id, seconds);
    RawReadings(id, seconds, sample.raw);
    samples.push_back(sample);
  }
  return samples;
}

}  // namespace quvo::sim
