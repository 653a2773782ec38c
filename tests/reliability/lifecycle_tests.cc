// Library start and stop, 1,000 times: every cycle starts the library (thread pools, the
// network system with its TCP server and 65 workers, the serial checker, the scratch heap)
// through the first QvCStartMocap and stops it with the last QvCFinishMocap. Afterwards the
// process holds what it held before: the same descriptors and threads, and no more heap
// than a few hundred bytes per thousand cycles could hide. A thread that did not stop
// (a stuck worker) shows in the thread count and in the log's "not finish" lines.
//
// The program runs in a network namespace of its own (the TCP server listens on port 6000).
#include <gtest/gtest.h>

#include "ReliabilitySupport.h"
#include "quvo/QvCApi.h"
#include "quvo/QvTuning.h"
#include "api/QvLibraryContext.h"
#include "runtime/QvLog.h"
#include "support/PrivateNetwork.h"

namespace quvo::test {
namespace {

const int kCycles = 1000;
const int kWarmUpCycles = 5;  // first uses that allocate once (locale, thread stacks' caches)
// Heap the cycles may leave behind in all (B): far below one leaked allocation per cycle.
const long long kHeapSlackBytes = 16 * 1024;

// Channels that make each kind of instance: a capture file, the Hub, a Transponder channel.
const int kChannels[] = {-1, 0, 7};

class Lifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    QUVO_REQUIRE_PRIVATE_NETWORK();
    saved_ = qvNetworkPollTimeoutMs;
    qvNetworkPollTimeoutMs = 5;  // the release waits for the listen loop's next look
    LogLines::Get().Watch({"not finish", "did not end", "waiting too long"});
    QvCBindDebugLogCallback(&LogLines::Sink);
  }
  void TearDown() override {
    qvNetworkPollTimeoutMs = saved_;
    QvCBindDebugLogCallback(nullptr);
  }

  // One library start with an instance of the channel's kind and a second instance, then
  // the stop with the last finish.
  static bool Cycle(int channel) {
    const int first = QvCStartMocap(channel);
    const int second = QvCStartMocap(3);
    const bool started = first != 0 && second != 0 && first != second && qvBeInit == 1;
    QvCFinishMocap(first);
    const bool stillRunning = qvBeInit == 1;
    QvCFinishMocap(second);
    return started && stillRunning && qvBeInit == 0;
  }

  int saved_ = 0;
};

TEST_F(Lifecycle, AThousandStartsAndStopsLeaveNothingBehind) {
  for (int i = 0; i < kWarmUpCycles; ++i) ASSERT_TRUE(Cycle(kChannels[i % 3]));
  const ProcessResources before = ProcessResources::Now();
  int failed = 0;
  for (int i = 0; i < kCycles; ++i) failed += Cycle(kChannels[i % 3]) ? 0 : 1;
  EXPECT_EQ(failed, 0) << "cycles that did not start or stop the library";
  EXPECT_TRUE(ThreadsBackTo(before.threads)) << "threads still running after the last stop";
  const ProcessResources after = ProcessResources::Now();
  EXPECT_EQ(after.descriptors, before.descriptors) << "descriptors left open";
  EXPECT_EQ(after.threads, before.threads);
  EXPECT_LE(after.heapBytes - before.heapBytes, kHeapSlackBytes)
      << "heap grew by " << (after.heapBytes - before.heapBytes) << " B over " << kCycles << " cycles";
  EXPECT_EQ(LogLines::Get().Count("not finish"), 0) << "a thread had to be abandoned";
  EXPECT_EQ(LogLines::Get().Count("did not end"), 0);
  EXPECT_EQ(LogLines::Get().Count("waiting too long"), 0);
}

}  // namespace
}  // namespace quvo::test

QUVO_PRIVATE_NETWORK_TEST_MAIN()
