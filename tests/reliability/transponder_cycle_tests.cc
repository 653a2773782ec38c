// A Transponder that is killed and started again, 200 times, against one capture instance
// driven through the C API; a flood of half-open and hello-less TCP connections that takes
// every node of the server, which must not keep a real Transponder out for good; and 500
// peers that reconnect without pause, which must not keep it out at all.
//
// Each cycle: the host sets the connection up (QvCConnect), a new simulator connects and is
// adopted (connection callback true), every 20th cycle also streams frames into a running
// capture, then the simulator is killed (sockets closed without a goodbye) and the host
// sees the link go (callback false). Afterwards the process holds the descriptors, threads
// and heap it held after the first cycle, and no receive thread had to be abandoned.
//
// The program runs in a network namespace of its own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "QvRecords/QvMotionData.h"
#include "QvNetwork/QvNetworkSystem.h"
#include "QvNetwork/iQTCPServer.h"
#include "QvTransponderSim.h"
#include "ReliabilitySupport.h"
#include "quvo/QvCApi.h"
#include "quvo/QvTuning.h"
#include "api/QvLibraryContext.h"
#include "runtime/QvRegistry.h"
#include "support/PrivateNetwork.h"
#include "support/StandardHumanoid.h"

namespace quvo::test {
namespace {

using quvo::sim::QvTransponderSim;
using quvo::sim::QvTransponderSimOptions;

const int kCycles = 200;
const int kCaptureEvery = 20;  // cycles that also run a capture
const int kStepTimeoutMs = 5000;
const long long kHeapSlackBytes = 16 * 1024;

std::atomic<int> linksUp{0};
std::atomic<int> linksDown{0};
std::atomic<int> posesAccepted{0};
std::atomic<int> devicesChecked{0};

void OnConnection(int, bool connected, void*) { (connected ? linksUp : linksDown)++; }
void OnSetupPose(int, bool accepted, int, void*) { posesAccepted += accepted ? 1 : 0; }
void OnCheckDevice(int, unsigned char portMask, int, void*) { devicesChecked += portMask == 3 ? 1 : 0; }

class Transponders : public ::testing::Test {
 protected:
  void SetUp() override {
    QUVO_REQUIRE_PRIVATE_NETWORK();
    saved_ = {qvNetworkPollTimeoutMs, qvTCPHelloTimeoutMs};
    qvNetworkPollTimeoutMs = 5;
    linksUp = linksDown = posesAccepted = devicesChecked = 0;
    LogLines::Get().Watch({"not finish", "did not end", "no free node"});
    QvCBindDebugLogCallback(&LogLines::Sink);
    threadsBefore_ = BaselineThreads();
  }
  void TearDown() override {
    if (id_ != 0) QvCFinishMocap(id_);
    EXPECT_EQ(qvBeInit, 0);
    EXPECT_TRUE(ThreadsBackTo(threadsBefore_)) << "threads outlived the library";
    qvNetworkPollTimeoutMs = saved_[0];
    qvTCPHelloTimeoutMs = saved_[1];
    QvCBindDebugLogCallback(nullptr);
  }

  void StartInstance(int channel) {
    id_ = QvCStartMocap(channel);
    ASSERT_NE(id_, 0);
    iQuvoManager* instance = QVGetQuvoDevice(static_cast<unsigned>(id_));
    ASSERT_NE(instance, nullptr);
    BuildStandardHumanoid(*instance, HumanoidBase::kReferenceJoint);
  }

  static QvTransponderSimOptions Options(int channel) {
    QvTransponderSimOptions options;
    options.channel = channel;
    options.rateHz = 120;
    options.reconnect = false;
    return options;
  }

  // One host update: acquire (which runs the connection's Update); true when a frame came.
  bool Update() { return QvCAcquireDeviceData(id_, false); }
  bool PumpUntil(const std::function<bool()>& done, int timeoutMs = kStepTimeoutMs) {
    return Pump([&] { Update(); }, done, timeoutMs);
  }

