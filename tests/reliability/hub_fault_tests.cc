// Faults in the middle of a Hub capture that records device data, driven through the C API
// with the Hub simulator on pseudo-terminals:
// - a hub port hangs up (its pty closes): the host hears the link go, the recording keeps
//   every frame acquired before, a new Hub is taken up by the next connect, and nothing
//   the session held stays open;
// - a hub port falls silent with its line kept up (a Hub that lost power behind its USB
//   adapter): after the silence time-out the host hears the link go as for a hang-up; the
//   Hub that then speaks again harms nothing and is taken up by the next connect;
// - the disk fills up (a 64 KiB tmpfs the test mounts; root only, skipped otherwise): the
//   recording stops by itself, the host hears it once through the error callback (code
//   kQVErrorRecordingFailed on port -1, detail ENOSPC) and in the log, the capture goes on,
//   and the file loads with every frame that reached it whole.
//
// The program runs in network and mount namespaces of its own: the library's TCP server
// listens in the first, the tmpfs is mounted in the second.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>

#include "HubSimulator.h"
#include "QvCapture/iQDataImporter.h"
#include "QvConnection/QvConnectionCallbacks.h"
#include "QvRecords/QvMotionData.h"
#include "QvSerialPort/QvSerialTuning.h"
#include "QvSerialPort/platform/QvSerialPortNames.h"
#include "ReliabilitySupport.h"
#include "quvo/QvCApi.h"
#include "quvo/QvTuning.h"
#include "api/QvLibraryContext.h"
#include "runtime/QvRegistry.h"
#include "support/PrivateNetwork.h"
#include "support/StandardHumanoid.h"
#include "support/TempDir.h"

namespace quvo::test {
namespace {

using hubsim::HubPortConfig;
using hubsim::HubSimulator;

const int kStepTimeoutMs = 5000;
const int kRecordedSensors = 10;  // the Hub's sensors, 1-10

bool privateMounts = false;

struct Heard {
  std::atomic<int> up{0};
  std::atomic<int> down{0};
  std::atomic<int> recordingErrors{0};
  std::atomic<int> otherErrors{0};
  std::atomic<int> lastPort{0};
  std::atomic<int> lastDetail{0};
};
Heard heard;

void OnConnection(int, bool connected, void*) { (connected ? heard.up : heard.down)++; }
void OnSetupPose(int, bool, int, void*) {}
void OnError(int channel, int port, int code, unsigned char detail, void*) {
  if (channel != 0 || code != kQVErrorRecordingFailed) {
    heard.otherErrors++;
    return;
  }
  heard.recordingErrors++;
  heard.lastPort = port;
  heard.lastDetail = detail;
}

class HubFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    QUVO_REQUIRE_PRIVATE_NETWORK();
    saved_ = {qvSerialProbeSleepMs, qvSerialReplyTimeoutMs, qvSerialCloseSleepMs, qvNetworkPollTimeoutMs,
              qvSerialSilenceTimeoutMs};
    qvSerialProbeSleepMs = 20;
    qvSerialReplyTimeoutMs = 300;
    qvSerialCloseSleepMs = 1;
    qvNetworkPollTimeoutMs = 5;
    heard.up = heard.down = heard.recordingErrors = heard.otherErrors = 0;
    LogLines::Get().Watch({"device data recording stopped", "not finished", "link lost", "QVSPConnected 2"});
    QvCBindDebugLogCallback(&LogLines::Sink);
    BaselineThreads();
    before_ = ProcessResources::Now();
  }
  void TearDown() override {
    if (id_ != 0) QvCFinishMocap(id_);
    hub_.reset();
    qvSerialPortPaths = nullptr;
    EXPECT_EQ(qvBeInit, 0);
    EXPECT_TRUE(ThreadsBackTo(before_.threads)) << "threads outlived the library";
    EXPECT_EQ(ProcessResources::Now().descriptors, before_.descriptors) << "descriptors left open";
    EXPECT_EQ(LogLines::Get().Count("not finished"), 0) << "a serial thread had to be abandoned";
    QvCBindDebugLogCallback(nullptr);
    qvSerialProbeSleepMs = saved_[0];
    qvSerialReplyTimeoutMs = saved_[1];
    qvSerialCloseSleepMs = saved_[2];
    qvNetworkPollTimeoutMs = saved_[3];
    qvSerialSilenceTimeoutMs = saved_[4];
  }

