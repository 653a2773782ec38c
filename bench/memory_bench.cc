// The scratch heap against glibc malloc/free for the solver's pattern: a few buffers of
// 64 B - 16 KB taken, then released, over and over. "time_per_pair" is the time of one
// allocate + release pair; compare ScratchHeap with SystemMalloc of the same order.
// FrameScratch is what the per-frame solve takes its buffers from now: a capture instance's
// own area, scoped buffers given back last-in first-out (so compare it with reverse:1).
// The SolverFrame trio replays what one frame of the standard humanoid's solve with every
// flag takes when its feet have no sensors (the heavier case): the saved pose (4,824 B) with
// a contact table (300 B) and a chain (84 B) nested in it, then a second table and chain;
// each buffer given back last-in first-out. "time_per_pair" is per buffer here too.
// The ...AfterAThread runs come last: the same once the process has had a second thread, as
// a started library always has, when glibc's allocator no longer takes its single-thread
// shortcuts.
//
// Fairness: both sides see the same sizes in the same order, touch the same byte of each
// buffer, and are warmed alike by the benchmark's own trial runs (the heap starts each run
// from a fresh arena, glibc keeps its warmed caches). Both reuse released blocks of a size
// class before splitting: glibc's thread cache holds up to 7 blocks per class of at most
// 1,032 bytes (2.36), the heap's bins 7 per class of at most 64 KB, so above 1 KB glibc
// splits and merges where the heap reuses. This program links the library's internal static
// form; in the shared library each buffer call also pays one look-up of a thread-local value.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "engine/QvFrameScratch.h"
#include "runtime/QvMemory.h"

