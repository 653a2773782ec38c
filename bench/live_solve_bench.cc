// What a host pays per character for live capture: acquire the newest frame from a live
// Transponder connection, solve it with every flag and read all joints back (global
// quaternion and position through the C API), for the standard humanoid.
//
// BM_LiveFrame: one character, the host calling without a pause (time per frame).
// BM_LiveCharacters: n characters (one instance and one Transponder simulator at 120 Hz on
// its own channel each), one host thread doing the work for all of them on every 120 Hz
// tick for 3 s. Counters: host_us_per_frame (the host thread's CPU time over the character
// frames it worked), host_core_percent (that CPU time over the wall time) and
// process_core_percent (the whole process over the same time: the library's receive
// threads and the simulators included, so an upper bound of what the library adds). With
// isolated:1 the host thread runs on a CPU of its own, which no other thread of the process
// may use, as an engine's main thread often does: between two ticks the simulators and the
// receive threads then cannot push the characters out of that core's caches, and the
// figure varies less from run to run (it needs two CPUs or more).
// BM_LiveCharacterPhases: the same host loop, with the wall time of each step of a
// character's frame (acquire, solve, read) in us per character frame; the clock reads it
// adds make it a breakdown, not the figure of the target.
//
// Runs inside a network namespace of its own (loopback only); without one (not root) it
// measures nothing and says so.
#include <dirent.h>
#include <math.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "../tests/support/StandardHumanoid.h"
#include "QvRecords/QvMotionData.h"
#include "QvTransponderSim.h"
#include "benchmark/benchmark.h"
#include "engine/iQuvoManager.h"
#include "quvo/QvCApi.h"
#include "runtime/QvRegistry.h"

