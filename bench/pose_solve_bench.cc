// The per-frame pose solve on the standard humanoid with 15 sensors (the standard layout
// without the position sensor), driven by the procedural walk: time per frame with no flags,
// with position and heading extraction, foot constraints and multiple contacts on, and the
// steady-state frame loop (capture-file acquisition and the solve with those flags).
// Baseline in the same run: one full forward-kinematics pass (every joint dirty), of which a
// solve makes several; BM_SolveInForwardKinematicsPasses times both side by side, walk cycle
// by walk cycle, and reports the solve with every flag in passes.
// BM_CharactersFromColdCaches: n characters in one host thread, each tick acquiring and
// solving every one of them, as a host with many live characters does (the network left
// out), with or without a 32 MB sweep before each tick that pushes their data out of the
// caches as other work on a busy machine does between two 120 Hz ticks. Counter: the host
// thread's CPU time per character frame (the sweep not counted).
#include <benchmark/benchmark.h>
#include <string.h>
#include <time.h>

#include <chrono>
#include <memory>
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

// The walk as a capture file the instance plays from its first frame.
void PlayWalkFile(iQuvoManager& m, const std::vector<MotionFrame>& frames) {
  auto* connection = new QvScriptedConnection(QvScriptedConnection::Mode::kFile);
  delete m.dataConnection;
  m.dataConnection = connection;
  m.AssignChannelID(-1);
  m.fileFrameCursor = 0;
  for (const MotionFrame& frame : frames) {
    iQSensorMotionData* records = connection->PushFrame(static_cast<float>(1.0 / kRate));
    for (const SensorSample& s : frame.sensors) {
      if (s.sensorId == kPositionSensor) continue;
      QvScriptedConnection::SetSensor(records, s.sensorId, {s.device[0], s.device[1], s.device[2], s.device[3]});
    }
  }
}

void BM_FrameLoop(benchmark::State& state) {
  MocapInstance m;
  BuildStandardHumanoid(*m, HumanoidBase::kReferenceJoint, {kPositionSensor});
  PlayWalkFile(*m, WalkFrames());
  for (auto _ : state) {
    benchmark::DoNotOptimize(m->AcquireDeviceData(1));
    benchmark::DoNotOptimize(m->GenerateMotionFromMocapData(1, 1, 1, 1, 0));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FrameLoop);

double ThreadCpuSeconds() {
  struct timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

void BM_CharactersFromColdCaches(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const bool sweep = state.range(1) != 0;
  const std::vector<MotionFrame> frames = WalkFrames();
  std::vector<std::unique_ptr<MocapInstance>> characters;
  for (int c = 0; c < n; ++c) {
    characters.push_back(std::make_unique<MocapInstance>());
    BuildStandardHumanoid(**characters.back(), HumanoidBase::kReferenceJoint, {kPositionSensor});
    PlayWalkFile(**characters.back(), frames);
    (*characters.back())->fileFrameCursor = (7 * c) % kFrames;  // not all in step
  }
  std::vector<unsigned char> other(sweep ? 32u << 20 : 0u);
  double cpu = 0.0;
  for (auto _ : state) {
    for (size_t k = 0; k < other.size(); k += 64) ++other[k];
    benchmark::ClobberMemory();
    const double t0 = ThreadCpuSeconds();
    for (auto& c : characters) {
      benchmark::DoNotOptimize((*c)->AcquireDeviceData(0));
      benchmark::DoNotOptimize((*c)->GenerateMotionFromMocapData(1, 1, 1, 1, 0));
    }
    const double seconds = ThreadCpuSeconds() - t0;
    cpu += seconds;
    state.SetIterationTime(seconds);
  }
  state.counters["ns_per_character_frame"] = 1e9 * cpu / (static_cast<double>(state.iterations()) * n);
}
BENCHMARK(BM_CharactersFromColdCaches)
    ->ArgsProduct({{32, 48, 64}, {0, 1}})
    ->ArgNames({"characters", "sweep"})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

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
