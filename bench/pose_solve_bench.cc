// The per-frame pose solve on the standard humanoid with 15 sensors (the standard layout
// without the position sensor), driven by the procedural walk: time per frame with no flags,
// with position and heading extraction, foot constraints and multiple contacts on, and the
// steady-state frame loop (capture-file acquisition and the solve with those flags).
// Baseline in the same run: one full forward-kinematics pass (every joint dirty), of which a
// solve makes several.
#include <benchmark/benchmark.h>
#include <string.h>

#include <vector>

#include "../tests/support/QvScriptedConnection.h"
#include "../tests/support/StandardHumanoid.h"
#include "motion/HumanoidMotion.h"

namespace {

using quvo::simmotion::Gait;
using quvo::simmotion::HumanoidMotion;
using quvo::simmotion::kPositionSensor;
using quvo::simmotion::MotionFrame;
using quvo::simmotion::SensorSample;
using quvo::test::BuildStandardHumanoid;
using quvo::test::HumanoidBase;
using quvo::test::MocapInstance;
using quvo::test::QvScriptedConnection;

constexpr double kRate = 60.0;  // Hz
constexpr int kFrames = 120;    // two walk cycles

std::vector<MotionFrame> WalkFrames() {
  const HumanoidMotion motion(Gait::kWalk, kRate);
  std::vector<MotionFrame> frames(kFrames);
  for (int i = 0; i < kFrames; ++i) motion.Frame(i, &frames[i]);
  return frames;
}

// What an acquisition leaves for the solve: each sensor's current rotation, marked updated.
void ExposeFrame(iQuvoManager& m, const MotionFrame& frame) {
  for (const SensorSample& s : frame.sensors) {
    iQControllerData& c = m.controllers[s.sensorId - 1];
    if (c.jointIndex < 0 || c.rotation == nullptr) continue;
    memcpy(c.rotation, s.library, 4 * sizeof(float));
    c.hasData = 1;
    c.updated = 1;
  }
}

void BM_GenerateMotion(benchmark::State& state) {
  const unsigned flags = static_cast<unsigned>(state.range(0));
  MocapInstance m;
  BuildStandardHumanoid(*m, HumanoidBase::kReferenceJoint, {kPositionSensor});
  const std::vector<MotionFrame> frames = WalkFrames();
  int i = 0;
  for (auto _ : state) {
    ExposeFrame(*m, frames[i]);
    i = i + 1 == kFrames ? 0 : i + 1;
    benchmark::DoNotOptimize(m->GenerateMotionFromMocapData(flags, flags, flags, flags, 0));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GenerateMotion)->Arg(0)->Arg(1)->ArgName("allFlags");

void BM_FrameLoop(benchmark::State& state) {
  MocapInstance m;
  BuildStandardHumanoid(*m, HumanoidBase::kReferenceJoint, {kPositionSensor});
  auto* connection = new QvScriptedConnection(QvScriptedConnection::Mode::kFile);
  delete m->dataConnection;
  m->dataConnection = connection;
  m->AssignChannelID(-1);
  m->fileFrameCursor = 0;
  for (const MotionFrame& frame : WalkFrames()) {
    iQSensorMotionData* records = connection->PushFrame(static_cast<float>(1.0 / kRate));
    for (const SensorSample& s : frame.sensors) {
      if (s.sensorId == kPositionSensor) continue;
      QvScriptedConnection::SetSensor(records, s.sensorId, {s.device[0], s.device[1], s.device[2], s.device[3]});
    }
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(m->AcquireDeviceData(1));
    benchmark::DoNotOptimize(m->GenerateMotionFromMocapData(1, 1, 1, 1, 0));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FrameLoop);

void BM_ForwardKinematicsBaseline(benchmark::State& state) {
  MocapInstance m;
  BuildStandardHumanoid(*m, HumanoidBase::kReferenceJoint, {kPositionSensor});
  for (auto _ : state) {
    m->MakeTransformDirty(m->baseJoint);
    m->CalculateAllGlobalMatrix();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ForwardKinematicsBaseline);

}  // namespace
