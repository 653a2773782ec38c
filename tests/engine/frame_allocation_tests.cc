// The steady-state frame loop (acquisition and pose solve with every flag on) inside a
// started library must not call the system allocator: per-frame buffers come from the
// library's scratch heap. The program replaces malloc, calloc, realloc and free (and the
// aligned variants) with counting versions that forward to glibc's own implementation; only
// calls made on the test's thread inside a counting window are counted.
//
// Under AddressSanitizer or ThreadSanitizer the sanitizer itself owns malloc and free, and a
// second definition would fight it: there the interposer is not built and the test is
// skipped with that reason.
#include <errno.h>
#include <gtest/gtest.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <initializer_list>

#include "engine/iQuvoManager.h"
#include "motion/HumanoidMotion.h"
#include "runtime/QvHeap.h"
#include "runtime/QvMemory.h"
#include "support/QvScriptedConnection.h"
#include "support/StandardHumanoid.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUVO_ALLOCATOR_OWNED_BY_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define QUVO_ALLOCATOR_OWNED_BY_SANITIZER 1
#endif
#endif
#ifndef QUVO_ALLOCATOR_OWNED_BY_SANITIZER
#define QUVO_ALLOCATOR_OWNED_BY_SANITIZER 0
#endif

#if !QUVO_ALLOCATOR_OWNED_BY_SANITIZER
namespace {

std::atomic<long> gAllocatorCalls{0};
thread_local bool tCounting = false;  // static TLS of the program: reading it never allocates

void CountCall() {
  if (tCounting) gAllocatorCalls.fetch_add(1, std::memory_order_relaxed);
}

void StartCounting() {
  gAllocatorCalls.store(0);
  tCounting = true;
}

long StopCounting() {
  tCounting = false;
  return gAllocatorCalls.load();
}

}  // namespace

// glibc's own allocator under its internal names; the definitions below replace the public
// names for the whole process (glibc supports replacing malloc this way).
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void __libc_free(void* p);
void* __libc_memalign(size_t alignment, size_t size);

void* malloc(size_t size) noexcept {
  CountCall();
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) noexcept {
  CountCall();
  return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size) noexcept {
  CountCall();
  return __libc_realloc(p, size);
}
void free(void* p) noexcept {
  CountCall();
  __libc_free(p);
}
void* memalign(size_t alignment, size_t size) noexcept {
  CountCall();
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) noexcept {
  CountCall();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
  CountCall();
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* p = __libc_memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}
}

namespace {

using quvo::simmotion::Gait;
using quvo::simmotion::HumanoidMotion;
using quvo::simmotion::MotionFrame;
using quvo::simmotion::SensorSample;
using quvo::test::BuildStandardHumanoid;
using quvo::test::HumanoidBase;
using quvo::test::MocapInstance;
using quvo::test::QvScriptedConnection;

constexpr int kWarmUpFrames = 120;
constexpr int kCountedFrames = 1000;

// The counting replacements are in effect: a known allocation in a window is seen.
void CheckTheHookCounts() {
  void* (*volatile allocate)(size_t) = malloc;  // through a pointer: the pair cannot be elided
  void (*volatile release)(void*) = free;
  StartCounting();
  release(allocate(16));
  EXPECT_EQ(StopCounting(), 2);
  // The library's long-lived allocations and operator new reach the system allocator too.
  StartCounting();
  QvFree(QvMalloc(16));
  EXPECT_EQ(StopCounting(), 2);
  void* (*volatile makeNew)(size_t) = ::operator new;
  void (*volatile makeDelete)(void*) = ::operator delete;
  StartCounting();
  makeDelete(makeNew(16));
  EXPECT_EQ(StopCounting(), 2);
}

// A capture file of two walk cycles (the locator sensor with its position), played round and
// round. With the foot sensors the contact blends at double support; without them the foot
// constraints run too.
void CheckTheFrameLoop() {
  for (std::initializer_list<int> leaveOut : {std::initializer_list<int>{}, {16, 17}}) {
    SCOPED_TRACE(leaveOut.size() == 0 ? "foot sensors" : "no foot sensors");
    MocapInstance m;
    ASSERT_NE(qvLocalHeap, nullptr);  // the scratch heap runs
    BuildStandardHumanoid(*m, HumanoidBase::kReferenceJoint, leaveOut);
    m->SetLocator(18, 1.0f);
    auto* connection = new QvScriptedConnection(QvScriptedConnection::Mode::kFile);
    delete m->dataConnection;
    m->dataConnection = connection;
    m->AssignChannelID(-1);
    m->fileFrameCursor = 0;
    const double rate = 60.0;
    const HumanoidMotion motion(Gait::kWalk, rate);
    for (int i = 0; i < 2 * static_cast<int>(rate); ++i) {
      MotionFrame frame;
      motion.Frame(i, &frame);
      iQSensorMotionData* records = connection->PushFrame(static_cast<float>(1.0 / rate));
      for (const SensorSample& s : frame.sensors) {
        bool skip = false;
        for (int id : leaveOut) skip = skip || id == s.sensorId;
        if (skip) continue;
        QvScriptedConnection::SetSensor(records, s.sensorId, {s.device[0], s.device[1], s.device[2], s.device[3]});
        if (s.hasPosition) {
          for (int k = 0; k < 3; ++k) records[s.sensorId - 1].auxVector[k] = s.devicePosition[k];
        }
      }
    }
    int blends = 0;
    auto frame = [&] {
      const bool ok = m->AcquireDeviceData(1) == 1 && m->GenerateMotionFromMocapData(1, 1, 1, 1, 1) == 1;
      if (m->CountFloorContacts(1) >= 2) ++blends;
      return ok;
    };
    for (int i = 0; i < kWarmUpFrames; ++i) ASSERT_TRUE(frame()) << "warm-up frame " << i;

    blends = 0;
    bool ok = true;
    StartCounting();
    for (int i = 0; i < kCountedFrames; ++i) ok = frame() && ok;
    const long calls = StopCounting();
    EXPECT_TRUE(ok);
    EXPECT_EQ(calls, 0) << "system allocator calls in " << kCountedFrames << " frames";
    EXPECT_GT(blends, 0);  // the blend's scratch buffers were taken
    EXPECT_EQ(m->footSensorsMissing, leaveOut.size() == 0 ? 0 : 1);
    printf("%s: %ld system allocator calls in %d frames (%d with a blended contact)\n",
           leaveOut.size() == 0 ? "foot sensors" : "no foot sensors", calls, kCountedFrames, blends);
  }
}

}  // namespace
#endif

namespace {

#if QUVO_ALLOCATOR_OWNED_BY_SANITIZER
#define QUVO_RUN_OR_SKIP(check) \
  GTEST_SKIP() << "built with a sanitizer, which owns malloc and free: no counting interposer"
#else
#define QUVO_RUN_OR_SKIP(check) check()
#endif

TEST(FrameAllocation, TheAllocationHookCounts) { QUVO_RUN_OR_SKIP(CheckTheHookCounts); }

TEST(FrameAllocation, TheSteadyStateFrameLoopDoesNotCallTheSystemAllocator) {
  QUVO_RUN_OR_SKIP(CheckTheFrameLoop);
}

}  // namespace