  // A new two-port Hub streaming at 120 Hz. The library reads its port list once, when it
  // starts; the list names two links that are pointed at the Hub of the moment, as a USB
  // device that comes back shows under the name it had.
  void StartHub() {
    hub_ = std::make_unique<HubSimulator>();
    for (int port = 0; port < 2; ++port) {
      HubPortConfig config;
      config.hubPort = port;
      config.rateHz = 120;
      config.calibrationStepMs = 20;
      ports_[port] = hub_->AddPort(config);
      ASSERT_NE(ports_[port], nullptr);
    }
    ASSERT_TRUE(hub_->Start());
    ASSERT_FALSE(links_.path().empty());
    portList_.clear();
    for (int port = 0; port < 2; ++port) {
      const std::string link = links_.path() + "/hub" + std::to_string(port);
      remove(link.c_str());
      ASSERT_EQ(symlink(ports_[port]->DevicePath().c_str(), link.c_str()), 0) << strerror(errno);
      portList_ += (port == 0 ? "" : ":") + link;
    }
    qvSerialPortPaths = portList_.c_str();
  }

  void StartInstance() {
    id_ = QvCStartMocap(0);
    ASSERT_NE(id_, 0);
    BuildStandardHumanoid(*QVGetQuvoDevice(static_cast<unsigned>(id_)), HumanoidBase::kReferenceJoint);
    QvCBindMocapErrorCallback(id_, OnError);
  }

  bool Update() { return QvCAcquireDeviceData(id_, false); }
  bool PumpUntil(const std::function<bool()>& done, int timeoutMs = kStepTimeoutMs) {
    return Pump([&] { Update(); }, done, timeoutMs, 1);
  }
  // Connect with both hub ports taken up (a Hub still streaming from the session before
  // included), sensor check, set-up pose, then frames coming (the first few are dropped).
  void Capture() {
    const int up = heard.up.load();
    const int bothFound = LogLines::Get().Count("QVSPConnected 2");
    ASSERT_TRUE(QvCConnect(id_, OnConnection));
    ASSERT_TRUE(PumpUntil([&] { return heard.up.load() > up && QvCGetDeviceStatus(id_) == kQVStepIdle; }))
        << "step " << QvCGetDeviceStatus(id_);
    ASSERT_EQ(LogLines::Get().Count("QVSPConnected 2"), bothFound + 1) << "the check did not find both hub ports";
    ASSERT_TRUE(QvCSetupNaturalPose(id_, OnSetupPose));
    ASSERT_TRUE(PumpUntil([&] { return QvCGetDeviceStatus(id_) == kQVStepCapturing; }))
        << "step " << QvCGetDeviceStatus(id_) << "; hub ports capturing: " << ports_[0]->Capturing() << " "
        << ports_[1]->Capturing();
    ASSERT_TRUE(FramesKeepComing(3));
  }
  // Host updates for ms milliseconds or until stop(frames) holds; the number of updates
  // that acquired a frame.
  int AcquireFor(int ms, const std::function<bool(int)>& stop = [](int) { return false; }) {
    int frames = 0;
    Pump([&] { frames += Update() ? 1 : 0; }, [&] { return stop(frames); }, ms, 1);
    return frames;
  }
  // True when n more frames come within the step time-out.
  bool FramesKeepComing(int n) {
    return AcquireFor(kStepTimeoutMs, [n](int frames) { return frames >= n; }) >= n;
  }

