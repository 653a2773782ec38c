// The procedural walk (sim/motion) as the Hub simulator's motion source, keeping the truth
// of the sample it handed out last for each sensor (1-10). The simulator's frame clock runs
// at 100 frames per second (a port that streams on request only); the walk is played kPace
// times faster, so a few dozen frames on request cover a whole gait cycle.
//
// Install it before the simulator starts and uninstall it after it stopped: the source is
// process-wide.
#ifndef QUVO_TESTS_INTEGRATION_HUBWALK_H
#define QUVO_TESTS_INTEGRATION_HUBWALK_H

#include <mutex>

#include "HubSimMotion.h"
#include "motion/HumanoidMotion.h"
#include "motion/SensorReadings.h"

namespace quvo::test {

class HubWalk {
 public:
  static constexpr double kPace = 3.0;  // seconds of walk per second of the frame clock

  HubWalk() : motion_(simmotion::Gait::kWalk, 100.0 * kPace) {}

  void Install() {
    hubsim::SetMotionSource([this](int sensorId, double seconds) { return Sample(sensorId, seconds); });
  }
  static void Uninstall() { hubsim::SetMotionSource(hubsim::MotionSource()); }

  // Library-axes truth of the sensor's newest sample (the identity before any).
  simmotion::Quat Truth(int sensorId) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sensorId >= 1 && sensorId <= 10 ? truth_[sensorId] : simmotion::Quat{1.0, 0.0, 0.0, 0.0};
  }

 private:
  hubsim::SensorSample Sample(int sensorId, double seconds) {
    simmotion::MotionFrame now, later;
    motion_.Sample(seconds * kPace, &now);
    motion_.Sample(seconds * kPace + simmotion::kSensorReadingStepSeconds, &later);
    hubsim::SensorSample out;
    out.sensorId = sensorId;
    const simmotion::SensorSample* s = now.Find(sensorId);
    const simmotion::SensorSample* next = later.Find(sensorId);
    if (s == nullptr || next == nullptr) return out;  // the Hub carries 1-10, all worn
    for (int k = 0; k < 4; ++k) out.quaternion[k] = s->device[k];
    const simmotion::Quat a{s->device[0], s->device[1], s->device[2], s->device[3]};
    const simmotion::Quat b{next->device[0], next->device[1], next->device[2], next->device[3]};
    simmotion::SensorRawReadings(a, b, out.raw);
    std::lock_guard<std::mutex> lock(mutex_);
    truth_[sensorId] = simmotion::Quat{s->library[0], s->library[1], s->library[2], s->library[3]};
    return out;
  }

  const simmotion::HumanoidMotion motion_;
  mutable std::mutex mutex_;
  simmotion::Quat truth_[11] = {};  // by sensor id; entry 0 unused
};

}  // namespace quvo::test

#endif
