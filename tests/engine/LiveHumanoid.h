// A started library, the standard humanoid and a live scripted connection that carries the
// procedural motion source's frames in device axes; smoothing off, so that every sample is
// taken as it comes.
#ifndef QUVO_TESTS_ENGINE_LIVEHUMANOID_H
#define QUVO_TESTS_ENGINE_LIVEHUMANOID_H

#include <math.h>

#include <initializer_list>

#include "engine/iQuvoManager.h"
#include "math/QvQuaternion.h"
#include "math/QvQuaternionMatrix.h"
#include "motion/DeviceAxes.h"
#include "motion/HumanoidMotion.h"
#include "motion/SensorConditions.h"
#include "support/QvScriptedConnection.h"
#include "support/StandardHumanoid.h"

namespace quvo::test {

constexpr double kLiveRate = 60.0;  // Hz

class LiveHumanoid {
 public:
  explicit LiveHumanoid(HumanoidBase base, std::initializer_list<int> leaveOut = {})
      : joints(BuildStandardHumanoid(*m, base, leaveOut)) {
    delete m->dataConnection;
    connection = new QvScriptedConnection(QvScriptedConnection::Mode::kLive);
    m->dataConnection = connection;
    m->AssignChannelID(1);
    connection->SetStep(kQVStepCapturing);
    m->SetSmoothDeviceData(0, 0.0f, 0.0f);
  }

  // One frame of the source in device axes; 1 when it was acquired.
  int Acquire(const simmotion::MotionFrame& frame) {
    iQSensorMotionData* records = connection->PushFrame(static_cast<float>(1.0 / kLiveRate));
    for (const simmotion::SensorSample& s : frame.sensors) {
      const iQQuaternionData q = {s.device[0], s.device[1], s.device[2], s.device[3]};
      QvScriptedConnection::SetSensor(records, s.sensorId, q);
    }
    return m->AcquireDeviceData(0);
  }

  MocapInstance m;
  HumanoidJoints joints;
  QvScriptedConnection* connection = nullptr;
};

// The wearer standing in the natural pose (every sensor joint at its bind rotation, facing as
// at the set-up) as a suit with these sensor conditions reports it at that time.
inline simmotion::MotionFrame NaturalPoseFrame(const simmotion::SensorConditions& conditions, double seconds) {
  simmotion::MotionFrame frame;
  frame.seconds = seconds;
  for (int k = 0; k < simmotion::kNumStandardSensors; ++k) {
    simmotion::SensorSample& s = frame.sensors[k];
    s.sensorId = simmotion::kStandardSensors[k];
    const simmotion::Quat d = simmotion::LibraryToDevice(conditions.Disturb(s.sensorId, seconds, {1.0, 0.0, 0.0, 0.0}));
    s.device[0] = float(d.w), s.device[1] = float(d.x), s.device[2] = float(d.y), s.device[3] = float(d.z);
  }
  return frame;
}

// The rotation part of an M12 or M9, normalised.
inline iQQuaternionData RotationOf(const float* m) {
  iQQuaternionData q;
  QVM9ToQuaternion(m, &q);
  QVNormalizeQuaternion(&q);
  return q;
}

inline iQQuaternionData FromSample(const float* q) {
  iQQuaternionData r = {q[0], q[1], q[2], q[3]};
  QVNormalizeQuaternion(&r);
  return r;
}

// Radians between two rotations: twice the angle of the relative rotation conj(a) b, taken
// with atan2 (acos of a dot product near 1 would lose the small angles to rounding).
inline double AngleBetween(const iQQuaternionData& a, const iQQuaternionData& b) {
  const double aw = a.w, ax = -a.x, ay = -a.y, az = -a.z;
  const double w = aw * b.w - ax * b.x - ay * b.y - az * b.z;
  const double x = aw * b.x + ax * b.w + ay * b.z - az * b.y;
  const double y = aw * b.y - ax * b.z + ay * b.w + az * b.x;
  const double z = aw * b.z + ax * b.y - ay * b.x + az * b.w;
  return 2.0 * atan2(sqrt(x * x + y * y + z * z), fabs(w));
}

}  // namespace quvo::test

#endif
