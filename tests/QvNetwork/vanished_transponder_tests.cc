// A Transponder that vanishes without a goodbye: it loses power or leaves radio range, so
// no FIN ever comes. The host must notice (TCP keepalive; while capturing, a stream that
// stays silent), report the lost link as for a hang-up, and take the Transponder again
// once it is back.
//
// The Transponder simulator runs in a namespace of its own, reached over a veth pair whose
// far end the test takes down; everything runs inside namespaces this program made. The
// silence rules that need no cut link run on loopback. Also: the keepalive settings that
// reach the socket.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QvRecords/QvMotionData.h"
#include "QvConnection/iQNetworkConnection.h"
#include "QvNetwork/QvNetworkTuning.h"
#include "QvNetwork/platform/QvSocketPlatform.h"
#include "QvTransponderSim.h"
#include "engine/iQuvoManager.h"
#include "quvo/QvCApi.h"
#include "api/QvLibraryContext.h"
#include "runtime/QvRegistry.h"
#include "support/FarNetwork.h"
#include "support/PrivateNetwork.h"
#include "support/StandardHumanoid.h"

namespace quvo::test {
namespace {

using quvo::sim::QvTransponderSim;
using quvo::sim::QvTransponderSimOptions;
using Clock = std::chrono::steady_clock;

const int kChannel = 5;
const int kStepTimeoutMs = 5000;

std::atomic<int> linksUp{0};
std::atomic<int> linksDown{0};
void OnConnection(int, bool connected, void*) { (connected ? linksUp : linksDown)++; }
void OnCheckDevice(int, unsigned char, int, void*) {}
void OnSetupPose(int, bool, int, void*) {}

// Every log line, from whatever thread logged.
std::mutex logMutex;
std::vector<std::string> logLines;
// Every log line, from whatever thread logged; with QUVO_TEST_LOG set also printed.
void LogSink(const char* line) {
  static const bool echo = getenv("QUVO_TEST_LOG") != nullptr;
  if (echo) fprintf(stderr, "%s\n", line);
  std::lock_guard<std::mutex> lock(logMutex);
  logLines.emplace_back(line);
}
int LogCount(const std::string& text) {
  std::lock_guard<std::mutex> lock(logMutex);
  int count = 0;
  for (const std::string& line : logLines) count += line.find(text) != std::string::npos ? 1 : 0;
  return count;
}

TEST(KeepAlive, TimesReachTheSocketRoundedUpToWholeSeconds) {
  struct {
    int idleMs, intervalMs, probes;
    int result, idleS, intervalS;
    unsigned userTimeoutMs;  // bound on unacknowledged data: idle + interval x probes
  } const cases[] = {
      {2000, 1000, 3, 1, 2, 1, 5000},
      {1500, 400, 2, 1, 2, 1, 4000},
      {1, 1, 1, 1, 1, 1, 2000},
      {0, 1000, 3, 0, 0, 0, 0},
      {1000, 0, 3, 0, 0, 0, 0},
      {1000, 1000, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.idleMs << " / " << c.intervalMs << " / " << c.probes);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(QVPlatformSetKeepAlive(fd, c.idleMs, c.intervalMs, c.probes), c.result);
    int on = -1, idle = -1, interval = -1, probes = -1;
    unsigned userTimeout = 1;
    socklen_t size = sizeof(int);
    getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, &size);
    EXPECT_EQ(on, c.result);
    if (c.result == 1) {
      getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &size);
      getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, &size);
      getsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, &size);
      getsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, &size);
      EXPECT_EQ(idle, c.idleS);
      EXPECT_EQ(interval, c.intervalS);
      EXPECT_EQ(probes, c.probes);
      EXPECT_EQ(userTimeout, c.userTimeoutMs);
    }
    close(fd);
  }
  EXPECT_EQ(QVPlatformSetKeepAlive(-1, 1000, 1000, 1), 0);
}

class Vanishing : public ::testing::Test {
 protected:
  void SetUp() override {
    QUVO_REQUIRE_PRIVATE_NETWORK();
    saved_ = {qvNetworkPollTimeoutMs, qvTCPKeepAliveIdleMs, qvTCPKeepAliveIntervalMs, qvTCPKeepAliveProbes,
              qvNetworkSilenceTimeoutMs};
    qvNetworkPollTimeoutMs = 5;
    linksUp = linksDown = 0;
    {
      std::lock_guard<std::mutex> lock(logMutex);
      logLines.clear();
    }
    QvCBindDebugLogCallback(&LogSink);
  }
  void TearDown() override {
    if (HasFailure()) {
      std::lock_guard<std::mutex> lock(logMutex);
      for (const std::string& line : logLines) fprintf(stderr, "log: %s\n", line.c_str());
    }
    sims_.clear();  // before the library: a simulator thread may still send
    if (id_ != 0) QvCFinishMocap(id_);
    EXPECT_EQ(qvBeInit, 0);
    if (saved_.size() == 5) {
      qvNetworkPollTimeoutMs = saved_[0];
      qvTCPKeepAliveIdleMs = saved_[1];
      qvTCPKeepAliveIntervalMs = saved_[2];
      qvTCPKeepAliveProbes = saved_[3];
      qvNetworkSilenceTimeoutMs = saved_[4];
    }
    QvCBindDebugLogCallback(nullptr);
  }

