// The per-frame pose solve on the standard humanoid with 15 sensors (the standard layout
// without the position sensor), driven by the procedural walk: time per frame with no flags,
// with position and heading extraction, foot constraints and multiple contacts on, and the
// steady-state frame loop (capture-file acquisition and the solve with those flags).
// Baseline in the same run: one full forward-kinematics pass (every joint dirty), of which a
// solve makes several; BM_SolveInForwardKinematicsPasses times both side by side, walk cycle
// by walk cycle, and reports the solve with every flag in passes.
#include <benchmark/benchmark.h>
#include <string.h>

#include <chrono>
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

// Each iteration: a walk cycle of solves with every flag, then as many full FK passes on a
// second character of the same skeleton, each block timed on its own. Counters: ns per
// solve, ns per pass, and their ratio.
void BM_SolveInForwardKinematicsPasses(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  MocapInstance solved;
  BuildStandardHumanoid(*solved, HumanoidBase::kReferenceJoint, {kPositionSensor});
  MocapInstance passed;
  BuildStandardHumanoid(*passed, HumanoidBase::kReferenceJoint, {kPositionSensor});
  const std::vector<MotionFrame> frames = WalkFrames();
  double solveSeconds = 0.0;
  double passSeconds = 0.0;
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    for (const MotionFrame& frame : frames) {
      ExposeFrame(*solved, frame);
      benchmark::DoNotOptimize(solved->GenerateMotionFromMocapData(1, 1, 1, 1, 0));
    }
    const Clock::time_point t1 = Clock::now();
    for (int k = 0; k < kFrames; ++k) {
      passed->MakeTransformDirty(passed->baseJoint);
      passed->CalculateAllGlobalMatrix();
      benchmark::ClobberMemory();
    }
    const Clock::time_point t2 = Clock::now();
    solveSeconds += std::chrono::duration<double>(t1 - t0).count();
    passSeconds += std::chrono::duration<double>(t2 - t1).count();
  }
  const double frameCount = static_cast<double>(state.iterations()) * kFrames;
  state.counters["solve_ns"] = 1e9 * solveSeconds / frameCount;
  state.counters["pass_ns"] = 1e9 * passSeconds / frameCount;
  state.counters["passes"] = passSeconds > 0.0 ? solveSeconds / passSeconds : 0.0;
  state.SetItemsProcessed(static_cast<int64_t>(frameCount));
}
BENCHMARK(BM_SolveInForwardKinematicsPasses);

}  // namespace
