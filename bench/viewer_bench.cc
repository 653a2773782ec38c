// What the viewer of `quvo view` costs the host thread of a live session: per host frame at
// 60 Hz, the CPU time of acquire + solve and, beside it, of the viewer's step (LiveView::Frame:
// reading the joints and handing the frame to the server), with 0, 1 and 10 pages connected.
//
// The pages are loopback WebSocket clients of this program that open /ws with the page's own
// origin and read every message as a browser does (and answer the server's pings). The suit is
// the Transponder simulator streaming the procedural walk to a capture instance with the
// tool's standard humanoid, brought to capturing. Each run lasts 3 s of host frames.
//
// Counters: solve_us and viewer_us (mean thread CPU time per frame, less the cost of reading
// the clock), viewer_p99_us, viewer_percent (viewer_us over solve_us), msgs_per_s (the slowest
// page's messages per second) and dropped (messages the server dropped for full queues).
//
// Runs inside a network namespace of its own (loopback only); without one (not root) it
// measures nothing and says so.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/PrivateNetwork.h"
#include "LiveView.h"
#include "QvRecords/QvMotionData.h"
#include "QvTransponderSim.h"
#include "StandardSkeleton.h"
#include "ViewerServer.h"
#include "benchmark/benchmark.h"
#include "quvo/QvCApi.h"

namespace {

using Clock = std::chrono::steady_clock;
using quvo::tool::LiveView;
using quvo::tool::ViewerServer;

constexpr double kHostRate = 60.0;
constexpr double kRunSeconds = 3.0;

double ThreadCpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// A page: a WebSocket client on its own thread that counts the binary messages it reads.
class PageClient {
 public:
  bool Open(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) return false;
    const std::string host = "127.0.0.1:" + std::to_string(port);
    const std::string request = "GET /ws HTTP/1.1\r\nHost: " + host +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                                "Origin: http://" + host + "\r\n\r\n";
    if (send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return false;
    std::string head;
    char c;
    while (head.size() < 4096 && head.find("\r\n\r\n") == std::string::npos) {
      if (recv(fd_, &c, 1, 0) != 1) return false;
      head += c;
    }
    if (head.rfind("HTTP/1.1 101", 0) != 0) return false;
    reader_ = std::thread([this] { Read(); });
    return true;
  }

  ~PageClient() {
    stop_ = true;
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) close(fd_);
  }

  long long Frames() const { return frames_.load(); }

 private:
  bool ReadExactly(void* to, size_t n) {
    auto* p = static_cast<char*>(to);
    while (n > 0) {
      const ssize_t got = recv(fd_, p, n, 0);
      if (got <= 0) return false;
      p += got;
      n -= static_cast<size_t>(got);
    }
    return true;
  }

  // A client's frame is masked (here with a zero mask).
  void SendControl(uint8_t opcode, const std::string& payload) {
    std::string out;
    out += static_cast<char>(0x80 | opcode);
    out += static_cast<char>(0x80 | payload.size());
    out.append(4, '\0');
    out += payload;
    send(fd_, out.data(), out.size(), MSG_NOSIGNAL);
  }

  void Read() {
    std::string payload;
    while (!stop_) {
      uint8_t head[2];
      if (!ReadExactly(head, 2)) return;
      uint64_t length = head[1] & 0x7f;
      if (length == 126) {
        uint8_t ext[2];
        if (!ReadExactly(ext, 2)) return;
        length = (static_cast<uint64_t>(ext[0]) << 8) | ext[1];
      } else if (length == 127) {
        uint8_t ext[8];
        if (!ReadExactly(ext, 8)) return;
        length = 0;
        for (uint8_t b : ext) length = (length << 8) | b;
      }
      payload.resize(length);
      if (length > 0 && !ReadExactly(&payload[0], length)) return;
      const int opcode = head[0] & 0x0f;
      if (opcode == 0x2) frames_.fetch_add(1);
      if (opcode == 0x9) SendControl(0xA, payload);  // pong
      if (opcode == 0x8) return;
    }
  }

  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<long long> frames_{0};
  std::thread reader_;
};

