// The live viewer's hand-off from the host thread, inside the test program: the frame ring
// the host writes without a lock, the joint positions read straight from the engine, and the
// server that carries both frames and status to a page (a loopback WebSocket client that
// reads as the browser does), including after its dispatching thread fell asleep.
// The program runs in a network namespace of its own.
#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "FrameRing.h"
#include "JointPositions.h"
#include "StandardSkeleton.h"
#include "ViewerMessages.h"
#include "ViewerServer.h"
#include "WebSocketPage.h"
#include "quvo/QvCApi.h"
#include "support/PrivateNetwork.h"

namespace {

using quvo::test::WebSocketPage;
using quvo::tool::FrameRing;
using quvo::tool::ViewerServer;

std::vector<float> Values(size_t count, float first) {
  std::vector<float> v(count);
  for (size_t k = 0; k < count; ++k) v[k] = first + static_cast<float>(k);
  return v;
}

TEST(FrameRing, AFrameReadsBackUntilTheWriterComesRoundToItsSlot) {
  FrameRing ring(4, 6);
  for (uint32_t n = 0; n < 6; ++n) ASSERT_TRUE(ring.Put({100 + n, n / 2}, Values(6, 10.0f * n).data(), 6));
  EXPECT_EQ(ring.Written(), 6u);
  struct Case {
    uint64_t frame;
    bool readable;
  };
  // Frames 0 and 1 were overwritten by 4 and 5; frame 6 is not written yet.
  for (const Case c : {Case{0, false}, Case{1, false}, Case{2, true}, Case{5, true}, Case{6, false}}) {
    quvo::tool::FrameStamp stamp;
    std::vector<float> values;
    EXPECT_EQ(ring.Read(c.frame, &stamp, &values), c.readable) << "frame " << c.frame;
    if (!c.readable) continue;
    EXPECT_EQ(stamp.index, 100 + c.frame);
    EXPECT_EQ(stamp.emptyFrames, c.frame / 2);
    EXPECT_EQ(values, Values(6, 10.0f * static_cast<float>(c.frame)));
  }
}

TEST(FrameRing, AFrameLargerThanItsSlotIsRefusedAndAShorterOneKeepsItsLength) {
  FrameRing ring(2, 6);
  EXPECT_FALSE(ring.Put({1, 0}, Values(9, 0.0f).data(), 9));
  EXPECT_EQ(ring.Written(), 0u);
  ASSERT_TRUE(ring.Put({2, 0}, Values(3, 1.0f).data(), 3));
  quvo::tool::FrameStamp stamp;
  std::vector<float> values(6, -1.0f);
  ASSERT_TRUE(ring.Read(0, &stamp, &values));
  EXPECT_EQ(values, Values(3, 1.0f));
}

// The writer fills every value of frame n with n while the reader reads the newest frame:
// a frame that reads as present is never a mix of two frames.
TEST(FrameRing, AReaderNeverGetsAMixOfTwoFrames) {
  constexpr size_t kFloats = 69;
  constexpr uint32_t kFrames = 200000;
  FrameRing ring(2, kFloats);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    std::vector<float> v(kFloats);
    for (uint32_t n = 0; n < kFrames; ++n) {
      std::fill(v.begin(), v.end(), static_cast<float>(n));
      ring.Put({n, n}, v.data(), kFloats);
    }
    done = true;
  });
  long long read = 0, mixed = 0;
  std::vector<float> values;
  while (!done) {
    const uint64_t written = ring.Written();
    if (written == 0) continue;
    quvo::tool::FrameStamp stamp;
    if (!ring.Read(written - 1, &stamp, &values)) continue;
    ++read;
    mixed += stamp.emptyFrames != stamp.index ? 1 : 0;
    for (float v : values) mixed += v != static_cast<float>(stamp.index) ? 1 : 0;
  }
  writer.join();
  EXPECT_GT(read, 0);
  EXPECT_EQ(mixed, 0);
}

// The standard humanoid playing a capture file: the positions read for the viewer are the C
// API's global joint positions of each solved frame, to the bit.
TEST(JointPositions, AreTheGlobalPositionsTheCApiReportsForTheSolvedFrame) {
  const int id = QvCStartMocap(-1);
  ASSERT_NE(id, 0);
  quvo::tool::SkeletonJoints joints;
  ASSERT_TRUE(quvo::tool::DefineStandardSkeleton(id, &joints));
  ASSERT_TRUE(QvCConnectFile(id, QUVO_FIXTURES_DIR "/capture/capture_v2007.qvm", [](int, bool, void*) {}));
  std::vector<float> first;
  bool moved = false;
  for (int f = 0; f < 20; ++f) {
    QvCAcquireDeviceData(id, true);
    QvCGenerateMotionFromMocapData(id, true, true, true, false, false);
    std::vector<float> read(3 * static_cast<size_t>(joints.count), NAN);
    ASSERT_TRUE(quvo::tool::ReadJointPositions(id, joints.count, read.data()));
    for (int j = 0; j < joints.count; ++j) {
      float m[7] = {1, 0, 0, 0, 0, 0, 0};
      QvCGetBoneJointMotionData(id, j, m, true);
      for (int k = 0; k < 3; ++k) EXPECT_EQ(read[3 * static_cast<size_t>(j) + k], m[4 + k]) << "frame " << f << " joint " << j;
    }
    if (first.empty()) first = read;
    moved = moved || read != first;
  }
  EXPECT_TRUE(moved) << "the capture did not move the skeleton: the comparison proves little";
  QvCDisconnect(id);
  QvCFinishMocap(id);
}

