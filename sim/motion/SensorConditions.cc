/*
 * Turns a true orientation into a disturbed one, with randomness hashed from keys instead of drawn
 * from a generator. Key folds seed, sensor, purpose and time into one number, Uniform and Normal
 * map such keys to values, and Disturb applies the noise first and then the yaw from HeadingError.
 * The settings are the only state, and no method changes them.
 */
#include "motion/SensorConditions.h"

#include <math.h>

namespace quvo::simmotion {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRadiansPerDegree = kPi / 180.0;

// splitmix64: a well-mixed 64-bit value from any key.
uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Uniform in (0, 1) from a key.
double Uniform(uint64_t key) { return (static_cast<double>(Mix(key) >> 11) + 0.5) / 9007199254740992.0; }

// A standard normal value from two keys (Box-Muller).
double Normal(uint64_t a, uint64_t b) {
  // Uniform never returns 0, so the logarithm stays finite. The two keys must differ, or radius
  // and angle would be correlated.
  return sqrt(-2.0 * log(Uniform(a))) * cos(2.0 * kPi * Uniform(b));
}

uint64_t Key(uint64_t seed, int sensorId, uint64_t what, int64_t when) {
  // The time enters after the last Mix here; Uniform mixes once more, which separates neighbouring
  // times.
  return Mix(Mix(Mix(seed) ^ static_cast<uint64_t>(sensorId)) ^ what) ^ static_cast<uint64_t>(when);
}

// Disturb also uses kNoise + 10 to kNoise + 50 in tens, so a new purpose must avoid 13, 23, 33, 43
// and 53.
constexpr uint64_t kDriftRate = 1, kDriftSign = 2, kNoise = 3;

}  // namespace

SensorConditions::SensorConditions(const SensorConditionSettings& settings) : settings_(settings) {}

bool SensorConditions::Disturbs() const {
  return settings_.noiseDegrees > 0.0 || settings_.driftDegreesPerMinute > 0.0 ||
         (settings_.stepSensor > 0 && settings_.stepDegrees != 0.0);
}

double SensorConditions::DriftRate(int sensorId) const {
  if (settings_.driftDegreesPerMinute <= 0.0) return 0.0;
  // The time in the key is fixed at 0, so a sensor keeps one rate for the whole run.
  const double rate = settings_.driftDegreesPerMinute * Uniform(Key(settings_.seed, sensorId, kDriftRate, 0));
  return Uniform(Key(settings_.seed, sensorId, kDriftSign, 0)) < 0.5 ? -rate : rate;
}

double SensorConditions::HeadingError(int sensorId, double seconds) const {
  // At 3 degrees per minute, 120 seconds give 6 degrees; a 20 degree step already reached makes it
  // 26.
  double degrees = DriftRate(sensorId) * seconds / 60.0;
  if (sensorId == settings_.stepSensor && seconds >= settings_.stepAtSeconds) degrees += settings_.stepDegrees;
  return degrees;
}

Quat SensorConditions::Disturb(int sensorId, double seconds, const Quat& truth) const {
  Quat q = truth;
  if (settings_.noiseDegrees > 0.0) {
    // Per-axis sigma such that the rotation vector's length has the asked RMS.
    const double sigma = settings_.noiseDegrees * kRadiansPerDegree / sqrt(3.0);
    const int64_t when = llround(seconds * 1e6);  // microseconds name the sample
    Vec3 v;
    v.x = sigma * Normal(Key(settings_.seed, sensorId, kNoise, when), Key(settings_.seed, sensorId, kNoise + 10, when));
    v.y = sigma * Normal(Key(settings_.seed, sensorId, kNoise + 20, when), Key(settings_.seed, sensorId, kNoise + 30, when));
    v.z = sigma * Normal(Key(settings_.seed, sensorId, kNoise + 40, when), Key(settings_.seed, sensorId, kNoise + 50, when));
    const double angle = sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    if (angle > 0.0) q = Multiply(AxisAngle({v.x / angle, v.y / angle, v.z / angle}, angle), q);
  }
  const double heading = HeadingError(sensorId, seconds);
  // Multiplying on the left turns about the world's vertical; on the right it would turn about the
  // sensor's own z.
  if (heading != 0.0) q = Multiply(RotZ(heading * kRadiansPerDegree), q);
  return Normalize(q);
}

}  // namespace quvo::simmotion
