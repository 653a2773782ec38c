// Raw readings of a sensor unit that follows the procedural humanoid: accelerometer,
// gyroscope and magnetometer, in the units' least significant bits, in device axes.
//
// The readings are plausible rather than exact physics: gravity seen in the unit's axes (no
// linear acceleration), the turn rate from two orientations 10 ms apart, and a fixed
// magnetic field turned into the unit's axes. The device simulators send them with data
// format 2.
#ifndef QUVO_SIM_MOTION_SENSORREADINGS_H
#define QUVO_SIM_MOTION_SENSORREADINGS_H

#include <stdint.h>

#include "motion/MotionMath.h"

namespace quvo::simmotion {

// Seconds between the two orientations the turn rate is taken from.
inline constexpr double kSensorReadingStepSeconds = 0.01;

// Readings of a unit whose device-axes orientation is `now`, and `later` one step after it.
// out: accelerometer x, y, z, gyroscope x, y, z, magnetometer x, y, z.
void SensorRawReadings(const Quat& now, const Quat& later, int16_t out[9]);

}  // namespace quvo::simmotion

#endif
