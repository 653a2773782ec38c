// What the viewer of `quvo view` costs the host thread of a live session: per host frame at
// 60 Hz, the CPU time of acquire + solve and, beside it, of the viewer's step (LiveView::Frame:
// reading the joints and handing the frame to the server), with 0, 1 and 10 pages connected.
//
// The pages are loopback WebSocket clients of this program that open /ws with the page's own
// origin and read every message as a browser does (and answer the server's pings). The suit is
// the Transponder simulator streaming the procedural walk to a capture instance with the
// tool's standard humanoid, brought to capturing. Each run lasts 3 s of host frames.
//
// Counters: solve_us and viewer_us (mean thread CPU time per frame, less clock_us: what one
// reading of the clock adds, measured in the same loop), viewer_p99_us, viewer_percent
// (viewer_us over solve_us), msgs_per_s (the slowest page's messages per second) and dropped
// (messages the server dropped for full queues).
//
// Runs inside a network namespace of its own (loopback only); without one (not root) it
// measures nothing and says so.
#include <stdio.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../tests/tools/WebSocketPage.h"
#include "LiveSession.h"
#include "LiveView.h"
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

// The live session as `quvo view --channel 1` runs it against `quvo sim transponder`: the
// tool's standard humanoid and session steps (connect, check devices, calibration, natural
// pose) with the simulator's defaults (15 sensors, 100 Hz).
struct LiveSuit {
  LiveSuit() {
    QvCBindDebugLogCallback([](const char*) {});
    id = QvCStartMocap(1);
    if (id == 0 || !quvo::tool::DefineStandardSkeleton(id, &joints)) return;
    quvo::sim::QvTransponderSimOptions options;
    options.channel = 1;
    options.extraSensors = {11, 12, 13, 16, 17};
    sim = std::make_unique<quvo::sim::QvTransponderSim>(options);
    sim->Start();
    session = std::make_unique<quvo::tool::LiveSession>(id, 1);
    ready = session->Connect(10.0) && session->CheckDevices(10.0) && session->Calibrate(10.0) &&
            session->SetupPose(10.0);
  }
  ~LiveSuit() {
    session.reset();
    sim.reset();
    if (id != 0) QvCFinishMocap(id);
  }

  int id = 0;
  quvo::tool::SkeletonJoints joints;
  std::unique_ptr<quvo::sim::QvTransponderSim> sim;
  std::unique_ptr<quvo::tool::LiveSession> session;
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
  view.Follow(suit.session.get());
  std::string why;
  if (!server.Start("127.0.0.1:0", QUVO_VIEWER_ASSETS, &why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  const int port = atoi(server.Url().c_str() + server.Url().rfind(':') + 1);
  std::vector<std::unique_ptr<quvo::test::WebSocketPage>> clients;
  for (int p = 0; p < pages; ++p) {
    clients.push_back(std::make_unique<quvo::test::WebSocketPage>());
    if (!clients.back()->Open(port)) {
      state.SkipWithError("a page could not open the WebSocket");
      return;
    }
  }
  const auto opened = Clock::now() + std::chrono::seconds(5);
  while (server.Counters().pages < pages && Clock::now() < opened) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  view.Step("capturing");

  for (auto _ : state) {
    std::vector<double> solve, viewer, reading;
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
      reading.push_back(ThreadCpuSeconds() - t2);  // what one reading of the clock adds, here
      solve.push_back(t1 - t0);
      viewer.push_back(t2 - t1);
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
    std::sort(viewer.begin(), viewer.end());
    const double clockUs = 1e6 * mean(reading);
    const double solveUs = 1e6 * mean(solve) - clockUs, viewerUs = 1e6 * mean(viewer) - clockUs;
    state.SetIterationTime(wall);
    state.counters["clock_us"] = clockUs;
    state.counters["solve_us"] = solveUs;
    state.counters["viewer_us"] = viewerUs;
    state.counters["viewer_p99_us"] = viewer.empty() ? 0.0 : 1e6 * viewer[viewer.size() * 99 / 100] - clockUs;
    state.counters["viewer_percent"] = solveUs > 0.0 ? 100.0 * viewerUs / solveUs : 0.0;
    state.counters["msgs_per_s"] = slowest;
    state.counters["dropped"] = static_cast<double>(server.Counters().dropped - droppedBefore);
  }
  suit.session->OnPump({});  // the view goes before the session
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