TEST(JointPositions, AnUnknownInstanceOrTooManyJointsLeaveTheOutputAlone) {
  const int id = QvCStartMocap(-1);
  ASSERT_NE(id, 0);
  quvo::tool::SkeletonJoints joints;
  ASSERT_TRUE(quvo::tool::DefineStandardSkeleton(id, &joints));
  std::vector<float> out(3 * static_cast<size_t>(joints.count + 1), 7.0f);
  EXPECT_FALSE(quvo::tool::ReadJointPositions(id, joints.count + 1, out.data()));
  EXPECT_FALSE(quvo::tool::ReadJointPositions(0, joints.count, out.data()));
  EXPECT_EQ(out, std::vector<float>(out.size(), 7.0f));
  QvCFinishMocap(id);
}

// A server on loopback with one page open, frames of kJoints joints.
class ViewerLive : public ::testing::Test {
 protected:
  static constexpr int kJoints = 5;

  void SetUp() override {
    QUVO_REQUIRE_PRIVATE_NETWORK();
    server_.ReserveLive(kJoints);
    std::string why;
    ASSERT_TRUE(server_.Start("127.0.0.1:0", QUVO_VIEWER_ASSETS, &why)) << why;
    const std::string url = server_.Url();
    ASSERT_TRUE(page_.Open(atoi(url.c_str() + url.rfind(':') + 1)));
    ASSERT_TRUE(WebSocketPage::WaitFor([this] { return server_.Counters().pages == 1; }, 10.0));
  }

  void Publish(uint32_t index, uint32_t emptyFrames = 0) {
    server_.Publish({index, emptyFrames}, Values(3 * kJoints, static_cast<float>(index)).data(), kJoints);
  }

  // Waits for the page's newest status to be this one.
  bool StatusArrives(const quvo::tool::ViewerStatus& status) {
    const std::string expected = quvo::tool::StatusJson(status);
    return WebSocketPage::WaitFor(
        [&] {
          const std::vector<std::string> text = page_.Text();
          return !text.empty() && text.back() == expected;
        },
        10.0);
  }

  // The frame message of index, as the page reads it.
  static std::string Message(uint32_t index) {
    const std::vector<float> v = Values(3 * kJoints, static_cast<float>(index));
    return quvo::tool::EncodeViewerFrame(index, v.data(), kJoints);
  }

  ViewerServer server_;
  WebSocketPage page_;
};

TEST_F(ViewerLive, EveryFrameReachesThePageIntactAlsoAfterTheDispatcherFellAsleep) {
  for (uint32_t n = 0; n < 10; ++n) Publish(n);
  ASSERT_TRUE(WebSocketPage::WaitFor([this] { return page_.Frames() == 10; }, 10.0)) << page_.Frames();
  // Idle long enough for the dispatching thread to sleep until the host wakes it.
  std::this_thread::sleep_for(std::chrono::milliseconds(3 * quvo::tool::kViewerIdleMs));
  Publish(10);
  ASSERT_TRUE(WebSocketPage::WaitFor([this] { return page_.Frames() == 11; }, 10.0)) << page_.Frames();
  const std::vector<std::string> got = page_.Binary();
  ASSERT_EQ(got.size(), 11u);
  for (uint32_t n = 0; n < 11; ++n) EXPECT_EQ(got[n], Message(n)) << "frame " << n;
  EXPECT_EQ(server_.Counters().dropped, 0);
}

// The host posts the status when it changed; the frame counts come with the frames.
TEST_F(ViewerLive, ThePageGetsThePostedStatusWithTheNewestFramesCounts) {
  std::this_thread::sleep_for(std::chrono::milliseconds(3 * quvo::tool::kViewerIdleMs));
  quvo::tool::ViewerStatus status;
  status.step = "calibration";
  status.sensors = {{6, "hips", true}, {11, "head", false}};
  status.hostFrames = 42;
  status.emptyFrames = 2;
  ASSERT_TRUE(server_.PostStatus(status, true));
  EXPECT_TRUE(StatusArrives(status)) << "from an idle server";
  for (uint32_t n = 42; n < 50; ++n) Publish(n, 5);
  status.hostFrames = 50;
  status.emptyFrames = 5;
  EXPECT_TRUE(StatusArrives(status)) << "the counts of frame 49";
  status.step = "capturing";
  status.hostFrames = 48;  // a post never takes the counts back
  ASSERT_TRUE(server_.PostStatus(status, false));
  status.hostFrames = 50;
  EXPECT_TRUE(StatusArrives(status));
}

// A burst the dispatching thread cannot follow: each frame either reaches the page or is
// counted as dropped, and the newest one is the last the page gets.
TEST_F(ViewerLive, ABurstLosesOnlyCountedFramesAndTheNewestWins) {
  constexpr uint32_t kBurst = 400;
  for (uint32_t n = 0; n < kBurst; ++n) Publish(n);
  ASSERT_TRUE(WebSocketPage::WaitFor(
      [&] { return page_.Frames() + server_.Counters().dropped == kBurst; }, 10.0))
      << page_.Frames() << " received, " << server_.Counters().dropped << " dropped";
  const std::vector<std::string> got = page_.Binary();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), Message(kBurst - 1));
  for (size_t k = 1; k < got.size(); ++k) {
    uint32_t before = 0, index = 0;
    memcpy(&before, got[k - 1].data(), 4);
    memcpy(&index, got[k].data(), 4);
    EXPECT_GT(index, before) << "frames out of order";
  }
}

}  // namespace

QUVO_PRIVATE_NETWORK_TEST_MAIN()