  // Loads a recording and checks that its frames are numbered 0, 1, ... and carry the
  // Hub's sensors; the number of frames, or -1 when it does not load.
  static int LoadedFrames(const std::string& path) {
    iQDataImporter importer;
    if (importer.LoadMocapFile(path.c_str()) == 0) return -1;
    const int count = importer.GetMocapDataNumber();
    for (int k = 0; k < count; ++k) {
      const iQRawMotionData* frame = importer.GetMocapData(k);
      EXPECT_NE(frame, nullptr) << k;
      if (frame == nullptr) continue;
      EXPECT_EQ(frame->frameIndex, k);
      for (int s = 0; s < kRecordedSensors; ++s) EXPECT_EQ(frame->sensors[s].sensorId, s + 1) << "frame " << k;
    }
    return count;
  }

  TempDir links_;
  std::unique_ptr<HubSimulator> hub_;
  hubsim::HubSimPort* ports_[2] = {nullptr, nullptr};
  std::string portList_;
  int id_ = 0;
  ProcessResources before_;
  std::vector<int> saved_;
};

TEST_F(HubFaults, AHangUpMidCaptureKeepsTheRecordingAndTheNextHubIsTakenUp) {
  TempDir dir;
  const std::string path = dir.path() + "/hangup.qvm";
  StartHub();
  StartInstance();
  Capture();
  ASSERT_TRUE(QvCStartRecordDeviceData(id_, path.c_str(), 60.0f));
  int recorded = AcquireFor(kStepTimeoutMs, [](int frames) { return frames >= 10; });
  ASSERT_EQ(recorded, 10);
  ports_[1]->HangUp();
  recorded += AcquireFor(kStepTimeoutMs, [](int) { return heard.down.load() == 1; });
  ASSERT_EQ(heard.down.load(), 1) << "the hang-up went unnoticed";
  EXPECT_EQ(QvCGetDeviceStatus(id_), kQVStepDisconnected);
  EXPECT_EQ(AcquireFor(50), 0) << "frames after the link went";
  QvCFinishRecordDeviceData(id_);
  EXPECT_EQ(LoadedFrames(path), recorded);
  EXPECT_EQ(heard.otherErrors.load(), 0);

  // The hung-up Hub is gone for good; a new one (new ptys under the same names) serves the
  // next session.
  hub_.reset();
  SCOPED_TRACE("the second Hub");
  StartHub();
  Capture();
  EXPECT_TRUE(FramesKeepComing(5));
}

struct SilenceCase {
  const char* name;
  bool silent[2];  // hub ports that stop writing
};

TEST_F(HubFaults, ASilentHubIsReportedLostAndTakenUpAgainOnceItSpeaks) {
  qvSerialSilenceTimeoutMs = 1000;  // short, yet beyond what a busy machine delays a frame by
  StartHub();
  StartInstance();
  const SilenceCase cases[] = {
      {"port 1 silent", {false, true}},
      {"port 0 silent", {true, false}},
      {"both silent", {true, true}},
  };
  int losses = 0;
  for (const SilenceCase& c : cases) {
    SCOPED_TRACE(c.name);
    Capture();
    for (int port = 0; port < 2; ++port) {
      if (c.silent[port]) ports_[port]->Configure([](HubPortConfig& k) { k.silenceAfterFrames = 0; });
    }
    const int down = heard.down.load();
    AcquireFor(kStepTimeoutMs, [&](int) { return heard.down.load() > down; });
    ASSERT_EQ(heard.down.load(), down + 1) << "the silence went unnoticed";
    ++losses;
    EXPECT_EQ(QvCGetDeviceStatus(id_), kQVStepDisconnected);
    EXPECT_EQ(LogLines::Get().Count("link lost"), losses);
    EXPECT_EQ(AcquireFor(50), 0) << "frames after the link went";

    // The Hub speaks again into lines that the host has let go: nothing happens until the
    // host connects again, and then the same Hub serves the next session.
    for (int port = 0; port < 2; ++port) ports_[port]->Configure([](HubPortConfig& k) { k.silenceAfterFrames = -1; });
    EXPECT_EQ(AcquireFor(100), 0);
    EXPECT_EQ(heard.down.load(), down + 1);
  }
  Capture();
  EXPECT_TRUE(FramesKeepComing(5));
  EXPECT_EQ(heard.otherErrors.load(), 0);
}

