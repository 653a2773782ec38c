// The procedural walk (sim/motion) as a Transponder simulator's frame source, one frame at
// a time: the test releases a frame, the simulator sends exactly that one and falls silent
// again, and the walk keeps the truth of the frame it made. With one frame in flight the
// host's acquisition reports a new frame exactly when that frame arrived, so no test waits
// on the clock to know which frame the library solved.
//
// Frames are secondsPerFrame of walk apart whatever the wall clock says, so a few dozen
// frames cover a whole gait cycle. Raw readings come from the source's own reading model.
#ifndef QUVO_TESTS_INTEGRATION_TRANSPONDERWALK_H
#define QUVO_TESTS_INTEGRATION_TRANSPONDERWALK_H

#include <mutex>
#include <vector>

#include "QvTransponderSim.h"
#include "motion/HumanoidMotion.h"
#include "motion/SensorReadings.h"

namespace quvo::test {

class TransponderWalk {
 public:
  explicit TransponderWalk(double secondsPerFrame = 1.0 / 30.0)
      : motion_(simmotion::Gait::kWalk, 1.0 / secondsPerFrame), step_(secondsPerFrame) {}

  // The frame source to put into the simulator's options. The walk must outlive the
  // simulator, whose thread calls it.
  sim::QvSimFrameSource Source() {
    return [this](const std::vector<int>& ids, double) { return Make(ids); };
  }

  // Lets a silent simulator send one frame; it is silent again once that frame is made.
  void Release(sim::QvTransponderSim& simulator) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      sim_ = &simulator;
      budget_ = 1;
    }
    simulator.SetSilent(false);
  }

  int Made() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return made_;
  }
  // The truth and the samples of the newest frame made.
  simmotion::MotionFrame Last() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
  }
  std::vector<sim::QvSimSample> LastSamples() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastSamples_;
  }

 private:
  std::vector<sim::QvSimSample> Make(const std::vector<int>& ids) {
    std::lock_guard<std::mutex> lock(mutex_);
    const double t = step_ * made_;
    simmotion::MotionFrame now, later;
    motion_.Sample(t, &now);
    motion_.Sample(t + simmotion::kSensorReadingStepSeconds, &later);
    std::vector<sim::QvSimSample> samples;
    for (int id : ids) {
      const simmotion::SensorSample* s = now.Find(id);
      const simmotion::SensorSample* next = later.Find(id);
      if (s == nullptr || next == nullptr) continue;  // not worn in the standard layout
      sim::QvSimSample sample{};
      sample.sensorId = id;
      sample.rotation = sim::QvSimQuaternion{s->device[0], s->device[1], s->device[2], s->device[3]};
      const simmotion::Quat a{s->device[0], s->device[1], s->device[2], s->device[3]};
      const simmotion::Quat b{next->device[0], next->device[1], next->device[2], next->device[3]};
      simmotion::SensorRawReadings(a, b, sample.raw);
      samples.push_back(sample);
    }
    ++made_;
    last_ = now;
    lastSamples_ = samples;
    if (--budget_ <= 0 && sim_ != nullptr) sim_->SetSilent(true);
    return samples;
  }

  const simmotion::HumanoidMotion motion_;
  const double step_;  // seconds of walk per frame
  mutable std::mutex mutex_;
  sim::QvTransponderSim* sim_ = nullptr;
  int budget_ = 0;
  int made_ = 0;
  simmotion::MotionFrame last_;
  std::vector<sim::QvSimSample> lastSamples_;
};

}  // namespace quvo::test

#endif