  void StartInstance() {
    id_ = QvCStartMocap(kChannel);
    ASSERT_NE(id_, 0);
    iQuvoManager* instance = QVGetQuvoDevice(static_cast<unsigned>(id_));
    ASSERT_NE(instance, nullptr);
    BuildStandardHumanoid(*instance, HumanoidBase::kReferenceJoint);
  }
  iQNetworkConnection* Connection() {
    iQuvoManager* instance = QVGetQuvoDevice(static_cast<unsigned>(id_));
    return instance != nullptr ? dynamic_cast<iQNetworkConnection*>(instance->GetDataConnection()) : nullptr;
  }

  static QvTransponderSimOptions Options(const std::string& host, int rateHz = 120) {
    QvTransponderSimOptions options;
    options.host = host;
    options.channel = kChannel;
    options.rateHz = rateHz;
    options.reconnect = true;
    return options;
  }

  // One host update; true when it handed out a frame.
  bool Update() { return QvCAcquireDeviceData(id_, false); }
  bool PumpUntil(const std::function<bool()>& done, int timeoutMs = kStepTimeoutMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      Update();
      if (done()) return true;
      if (Clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // Pumps for a while; the number of frames handed out.
  int PumpFor(int ms) {
    int frames = 0;
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
      frames += Update() ? 1 : 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return frames;
  }

  // Connect, wait for the adoption number `link`, and optionally run a capture with frames.
  void Adopt(int link) {
    ASSERT_TRUE(QvCConnect(id_, OnConnection));
    ASSERT_TRUE(PumpUntil([&] { return linksUp.load() == link; })) << "not adopted";
    ASSERT_EQ(QvCGetDeviceStatus(id_), kQVStepIdle);
  }
  void Capture() {
    ASSERT_TRUE(QvCCheckDevice(id_, OnCheckDevice));
    ASSERT_TRUE(QvCSetupNaturalPose(id_, OnSetupPose));
    ASSERT_TRUE(PumpUntil([&] { return QvCGetDeviceStatus(id_) == kQVStepCapturing; }));
    int frames = 0;
    const auto end = Clock::now() + std::chrono::milliseconds(kStepTimeoutMs);
    while (frames < 10 && Clock::now() < end) {
      frames += Update() ? 1 : 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_GE(frames, 10) << "frames stopped; step " << QvCGetDeviceStatus(id_) << ", links lost "
                          << linksDown.load() << ", frames sent " << (sims_.empty() ? 0 : sims_.back()->FramesSent());
  }

  // The lost link as a hang-up reports it: callback false once, step 0, nothing handed out,
  // the frame receiver gone, and a log line that names the reason.
  void ExpectReportedLost(const std::string& reason) {
    EXPECT_EQ(linksDown.load(), 1);
    EXPECT_EQ(QvCGetDeviceStatus(id_), kQVStepDisconnected);
    EXPECT_FALSE(Update());
    ASSERT_NE(Connection(), nullptr);
    EXPECT_EQ(Connection()->GetUDPSocket(), nullptr) << "the frame receiver was kept";
    EXPECT_EQ(LogCount("link lost on channel " + std::to_string(kChannel) + ": " + reason), 1) << reason;
    EXPECT_EQ(LogCount("not finish"), 0) << "the frame receiver had to be abandoned";
  }

  QvTransponderSim& AddSim(const QvTransponderSimOptions& options) {
    sims_.push_back(std::make_unique<QvTransponderSim>(options));
    return *sims_.back();
  }

  int id_ = 0;
  std::vector<int> saved_;
  std::vector<std::unique_ptr<QvTransponderSim>> sims_;
};

enum class Return { kSameTransponder, kRestarted };

TEST_F(Vanishing, ACutLinkIsReportedLostAndTheTransponderIsTakenAgain) {
  if (!FarNetwork::Available()) GTEST_SKIP() << "iproute2 (ip) is not installed";
  // Keepalive gives up after about 2 s here (1 s quiet, one probe of 1 s).
  struct {
    const char* name;
    bool capturing;
    int keepAliveIdleMs;  // 0: keepalive off
    int silenceMs;        // 0: no silence limit
    const char* reason;
    Return back;
  } const cases[] = {
      {"idle, keepalive", false, 1000, 1000, "no answer from the Transponder", Return::kSameTransponder},
      {"capturing, silence alone", true, 0, 1000, "no frame for 1000 ms", Return::kRestarted},
      {"capturing, silence first", true, 1000, 1000, "no frame for 1000 ms", Return::kSameTransponder},
      {"capturing, keepalive alone", true, 1000, 0, "no answer from the Transponder", Return::kRestarted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qvTCPKeepAliveIdleMs = c.keepAliveIdleMs;
    qvTCPKeepAliveIntervalMs = 1000;
    qvTCPKeepAliveProbes = 1;
    qvNetworkSilenceTimeoutMs = c.silenceMs;
    linksUp = linksDown = 0;
    {
      std::lock_guard<std::mutex> lock(logMutex);
      logLines.clear();
    }
    FarNetwork far;
    ASSERT_TRUE(far.Make());
    StartInstance();
    QvTransponderSim* sim = &AddSim(Options(far.HostAddress()));
    ASSERT_TRUE(far.RunThere([&] { sim->Start(); }));
    ASSERT_NO_FATAL_FAILURE(Adopt(1));
    if (c.capturing) {
      ASSERT_NO_FATAL_FAILURE(Capture());
    }
    ASSERT_EQ(linksDown.load(), 0) << "lost while the link was still up";

    ASSERT_TRUE(far.SetPeerLink(false));
    ASSERT_TRUE(PumpUntil([&] { return linksDown.load() > 0; }, 3 * kStepTimeoutMs)) << "the vanished peer went unnoticed";
    ExpectReportedLost(c.reason);
    EXPECT_EQ(linksUp.load(), 1);
    // The second session only has to show that the Transponder is taken again: a silence
    // limit as long as the default keeps a busy machine's hiccups out of it.
    qvNetworkSilenceTimeoutMs = 3000;

    if (c.back == Return::kRestarted) {
      sim->Stop();  // it was gone; now a new one starts
      ASSERT_TRUE(far.SetPeerLink(true));
      sim = &AddSim(Options(far.HostAddress()));
      ASSERT_TRUE(far.RunThere([&] { sim->Start(); }));
    } else {
      // The same Transponder comes back into range and talks on its old link, as if
      // nothing had happened; its frames (when it streamed) go on as well.
      ASSERT_TRUE(far.SetPeerLink(true));
      sim->SendError(0, 5, 0);
      PumpFor(100);
      EXPECT_EQ(QvCGetDeviceStatus(id_), kQVStepDisconnected) << "a stale link came back to life";
    }
    ASSERT_NO_FATAL_FAILURE(Adopt(2));
    ASSERT_NO_FATAL_FAILURE(Capture());
    EXPECT_EQ(linksDown.load(), 1);
    sims_.clear();
    QvCFinishMocap(id_);
    id_ = 0;
  }
}

// On loopback: the stream goes silent while TCP stays up; a stream that is merely slow, or a
// host that stops updating for longer than the limit while frames keep coming, is no loss.
TEST_F(Vanishing, SilenceCountsFromTheLastFrameThatArrived) {
  qvTCPKeepAliveIdleMs = 0;
  qvNetworkSilenceTimeoutMs = 1000;
  struct {
    const char* name;
    int rateHz;
    bool silent;       // the simulator stops streaming, its TCP link stays
    int hostPauseMs;   // the host makes no update for this long
    bool lost;
  } const cases[] = {
      {"stream stops", 120, true, 0, true},
      {"slow stream", 4, false, 0, false},
      {"host pauses", 120, false, 2500, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    linksUp = linksDown = 0;
    {
      std::lock_guard<std::mutex> lock(logMutex);
      logLines.clear();
    }
    StartInstance();
    QvTransponderSim& sim = AddSim(Options("127.0.0.1", c.rateHz));
    ASSERT_TRUE(sim.Start());
    ASSERT_NO_FATAL_FAILURE(Adopt(1));
    ASSERT_TRUE(QvCCheckDevice(id_, OnCheckDevice));
    ASSERT_TRUE(QvCSetupNaturalPose(id_, OnSetupPose));
    ASSERT_TRUE(PumpUntil([&] { return QvCGetDeviceStatus(id_) == kQVStepCapturing; }));
    if (c.silent) sim.SetSilent(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(c.hostPauseMs));
    if (c.lost) {
      ASSERT_TRUE(PumpUntil([&] { return linksDown.load() > 0; }));
      ExpectReportedLost("no frame for 1000 ms");
      // The Transponder saw its link closed and comes again.
      qvNetworkSilenceTimeoutMs = 3000;
      sim.SetSilent(false);
      ASSERT_NO_FATAL_FAILURE(Adopt(2));
      ASSERT_NO_FATAL_FAILURE(Capture());
    } else {
      const int frames = PumpFor(2500);
      EXPECT_EQ(linksDown.load(), 0);
      EXPECT_EQ(QvCGetDeviceStatus(id_), kQVStepCapturing);
      EXPECT_GT(frames, 0);
      EXPECT_EQ(LogCount("link lost"), 0);
    }
    sims_.clear();
    QvCFinishMocap(id_);
    id_ = 0;
  }
}

// A hang-up (FIN) is logged like the other losses.
TEST_F(Vanishing, AHangUpIsLoggedWithItsReason) {
  StartInstance();
  QvTransponderSim& sim = AddSim(Options("127.0.0.1"));
  ASSERT_TRUE(sim.Start());
  ASSERT_NO_FATAL_FAILURE(Adopt(1));
  sim.SetReconnect(false);
  sim.HangUp();
  ASSERT_TRUE(PumpUntil([&] { return linksDown.load() > 0; }));
  ExpectReportedLost("the connection closed");
}

}  // namespace
}  // namespace quvo::test

QUVO_PRIVATE_NETWORK_TEST_MAIN()