class FullDisk : public HubFaults {
 protected:
  void SetUp() override {
    HubFaults::SetUp();
    if (IsSkipped()) return;
    if (!privateMounts) GTEST_SKIP() << "needs a mount namespace of its own (run as root)";
    ASSERT_FALSE(dir_.path().empty());
    // 64 KiB: room for a few dozen frames of ten sensors.
    ASSERT_EQ(mount("tmpfs", dir_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k"), 0)
        << strerror(errno);
    mounted_ = true;
  }
  void TearDown() override {
    HubFaults::TearDown();
    if (mounted_) {
      EXPECT_EQ(umount(dir_.path().c_str()), 0) << strerror(errno);
    }
  }
  TempDir dir_;
  bool mounted_ = false;
};

TEST_F(FullDisk, RecordingStopsReportsOnceAndKeepsEveryWholeFrame) {
  const std::string path = dir_.path() + "/full.qvm";
  StartHub();
  StartInstance();
  Capture();
  ASSERT_TRUE(QvCStartRecordDeviceData(id_, path.c_str(), 120.0f));
  // Every acquired frame is written; the one the disk refuses ends the recording.
  const int acquired = AcquireFor(10000, [](int) { return heard.recordingErrors.load() > 0; });
  ASSERT_EQ(heard.recordingErrors.load(), 1) << "the full disk was not reported";
  EXPECT_EQ(heard.lastPort.load(), kQVErrorPortLibrary);
  EXPECT_EQ(heard.lastDetail.load(), ENOSPC);
  EXPECT_EQ(LogLines::Get().Count("device data recording stopped"), 1);
  ASSERT_GT(acquired, 5);

  // The capture goes on; the recording does not come back, nor does its error.
  EXPECT_TRUE(FramesKeepComing(5));
  EXPECT_EQ(QvCGetDeviceStatus(id_), kQVStepCapturing);
  EXPECT_EQ(heard.recordingErrors.load(), 1);
  QvCFinishRecordDeviceData(id_);
  EXPECT_EQ(heard.otherErrors.load(), 0);

  // Every frame but the refused one is in the file, whole.
  EXPECT_EQ(LoadedFrames(path), acquired - 1);
}

TEST_F(FullDisk, ADiskWithNoRoomForTheHeaderStartsNoRecording) {
  // Fill the file system to the last byte.
  const std::string filler = dir_.path() + "/filler";
  FILE* f = fopen(filler.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  setvbuf(f, nullptr, _IONBF, 0);
  const char block[512] = {};
  while (fwrite(block, 1, sizeof(block), f) == sizeof(block)) {
  }
  while (fwrite(block, 1, 1, f) == 1) {
  }
  fclose(f);
  const std::string path = dir_.path() + "/none.qvm";
  StartHub();
  StartInstance();
  Capture();
  EXPECT_FALSE(QvCStartRecordDeviceData(id_, path.c_str(), 60.0f));
  struct stat info;
  EXPECT_NE(stat(path.c_str(), &info), 0) << "a file that is no recording was left";
  EXPECT_TRUE(FramesKeepComing(5));
  EXPECT_EQ(heard.recordingErrors.load(), 0);
  QvCFinishRecordDeviceData(id_);
  remove(filler.c_str());
}

}  // namespace
}  // namespace quvo::test

int main(int argc, char** argv) {
  quvo::test::EnterPrivateNetwork();
  quvo::test::privateMounts = quvo::test::EnterPrivateMounts();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