namespace {

constexpr int kBuffersPerRound = 4;
constexpr size_t kSizeTableMask = 1023;

// A fixed mix of request sizes, log-uniform over 64 B - 16 KB, so both allocators see the
// same sequence.
const std::vector<unsigned>& Sizes() {
  static const std::vector<unsigned> sizes = [] {
    std::mt19937 rng(2024);
    std::uniform_real_distribution<double> exponent(6.0, 14.0);
    std::vector<unsigned> s(kSizeTableMask + 1);
    for (unsigned& v : s) v = static_cast<unsigned>(std::exp2(exponent(rng)));
    return s;
  }();
  return sizes;
}

// Pairs per second, and seconds per pair printed with an SI prefix (e.g. "30n" = 30 ns).
void ReportPairs(benchmark::State& state) {
  const double pairs = static_cast<double>(state.iterations()) * kBuffersPerRound;
  state.SetItemsProcessed(static_cast<int64_t>(pairs));
  state.counters["time_per_pair"] = benchmark::Counter(pairs, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// range(0): 0 releases in allocation order, 1 in reverse order.
template <void* (*Take)(unsigned), void (*Give)(void*)>
void RunPattern(benchmark::State& state) {
  const std::vector<unsigned>& sizes = Sizes();
  const bool reverse = state.range(0) != 0;
  size_t next = 0;
  void* held[kBuffersPerRound];
  for (auto _ : state) {
    for (int k = 0; k < kBuffersPerRound; ++k) {
      held[k] = Take(sizes[next++ & kSizeTableMask]);
      static_cast<char*>(held[k])[0] = 1;  // the solver writes what it takes
      benchmark::DoNotOptimize(held[k]);
    }
    for (int k = 0; k < kBuffersPerRound; ++k) Give(held[reverse ? kBuffersPerRound - 1 - k : k]);
    benchmark::ClobberMemory();
  }
  ReportPairs(state);
}

void* SystemTake(unsigned size) { return malloc(size); }
void SystemGive(void* p) { free(p); }

void BM_ScratchHeap(benchmark::State& state) {
  QvBeginMemorySystem(qvDefaultMemSize);
  RunPattern<QvAllocateBuffer, QvReleaseBuffer>(state);
  QvEndMemorySystem();
}

void BM_SystemMalloc(benchmark::State& state) { RunPattern<SystemTake, SystemGive>(state); }

// kBuffersPerRound nested scoped buffers, as the solve holds them.
void TakeNested(QvFrameScratch& scratch, const std::vector<unsigned>& sizes, size_t& next, int depth) {
  if (depth == kBuffersPerRound) return;
  QvFrameScratch::Buffer buffer(scratch, sizes[next++ & kSizeTableMask]);
  buffer.Data()[0] = 1;  // the solver writes what it takes
  benchmark::DoNotOptimize(buffer.Data());
  TakeNested(scratch, sizes, next, depth + 1);
}

void BM_FrameScratch(benchmark::State& state) {
  const std::vector<unsigned>& sizes = Sizes();
  QvFrameScratch scratch;
  scratch.Reserve(kBuffersPerRound * (16384 + 16));  // the largest requests, aligned
  size_t next = 0;
  for (auto _ : state) {
    TakeNested(scratch, sizes, next, 0);
    benchmark::ClobberMemory();
  }
  ReportPairs(state);
}

// One solve frame's buffers: (size, depth) in the order taken; a buffer is given back when
// the next one of the same or a lower depth is taken, and at the end of the frame.
struct FrameBuffer {
  unsigned size;
  int depth;
};
constexpr FrameBuffer kSolverFrame[] = {{4824, 0}, {300, 1}, {84, 2}, {300, 1}, {84, 2}};
constexpr int kSolverFrameBuffers = sizeof(kSolverFrame) / sizeof(kSolverFrame[0]);

void ReportFrames(benchmark::State& state) {
  const double pairs = static_cast<double>(state.iterations()) * kSolverFrameBuffers;
  state.SetItemsProcessed(static_cast<int64_t>(pairs));
  state.counters["time_per_pair"] = benchmark::Counter(pairs, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

template <void* (*Take)(unsigned), void (*Give)(void*)>
void RunSolverFrame(benchmark::State& state) {
  void* held[3] = {nullptr, nullptr, nullptr};
  int top = -1;  // deepest held
  for (auto _ : state) {
    for (const FrameBuffer& b : kSolverFrame) {
      while (top >= b.depth) Give(held[top--]);
      held[++top] = Take(b.size);
      static_cast<char*>(held[top])[0] = 1;  // the solver writes what it takes
      benchmark::DoNotOptimize(held[top]);
    }
    while (top >= 0) Give(held[top--]);
    benchmark::ClobberMemory();
  }
  ReportFrames(state);
}

void BM_SolverFrameScratchHeap(benchmark::State& state) {
  QvBeginMemorySystem(qvDefaultMemSize);
  RunSolverFrame<QvAllocateBuffer, QvReleaseBuffer>(state);
  QvEndMemorySystem();
}

void BM_SolverFrameSystemMalloc(benchmark::State& state) { RunSolverFrame<SystemTake, SystemGive>(state); }

// The frame scratch: nested scoped buffers, as the solve holds them.
void TakeFrame(QvFrameScratch& scratch, int& index, int depth) {
  while (index < kSolverFrameBuffers && kSolverFrame[index].depth == depth) {
    QvFrameScratch::Buffer buffer(scratch, kSolverFrame[index++].size);
    buffer.Data()[0] = 1;
    benchmark::DoNotOptimize(buffer.Data());
    TakeFrame(scratch, index, depth + 1);
  }
}

void BM_SolverFrameFrameScratch(benchmark::State& state) {
  QvFrameScratch scratch;
  scratch.Reserve(4824 + 300 + 84 + 64);
  for (auto _ : state) {
    int index = 0;
    TakeFrame(scratch, index, 0);
    benchmark::ClobberMemory();
  }
  ReportFrames(state);
}

// The same pairs once the process has had a second thread, as a started library always has
// (its network system's): from then on glibc guards its arenas with atomic operations. Run
// last, since the process stays so.
void BM_SystemMallocAfterAThread(benchmark::State& state) {
  std::thread([] {}).join();
  RunPattern<SystemTake, SystemGive>(state);
}

void BM_ScratchHeapAfterAThread(benchmark::State& state) {
  std::thread([] {}).join();
  QvBeginMemorySystem(qvDefaultMemSize);
  RunPattern<QvAllocateBuffer, QvReleaseBuffer>(state);
  QvEndMemorySystem();
}

void BM_SolverFrameSystemMallocAfterAThread(benchmark::State& state) {
  std::thread([] {}).join();
  RunSolverFrame<SystemTake, SystemGive>(state);
}

void BM_SolverFrameScratchHeapAfterAThread(benchmark::State& state) {
  std::thread([] {}).join();
  QvBeginMemorySystem(qvDefaultMemSize);
  RunSolverFrame<QvAllocateBuffer, QvReleaseBuffer>(state);
  QvEndMemorySystem();
}

}  // namespace

BENCHMARK(BM_ScratchHeap)->Arg(0)->Arg(1)->ArgName("reverse");
BENCHMARK(BM_SystemMalloc)->Arg(0)->Arg(1)->ArgName("reverse");
BENCHMARK(BM_FrameScratch);
BENCHMARK(BM_SolverFrameScratchHeap);
BENCHMARK(BM_SolverFrameSystemMalloc);
BENCHMARK(BM_SolverFrameFrameScratch);
BENCHMARK(BM_ScratchHeapAfterAThread)->Arg(0)->Arg(1)->ArgName("reverse");
BENCHMARK(BM_SystemMallocAfterAThread)->Arg(0)->Arg(1)->ArgName("reverse");
BENCHMARK(BM_SolverFrameSystemMallocAfterAThread);
BENCHMARK(BM_SolverFrameScratchHeapAfterAThread);
