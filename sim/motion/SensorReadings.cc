// Raw readings derived from orientations.
#include "motion/SensorReadings.h"

#include <math.h>

namespace quvo::simmotion {

namespace {

constexpr double kLsbPerG = 4096.0;              // accelerometer, +-8 g range
constexpr double kLsbPerRadPerSecond = 938.7;    // gyroscope, 16.4 LSB per degree per second
constexpr double kLsbPerGauss = 1000.0;          // magnetometer
const Vec3 kGravityUp = {0.0, 0.0, 1.0};         // what a resting unit's accelerometer reads, g
const Vec3 kMagneticField = {0.0, 0.22, -0.42};  // gauss: north and down, mid latitudes

int16_t Clamp16(double value) {
  const double rounded = floor(value + 0.5);
  if (rounded > 32767.0) return 32767;
  if (rounded < -32768.0) return -32768;
  return static_cast<int16_t>(rounded);
}

}  // namespace

void SensorRawReadings(const Quat& now, const Quat& later, int16_t out[9]) {
  // World vectors seen in the unit's axes: turned by the inverse of its orientation.
  const Quat inverse = Conjugate(Normalize(now));
  const Vec3 gravity = Rotate(inverse, kGravityUp);
  const Vec3 field = Rotate(inverse, kMagneticField);
  // Body turn rate: the relative rotation over the step, as an angle-axis vector.
  Quat step = Multiply(inverse, Normalize(later));
  if (step.w < 0.0) step = {-step.w, -step.x, -step.y, -step.z};
  const Vec3 axis = {step.x, step.y, step.z};
  const double half = atan2(Length(axis), step.w);
  const Vec3 rate = Scale(Normalize(axis), 2.0 * half / kSensorReadingStepSeconds);
  const Vec3 values[3] = {Scale(gravity, kLsbPerG), Scale(rate, kLsbPerRadPerSecond), Scale(field, kLsbPerGauss)};
  for (int k = 0; k < 3; ++k) {
    out[3 * k] = Clamp16(values[k].x);
    out[3 * k + 1] = Clamp16(values[k].y);
    out[3 * k + 2] = Clamp16(values[k].z);
  }
}

}  // namespace quvo::simmotion