namespace {

using Clock = std::chrono::steady_clock;

double CpuSeconds(clockid_t clock) {
  struct timespec t;
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// One character: an instance with the standard humanoid on its channel and the simulator
// streaming the procedural walk to it.
struct LiveCharacter {
  explicit LiveCharacter(int channel) {
    id = QvCStartMocap(channel);
    iQuvoManager* instance = QVGetQuvoDevice(static_cast<unsigned>(id));
    if (instance == nullptr) return;
    quvo::test::BuildStandardHumanoid(*instance, quvo::test::HumanoidBase::kReferenceJoint);
    joints = instance->numBoneJoints;
    quvo::sim::QvTransponderSimOptions options;
    options.channel = channel;
    options.rateHz = 120;
    sim = std::make_unique<quvo::sim::QvTransponderSim>(options);
  }
  ~LiveCharacter() {
    sim.reset();
    if (id != 0) QvCFinishMocap(id);
  }
  bool Connect() { return joints > 0 && QvCConnect(id, nullptr) && sim->Start(); }
  bool Reached(int step) const { return QvCGetDeviceStatus(id) == step; }

  // The host's frame: acquire, solve, read every joint.
  void Frame() {
    Acquire();
    Solve();
    Read();
  }
  void Acquire() { QvCAcquireDeviceData(id, false); }
  void Solve() { QvCGenerateMotionFromMocapData(id, true, true, true, true, false); }
  void Read() {
    float out[7];
    for (int j = 0; j < joints; ++j) {
      QvCGetBoneJointMotionData(id, j, out, true);
      benchmark::DoNotOptimize(out);
    }
  }

  int id = 0;
  int joints = 0;
  std::unique_ptr<quvo::sim::QvTransponderSim> sim;
};

// Connects every character and brings it to capturing; false when one does not get there
// within 10 s.
bool StartCapturing(std::vector<std::unique_ptr<LiveCharacter>>& characters) {
  for (auto& c : characters) {
    if (!c->Connect()) return false;
  }
  auto pumpUntil = [&](const std::function<bool(LiveCharacter&)>& done) {
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < end) {
      bool all = true;
      for (auto& c : characters) {
        QvCAcquireDeviceData(c->id, false);
        all = all && done(*c);
      }
      if (all) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  };
  if (!pumpUntil([](LiveCharacter& c) { return c.Reached(kQVStepIdle); })) return false;
  for (auto& c : characters) {
    QvCCheckDevice(c->id, nullptr);
    QvCSetupNaturalPose(c->id, nullptr);
  }
  return pumpUntil([](LiveCharacter& c) { return c.Reached(kQVStepCapturing); });
}

// n characters on channels 1..n, every one capturing; none (and the benchmark marked) when
// one does not get there.
std::vector<std::unique_ptr<LiveCharacter>> CapturingCharacters(int n, benchmark::State& state) {
  std::vector<std::unique_ptr<LiveCharacter>> characters;
  for (int c = 0; c < n; ++c) characters.push_back(std::make_unique<LiveCharacter>(c + 1));
  if (StartCapturing(characters)) return characters;
  state.SkipWithError("not every character reached capturing");
  return {};
}

void BM_LiveFrame(benchmark::State& state) {
  std::vector<std::unique_ptr<LiveCharacter>> characters;
  characters.push_back(std::make_unique<LiveCharacter>(1));
  if (!StartCapturing(characters)) {
    state.SkipWithError("the character did not reach capturing");
    return;
  }
  for (auto _ : state) characters[0]->Frame();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LiveFrame);

// Gives the calling thread the last CPU it may use and every other thread of the process
// the rest; the masks as they were come back when it goes out of scope.
class IsolatedHostThread {
 public:
  IsolatedHostThread() {
    sched_getaffinity(0, sizeof(all_), &all_);
    int cpu = -1;
    for (int k = 0; k < CPU_SETSIZE; ++k) cpu = CPU_ISSET(k, &all_) ? k : cpu;
    if (CPU_COUNT(&all_) < 2) return;
    cpu_set_t host, others = all_;
    CPU_ZERO(&host);
    CPU_SET(cpu, &host);
    CPU_CLR(cpu, &others);
    isolated_ = ForEachThread([&](pid_t tid, bool self) { return sched_setaffinity(tid, sizeof(cpu_set_t), self ? &host : &others) == 0; });
  }
  ~IsolatedHostThread() {
    ForEachThread([&](pid_t tid, bool) { return sched_setaffinity(tid, sizeof(cpu_set_t), &all_) == 0; });
  }
  bool Isolated() const { return isolated_; }

 private:
  template <typename Set>
  static bool ForEachThread(Set set) {
    const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return false;
    bool all = true;
    for (const struct dirent* e = readdir(tasks); e != nullptr; e = readdir(tasks)) {
      const pid_t tid = static_cast<pid_t>(atoi(e->d_name));
      if (tid > 0) all = set(tid, tid == self) && all;
    }
    closedir(tasks);
    return all;
  }
  cpu_set_t all_;
  bool isolated_ = false;
};

void BM_LiveCharacters(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<std::unique_ptr<LiveCharacter>> characters = CapturingCharacters(n, state);
  if (characters.empty()) return;
  std::unique_ptr<IsolatedHostThread> isolation;
  if (state.range(1) != 0) {
    isolation = std::make_unique<IsolatedHostThread>();
    if (!isolation->Isolated()) {
      state.SkipWithError("the host thread could not be given a CPU of its own");
      return;
    }
  }
  const auto period = std::chrono::nanoseconds(1000000000 / 120);
  for (auto _ : state) {
    double hostCpu = 0.0;
    long frames = 0;
    const double processStart = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const auto start = Clock::now();
    auto tick = start;
    while (tick - start < std::chrono::seconds(3)) {
      const double t0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
      for (auto& c : characters) c->Frame();
      hostCpu += CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - t0;
      frames += n;
      tick += period;
      std::this_thread::sleep_until(tick);
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double processCpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processStart;
    state.SetIterationTime(wall);
    state.counters["host_us_per_frame"] = 1e6 * hostCpu / static_cast<double>(frames);
    state.counters["host_core_percent"] = 100.0 * hostCpu / wall;
    state.counters["process_core_percent"] = 100.0 * processCpu / wall;
  }
}
BENCHMARK(BM_LiveCharacters)
    ->Args({1, 0})
    ->Args({64, 0})
    ->Args({64, 1})
    ->ArgNames({"characters", "isolated"})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

double MonotonicSeconds() { return CpuSeconds(CLOCK_MONOTONIC); }

void BM_LiveCharacterPhases(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<std::unique_ptr<LiveCharacter>> characters = CapturingCharacters(n, state);
  if (characters.empty()) return;
  const auto period = std::chrono::nanoseconds(1000000000 / 120);
  for (auto _ : state) {
    double acquire = 0.0, solve = 0.0, read = 0.0;
    long frames = 0;
    const auto start = Clock::now();
    auto tick = start;
    while (tick - start < std::chrono::seconds(3)) {
      for (auto& c : characters) {
        const double t0 = MonotonicSeconds();
        c->Acquire();
        const double t1 = MonotonicSeconds();
        c->Solve();
        const double t2 = MonotonicSeconds();
        c->Read();
        const double t3 = MonotonicSeconds();
        acquire += t1 - t0;
        solve += t2 - t1;
        read += t3 - t2;
      }
      frames += n;
      tick += period;
      std::this_thread::sleep_until(tick);
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    state.counters["acquire_us"] = 1e6 * acquire / static_cast<double>(frames);
    state.counters["solve_us"] = 1e6 * solve / static_cast<double>(frames);
    state.counters["read_us"] = 1e6 * read / static_cast<double>(frames);
  }
}
BENCHMARK(BM_LiveCharacterPhases)
    ->Arg(64)
    ->ArgName("characters")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