  int id_ = 0;
  int threadsBefore_ = 0;
  std::vector<int> saved_;
};

TEST_F(Transponders, TwoHundredKillsAndRestartsLeakNothingAndLeaveNoThreadBehind) {
  const int channel = 4;
  StartInstance(channel);
  ProcessResources baseline;
  int captures = 0;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    SCOPED_TRACE(cycle);
    if (cycle == 1) baseline = ProcessResources::Now();  // after the first uses
    ASSERT_TRUE(QvCConnect(id_, OnConnection));
    auto sim = std::make_unique<QvTransponderSim>(Options(channel));
    ASSERT_TRUE(sim->Start());
    ASSERT_TRUE(PumpUntil([&] { return linksUp.load() == cycle + 1; })) << "not adopted";
    ASSERT_EQ(QvCGetDeviceStatus(id_), kQVStepIdle);
    if (cycle % kCaptureEvery == 0) {
      const int checked = devicesChecked.load();
      ASSERT_TRUE(QvCCheckDevice(id_, OnCheckDevice));
      ASSERT_TRUE(PumpUntil([&] { return devicesChecked.load() > checked; }));
      ASSERT_TRUE(QvCSetupNaturalPose(id_, OnSetupPose));
      ASSERT_TRUE(PumpUntil([&] { return QvCGetDeviceStatus(id_) == kQVStepCapturing; }));
      int frames = 0;
      ASSERT_TRUE(Pump([&] { frames += Update() ? 1 : 0; }, [&] { return frames >= 10; }, kStepTimeoutMs))
          << "frames stopped after " << frames;
      ++captures;
    }
    sim->Stop();  // killed: no goodbye on either socket
    ASSERT_TRUE(PumpUntil([&] { return linksDown.load() == cycle + 1; })) << "the lost link went unnoticed";
    EXPECT_EQ(QvCGetDeviceStatus(id_), kQVStepDisconnected);
    EXPECT_FALSE(Update());
  }
  EXPECT_EQ(posesAccepted.load(), captures);
  EXPECT_TRUE(ThreadsBackTo(baseline.threads));
  const ProcessResources after = ProcessResources::Now();
  EXPECT_EQ(after.descriptors, baseline.descriptors) << "descriptors left open";
  // The baseline may still count a thread of the first cycle on its way out: fewer after is
  // no thread left behind.
  EXPECT_LE(after.threads, baseline.threads) << "threads left running";
  EXPECT_LE(after.heapBytes - baseline.heapBytes, kHeapSlackBytes)
      << "heap grew by " << (after.heapBytes - baseline.heapBytes) << " B over " << kCycles << " cycles";
  EXPECT_EQ(LogLines::Get().Count("not finish"), 0) << "a receive thread had to be abandoned";
  EXPECT_EQ(LogLines::Get().Count("did not end"), 0);
}

// A plain TCP peer of the test's own: connects to the server and sends what it is told.
class RawPeer {
 public:
  RawPeer() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    struct sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(6000);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 && connect(fd_, reinterpret_cast<struct sockaddr*>(&to), sizeof(to)) == 0;
  }
  ~RawPeer() {
    if (fd_ >= 0) close(fd_);
  }
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;
  bool connected() const { return connected_; }
  void Send(const std::vector<unsigned char>& bytes) {
    if (send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) connected_ = false;
  }
  // True once the server closed the connection (a read returns end of file or fails).
  bool ClosedByServer() {
    unsigned char byte;
    const ssize_t got = recv(fd_, &byte, 1, MSG_DONTWAIT);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }

 private:
  int fd_;
  bool connected_ = false;
};

TEST_F(Transponders, PeersThatNeverSendAHelloCannotTakeTheServerForGood) {
  qvTCPHelloTimeoutMs = 2000;  // long enough for the whole flood to connect first
  const int channel = 6;
  StartInstance(channel);
  ASSERT_TRUE(QvCConnect(id_, OnConnection));
  iQTCPServer* server = QVGetTCPServer();
  ASSERT_NE(server, nullptr);
  const int nodes = server->GetMaxConnections();
  ASSERT_EQ(nodes, 64);

  // Every node taken: half the peers send a hello that never completes (it claims 32 bytes
  // and sends 5), the others send nothing at all; a few more find no node. One peer at a
  // time, each accepted before the next connects, so that none waits in the listen backlog.
  std::vector<std::unique_ptr<RawPeer>> flood;
  for (int i = 0; i < nodes + 8; ++i) {
    flood.push_back(std::make_unique<RawPeer>());
    ASSERT_TRUE(flood.back()->connected());
    if (i % 2 == 0) flood.back()->Send({0xAF, 0x00, 0x20, 0x00, static_cast<unsigned char>(channel)});
    if (i < nodes) {
      ASSERT_TRUE(WaitUntil([&] { return server->GetNumConnections() == i + 1; }, kStepTimeoutMs)) << i;
    } else {
      ASSERT_TRUE(WaitUntil([&] { return flood.back()->ClosedByServer(); }, kStepTimeoutMs)) << i;
    }
  }
  EXPECT_EQ(server->GetNumConnections(), nodes);

  // A Transponder that keeps trying gets in once the stale peers were given up.
  QvTransponderSimOptions options = Options(channel);
  options.reconnect = true;
  QvTransponderSim sim(options);
  ASSERT_TRUE(sim.Start());
  ASSERT_TRUE(PumpUntil([&] { return linksUp.load() == 1; }, qvTCPHelloTimeoutMs + kStepTimeoutMs))
      << "the Transponder never got a node";
  EXPECT_EQ(QvCGetDeviceStatus(id_), kQVStepIdle);
  // Every flooding peer is closed by the server in its time, none of them was adopted.
  int closed = 0;
  EXPECT_TRUE(WaitUntil([&] {
    closed = 0;
    for (auto& peer : flood) closed += peer->ClosedByServer() ? 1 : 0;
    return closed == static_cast<int>(flood.size());
  }, qvTCPHelloTimeoutMs + kStepTimeoutMs)) << closed << " of " << flood.size() << " closed";
  EXPECT_GE(LogLines::Get().Count("no free node"), 8);
  EXPECT_TRUE(WaitUntil([&] { return server->GetNumConnections() == 1; }, kStepTimeoutMs));
  EXPECT_EQ(linksUp.load(), 1);
  sim.Stop();
}