// The live session: an instance with the tool's standard humanoid, capturing from the
// simulated Transponder.
struct LiveSuit {
  LiveSuit() {
    id = QvCStartMocap(1);
    if (id == 0 || !quvo::tool::DefineStandardSkeleton(id, &joints)) return;
    quvo::sim::QvTransponderSimOptions options;
    options.channel = 1;
    options.rateHz = 60;
    sim = std::make_unique<quvo::sim::QvTransponderSim>(options);
    if (!QvCConnect(id, nullptr) || !sim->Start()) return;
    ready = PumpUntil(kQVStepIdle) && QvCCheckDevice(id, nullptr) && QvCSetupNaturalPose(id, nullptr) &&
            PumpUntil(kQVStepCapturing);
  }
  ~LiveSuit() {
    sim.reset();
    if (id != 0) QvCFinishMocap(id);
  }
  bool PumpUntil(int step) {
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < end) {
      QvCAcquireDeviceData(id, false);
      if (QvCGetDeviceStatus(id) == step) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  int id = 0;
  quvo::tool::SkeletonJoints joints;
  std::unique_ptr<quvo::sim::QvTransponderSim> sim;
  bool ready = false;
};

LiveSuit& Suit() {
  static LiveSuit suit;
  return suit;
}

void BM_ViewerHostFrame(benchmark::State& state) {
  const int pages = static_cast<int>(state.range(0));
  LiveSuit& suit = Suit();
  if (!suit.ready) {
    state.SkipWithError("the simulated suit did not reach capturing");
    return;
  }
  ViewerServer server;
  LiveView view(&server, suit.id, suit.joints, "bench", kHostRate);
  std::string why;
  if (!server.Start("127.0.0.1:0", QUVO_VIEWER_ASSETS, &why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  const int port = atoi(server.Url().c_str() + server.Url().rfind(':') + 1);
  std::vector<std::unique_ptr<PageClient>> clients;
  for (int p = 0; p < pages; ++p) {
    clients.push_back(std::make_unique<PageClient>());
    if (!clients.back()->Open(port)) {
      state.SkipWithError("a page could not open the WebSocket");
      return;
    }
  }
  const auto opened = Clock::now() + std::chrono::seconds(5);
  while (server.Counters().pages < pages && Clock::now() < opened) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  view.Step("capturing");

  // What one reading of the clock adds to each figure.
  double clockCost = 0.0;
  for (int k = 0; k < 1000; ++k) {
    const double t = ThreadCpuSeconds();
    clockCost += ThreadCpuSeconds() - t;
  }
  clockCost /= 1000.0;

  for (auto _ : state) {
    std::vector<double> solve, viewer;
    std::vector<long long> before;
    for (auto& c : clients) before.push_back(c->Frames());
    const long long droppedBefore = server.Counters().dropped;
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / kHostRate));
    const auto start = Clock::now();
    auto tick = start;
    while (tick - start < std::chrono::duration<double>(kRunSeconds)) {
      const double t0 = ThreadCpuSeconds();
      const bool fresh = QvCAcquireDeviceData(suit.id, true);
      QvCGenerateMotionFromMocapData(suit.id, true, true, true, false, false);
      const double t1 = ThreadCpuSeconds();
      view.Frame(fresh);
      const double t2 = ThreadCpuSeconds();
      solve.push_back(t1 - t0 - clockCost);
      viewer.push_back(t2 - t1 - clockCost);
      tick += period;
      std::this_thread::sleep_until(tick);
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the last frames reach the pages
    double slowest = clients.empty() ? 0.0 : 1e300;
    for (size_t c = 0; c < clients.size(); ++c) {
      slowest = std::min(slowest, static_cast<double>(clients[c]->Frames() - before[c]) / wall);
    }
    auto mean = [](const std::vector<double>& v) {
      double sum = 0.0;
      for (double x : v) sum += x;
      return v.empty() ? 0.0 : sum / static_cast<double>(v.size());
    };
    std::vector<double> sorted = viewer;
    std::sort(sorted.begin(), sorted.end());
    const double solveUs = 1e6 * mean(solve), viewerUs = 1e6 * mean(viewer);
    state.SetIterationTime(wall);
    state.counters["solve_us"] = solveUs;
    state.counters["viewer_us"] = viewerUs;
    state.counters["viewer_p99_us"] = sorted.empty() ? 0.0 : 1e6 * sorted[sorted.size() * 99 / 100];
    state.counters["viewer_percent"] = solveUs > 0.0 ? 100.0 * viewerUs / solveUs : 0.0;
    state.counters["msgs_per_s"] = slowest;
    state.counters["dropped"] = static_cast<double>(server.Counters().dropped - droppedBefore);
  }
  clients.clear();
  server.Stop();
}
BENCHMARK(BM_ViewerHostFrame)
    ->Arg(0)
    ->Arg(1)
    ->Arg(10)
    ->ArgName("pages")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!quvo::test::EnterPrivateNetwork()) {
    fprintf(stderr, "viewer_bench: no private network namespace (needs root); nothing measured\n");
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
