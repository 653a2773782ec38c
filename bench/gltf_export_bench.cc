// Motion recording of the standard humanoid (24 joints) into glTF against BVH, in the same run.
//
// RecordFrame/{Gltf,Bvh}: one RecordMotionData call (the pose of the frame's joints set
// beforehand and not timed): the glTF frame record (axis conversion, a quaternion per joint,
// the write into the stream's buffer) against the BVH row (three Euler angles per joint).
// GltfVsBvh reports the ratio of the two, each the best of 5 runs of 36,000 frames taken
// once at start-up.
//
// TenMinuteTake/{Glb,Gltf,Bvh}: a whole take of 36,000 frames (10 minutes at 60 Hz): every
// frame recorded, then the file written. Counters: record_ms and finish_ms (wall time of the
// two phases), file_MB, and peak_MB, the growth of the process's peak resident set over the
// take (VmHWM, reset before each take through /proc/self/clear_refs).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../tests/support/MotionDrive.h"
#include "../tests/support/StandardHumanoid.h"
#include "engine/iQuvoManager.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kTakeFrames = 36000;
constexpr int kPoses = 64;  // distinct poses, cycled

// Gives the free heap back to the system, so that what a take allocates is touched afresh,
// and resets the peak resident set (VmHWM) to the current one.
void ResetPeak() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

// The peak resident set since the last reset, kB.
long PeakKB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return atol(line.c_str() + 6);
  }
  return -1;
}

long CurrentKB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return atol(line.c_str() + 6);
  }
  return -1;
}

// An instance with the humanoid and kPoses poses to cycle through (local rotations of every
// joint of the recorded hierarchy and the root's position).
class Take {
 public:
  Take() : dir_(fs::temp_directory_path() / ("quvo-gltf-bench-" + std::to_string(getpid()))) {
    fs::create_directories(dir_);
    quvo::test::BuildStandardHumanoid(*m_, quvo::test::HumanoidBase::kReferenceJoint);
    joints_ = quvo::test::RecordedHierarchy(*m_);
    poses_.resize(kPoses);
    for (int p = 0; p < kPoses; ++p) {
      for (size_t k = 0; k < joints_.size(); ++k) {
        float m9[9];
        quvo::test::JointRotation(static_cast<int>(k), p, m9);
        poses_[static_cast<size_t>(p)].insert(poses_[static_cast<size_t>(p)].end(), m9, m9 + 9);
      }
    }
  }
  ~Take() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  std::string Path(const char* name) const { return (dir_ / name).string(); }
  iQuvoManager& operator*() { return *m_; }
  iQuvoManager* operator->() { return &*m_; }

  // The pose of frame f, as a solve leaves it (globals up to date).
  void Pose(int f) {
    const std::vector<float>& pose = poses_[static_cast<size_t>(f % kPoses)];
    for (size_t k = 0; k < joints_.size(); ++k) memcpy(joints_[k]->localMotion, &pose[9 * k], 9 * sizeof(float));
    iQBoneJoint& root = *joints_[0];
    root.localMotion[9] = 0.001f * static_cast<float>(f % 1000);
    m_->MakeTransformDirty(&root);
    m_->CalculateAllGlobalMatrix();
    m_->frameTimeMs = 1000.0 + f * (1000.0 / 60.0);
  }

 private:
  fs::path dir_;
  quvo::test::MocapInstance m_;
  std::vector<iQBoneJoint*> joints_;
  std::vector<std::vector<float>> poses_;
};

// ns per RecordMotionData over a take of `frames`, the pose set outside the timing.
double RecordNs(Take& take, const char* file, int frames) {
  take->StartRecordMotionData(take.Path(file).c_str(), 60.0f, 1);
  double ns = 0.0;
  for (int f = 0; f < frames; ++f) {
    take.Pose(f);
    const auto start = Clock::now();
    take->RecordMotionData();
    ns += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  }
  take->DropMotionRecording();
  return ns / frames;
}

double BestRecordNs(const char* file) {
  Take take;
  double best = 1e30;
  for (int run = 0; run < 5; ++run) best = fmin(best, RecordNs(take, file, kTakeFrames));
  return best;
}

void RecordFrame(benchmark::State& state, const char* file) {
  static const double gltf = BestRecordNs("ratio.glb");
  static const double bvh = BestRecordNs("ratio.bvh");
  Take take;
  take->StartRecordMotionData(take.Path(file).c_str(), 60.0f, 1);
  int f = 0;
  for (auto _ : state) {
    state.PauseTiming();
    take.Pose(f++);
    // A take stays within the 10 minutes the other figures are given for.
    if (f % kTakeFrames == 0) take->StartRecordMotionData(take.Path(file).c_str(), 60.0f, 1);
    state.ResumeTiming();
    take->RecordMotionData();
  }
  take->DropMotionRecording();
  state.counters["GltfVsBvh"] = gltf / bvh;
  state.counters["gltf_ns"] = gltf;
  state.counters["bvh_ns"] = bvh;
}

void TenMinuteTake(benchmark::State& state, const char* file) {
  // Large blocks from their own mappings, given back when freed (no growing threshold that
  // would keep one take's buffer for the next).
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  Take take;
  const std::string path = take.Path(file);
  double recordMs = 0.0, finishMs = 0.0, peakMB = 0.0, fileMB = 0.0;
  for (auto _ : state) {
    ResetPeak();
    const long before = CurrentKB();
    const auto start = Clock::now();
    take->StartRecordMotionData(path.c_str(), 60.0f, 1);
    for (int f = 0; f < kTakeFrames; ++f) {
      take.Pose(f);
      take->RecordMotionData();
    }
    const auto recorded = Clock::now();
    if (take->FinishRecordMotionData() != 1) state.SkipWithError("the take was not written");
    const auto finished = Clock::now();
    recordMs = std::chrono::duration<double, std::milli>(recorded - start).count();
    finishMs = std::chrono::duration<double, std::milli>(finished - recorded).count();
    peakMB = static_cast<double>(PeakKB() - before) / 1024.0;
    std::error_code ec;
    fileMB = static_cast<double>(fs::file_size(path, ec)) / (1024.0 * 1024.0);
    fs::remove(path, ec);
  }
  state.counters["record_ms"] = recordMs;
  state.counters["finish_ms"] = finishMs;
  state.counters["peak_MB"] = peakMB;
  state.counters["file_MB"] = fileMB;
}

BENCHMARK_CAPTURE(RecordFrame, Gltf, "frame.glb");
BENCHMARK_CAPTURE(RecordFrame, Bvh, "frame.bvh");
BENCHMARK_CAPTURE(TenMinuteTake, Glb, "take.glb")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(TenMinuteTake, Gltf, "take.gltf")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(TenMinuteTake, Bvh, "take.bvh")->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