double ProcessCpuSeconds() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Peers that connect to the server from 127.0.0.2-9, never send a byte and connect again
// the moment their connection ends, as fast as they can; spread over a few threads that
// each keep their share of sockets in flight.
class ReconnectingPeers {
 public:
  ReconnectingPeers(int peers, int threads) {
    for (int t = 0; t < threads; ++t) {
      workers_.emplace_back([this, t, peers, threads] { Run(t, peers / threads); });
    }
  }
  ~ReconnectingPeers() { Stop(); }
  void Stop() {
    stop_.store(true);
    for (std::thread& worker : workers_) {
      if (worker.joinable()) worker.join();
    }
  }
  long Connects() const { return connects_.load(); }
  double CpuSeconds() const { return static_cast<double>(cpuNs_.load()) / 1e9; }

 private:
  void Run(int thread, int count) {
    std::vector<struct pollfd> fds(static_cast<size_t>(count), pollfd{-1, POLLIN, 0});
    while (!stop_.load()) {
      for (int i = 0; i < count; ++i) {
        if (fds[i].fd >= 0) continue;
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        struct sockaddr_in from = {};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(0x7F000002u + static_cast<uint32_t>((thread * count + i) % 8));
        bind(fd, reinterpret_cast<struct sockaddr*>(&from), sizeof(from));
        struct sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(6000);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(fd, reinterpret_cast<struct sockaddr*>(&to), sizeof(to));
        fds[i].fd = fd;
        connects_.fetch_add(1);
      }
      if (poll(fds.data(), fds.size(), 1) <= 0) continue;
      for (struct pollfd& p : fds) {
        if (p.revents == 0) continue;
        close(p.fd);  // closed by the server (or refused): at once again
        p.fd = -1;
        p.revents = 0;
      }
    }
    for (struct pollfd& p : fds) {
      if (p.fd >= 0) close(p.fd);
    }
    struct timespec used;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    cpuNs_.fetch_add(used.tv_sec * 1000000000LL + used.tv_nsec);
  }

  std::atomic<bool> stop_{false};
  std::atomic<long> connects_{0};
  std::atomic<long long> cpuNs_{0};
  std::vector<std::thread> workers_;
};

TEST_F(Transponders, ReconnectingPeersDoNotKeepAWaitedTransponderOut) {
  const int channel = 4;
  StartInstance(channel);
  ASSERT_TRUE(QvCConnect(id_, OnConnection));
  const double cpuBefore = ProcessCpuSeconds();
  const auto churnStarted = std::chrono::steady_clock::now();
  ReconnectingPeers peers(500, 5);
  // The churn fills every node first.
  ASSERT_TRUE(WaitUntil([] { return QVGetTCPServer()->GetNumConnections() == 64; }, kStepTimeoutMs));
  ASSERT_TRUE(WaitUntil([&] { return peers.Connects() > 2000; }, kStepTimeoutMs));

  QvTransponderSim sim(Options(channel));
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(sim.Start());
  const long connectsBefore = peers.Connects();
  const bool adopted = PumpUntil([&] { return linksUp.load() == 1; });
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const long connectsDuring = peers.Connects() - connectsBefore;
  // Half a second more of churn with the Transponder adopted, for the CPU figure.
  PumpUntil([] { return false; }, 500);
  const long connects = peers.Connects();
  peers.Stop();
  const double churned = std::chrono::duration<double>(std::chrono::steady_clock::now() - churnStarted).count();
  const double libraryCpu = ProcessCpuSeconds() - cpuBefore - peers.CpuSeconds();
  printf("adopted after %.3f s under churn (%ld peer connections meanwhile); %ld peer connections in %.2f s "
         "cost the library and the host thread %.0f%% of a core\n",
         seconds, connectsDuring, connects, churned, 100.0 * libraryCpu / churned);
  ASSERT_TRUE(adopted) << "the Transponder was kept out";
  // The churn ran before the Transponder came (above) and still ran after its adoption.
  EXPECT_GT(connects, connectsBefore + connectsDuring) << "the adoption did not happen while the peers churned";
  EXPECT_LT(seconds, 5.0);  // 1 s expected; generous for a loaded machine
  EXPECT_EQ(QvCGetDeviceStatus(id_), kQVStepIdle);
  sim.Stop();
}

}  // namespace
}  // namespace quvo::test

QUVO_PRIVATE_NETWORK_TEST_MAIN()
