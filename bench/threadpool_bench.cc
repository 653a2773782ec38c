// Thread pools: the CPU cost of idle pools (the library's 65 + 3 + 3 workers) against an
// idle process, and the latency from Run to the start of the job against a bare
// condition-variable hand-off to a waiting thread.
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "benchmark/benchmark.h"
#include "runtime/QvThreadPool.h"
#include "runtime/QvThreadPoolRegistry.h"

namespace {

using Clock = std::chrono::steady_clock;

double ProcessCpuMs() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  const double user = usage.ru_utime.tv_sec * 1000.0 + usage.ru_utime.tv_usec / 1000.0;
  const double sys = usage.ru_stime.tv_sec * 1000.0 + usage.ru_stime.tv_usec / 1000.0;
  return user + sys;
}

void WaitAllActive(unsigned id) {
  iQSyThreadPool* pool = QVGetThreadPool(id);
  for (int i = 0; i < 3000 && pool->IsAllThreadsActive() == 0; ++i) usleep(1000);
}

// Arg 0: no pools (the baseline); arg 1: pools of 65, 3 and 3 idle workers.
void BM_IdlePoolsCpu(benchmark::State& state) {
  const bool withPools = state.range(0) != 0;
  constexpr double kWindowMs = 2000.0;
  for (auto _ : state) {
    unsigned ids[3] = {0, 0, 0};
    if (withPools) {
      ids[0] = QvCreateThreadPool(65);
      ids[1] = QvCreateThreadPool(3);
      ids[2] = QvCreateThreadPool(3);
      for (unsigned id : ids) WaitAllActive(id);
    }
    const double before = ProcessCpuMs();
    usleep(static_cast<useconds_t>(kWindowMs * 1000.0));
    const double used = ProcessCpuMs() - before;
    for (unsigned id : ids) QvDeleteThreadPool(id);
    state.counters["cpu_ms_per_2s"] = used;
    state.counters["pct_of_one_core"] = 100.0 * used / kWindowMs;
    state.counters["workers"] = withPools ? 71 : 0;
  }
}
BENCHMARK(BM_IdlePoolsCpu)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

struct Probe {
  std::atomic<int> started{0};
  Clock::time_point startedAt;
};

void StampJob(void* argument) {
  Probe* probe = static_cast<Probe*>(argument);
  probe->startedAt = Clock::now();
  probe->started.store(1, std::memory_order_release);
}

// Time from Run to the first instruction of the job, on an idle one-worker pool whose
// worker sleeps.
void BM_RunToJobStart(benchmark::State& state) {
  iQSyThreadPool* pool = QVCreateThreadPool(1);
  for (int i = 0; i < 3000 && pool->IsAllThreadsActive() == 0; ++i) usleep(1000);
  Probe probe;
  for (auto _ : state) {
    probe.started.store(0);
    usleep(200);  // let the worker fall asleep on its condition variable
    const Clock::time_point runAt = Clock::now();
    pool->Run(StampJob, &probe, 1);
    while (probe.started.load(std::memory_order_acquire) == 0) {
    }
    state.SetIterationTime(std::chrono::duration<double>(probe.startedAt - runAt).count());
    pool->WaitRunning(1000.0f);  // the worker is idle and waiting again
  }
  QVDeleteThreadPool(pool, 1);
}
BENCHMARK(BM_RunToJobStart)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Baseline: the same wake-up through one mutex and condition variable, with no pool.
void BM_CondVarHandOff(benchmark::State& state) {
  std::mutex mutex;
  std::condition_variable wake;
  bool signalled = false;
  bool stop = false;
  std::atomic<int> started{0};
  std::atomic<int> waiting{0};
  Clock::time_point startedAt;
  std::thread waiter([&] {
    std::unique_lock<std::mutex> hold(mutex);
    for (;;) {
      waiting.store(1);
      wake.wait(hold, [&] { return signalled || stop; });
      if (stop) return;
      signalled = false;
      waiting.store(0);
      startedAt = Clock::now();
      started.store(1, std::memory_order_release);
    }
  });
  for (auto _ : state) {
    while (waiting.load() == 0) {
    }
    started.store(0);
    usleep(200);  // let the waiter fall asleep
    const Clock::time_point signalAt = Clock::now();
    {
      std::lock_guard<std::mutex> hold(mutex);
      signalled = true;
    }
    wake.notify_one();
    while (started.load(std::memory_order_acquire) == 0) {
    }
    state.SetIterationTime(std::chrono::duration<double>(startedAt - signalAt).count());
  }
  {
    std::lock_guard<std::mutex> hold(mutex);
    stop = true;
  }
  wake.notify_one();
  waiter.join();
}
BENCHMARK(BM_CondVarHandOff)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
