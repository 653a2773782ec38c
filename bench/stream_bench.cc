// The motion stream's cost on the host's thread and the frame rate one receiver takes.
//
// The standard humanoid (21 bones streamed) is solved through the C API from sensor
// rotations of its own, as a host does. Baseline in the same run: the same frame without a
// stream. With the stream, each solve also reads the motion back through the C API, computes
// the VMC pose, serialises the bundles and hands them to a non-blocking socket; a thread
// drains a loopback receiver meanwhile (on loopback the sender's sendto also runs the
// receiving side's kernel path and wakes it). BM_SustainedToOneReceiver sends frames back to back
// and counts what the receiver got: frames per second taken and lost. Runs in a private
// network namespace.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "../tests/QvStream/StreamHost.h"
#include "../tests/support/LoopbackReceiver.h"

namespace {

using quvo::test::StreamHost;

// A loopback receiver on its own thread, counting frames (a frame ends with /VMC/Ext/T).
class DrainingReceiver {
 public:
  DrainingReceiver() { thread_ = std::thread([this] { Run(); }); }
  ~DrainingReceiver() {
    stop_ = true;
    thread_.join();
  }
  int port() const { return socket_.port(); }
  long long Frames() const { return frames_.load(); }

 private:
  void Run() {
    char buffer[2048];
    pollfd p = {socket_.fd(), POLLIN, 0};
    while (!stop_) {
      if (poll(&p, 1, 20) <= 0) continue;
      for (ssize_t n; (n = recv(socket_.fd(), buffer, sizeof(buffer), MSG_DONTWAIT)) > 0;) {
        if (memmem(buffer, static_cast<size_t>(n), "/VMC/Ext/T", 10) != nullptr) ++frames_;
      }
    }
  }
  quvo::test::LoopbackReceiver socket_;
  std::atomic<bool> stop_{false};
  std::atomic<long long> frames_{0};
  std::thread thread_;
};

void BM_SolveWithoutStream(benchmark::State& state) {
  StreamHost host;
  int f = 0;
  for (auto _ : state) benchmark::DoNotOptimize(host.Solve(f++));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SolveWithoutStream);

void BM_SolveAndStream(benchmark::State& state) {
  StreamHost host;
  DrainingReceiver receiver;
  QvSStartStream(host.id(), "127.0.0.1", receiver.port());
  int f = 0;
  for (auto _ : state) benchmark::DoNotOptimize(host.Solve(f++));
  QvSStreamCounts counts = {};
  QvSGetStreamCounts(host.id(), &counts);
  state.counters["datagrams_per_frame"] = static_cast<double>(counts.datagrams + counts.dropped) /
                                          static_cast<double>(state.iterations());
  state.counters["bytes_per_frame"] = static_cast<double>(counts.bytes) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SolveAndStream);

// The same with a destination the system refuses at once (no route in the namespace): the
// stream's own work and two failing sendto calls, without a receiver to wake.
void BM_SolveAndStreamNoRoute(benchmark::State& state) {
  StreamHost host;
  QvSStartStream(host.id(), "192.0.2.1", 39539);
  int f = 0;
  for (auto _ : state) benchmark::DoNotOptimize(host.Solve(f++));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SolveAndStreamNoRoute);

// Frames back to back for the benchmark's time; the receiver's count after it drained.
void BM_SustainedToOneReceiver(benchmark::State& state) {
  StreamHost host;
  DrainingReceiver receiver;
  QvSStartStream(host.id(), "127.0.0.1", receiver.port());
  int f = 0;
  const auto begin = std::chrono::steady_clock::now();
  for (auto _ : state) host.Solve(f++);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  QvSStreamCounts counts = {};
  QvSGetStreamCounts(host.id(), &counts);
  for (int i = 0; i < 100 && receiver.Frames() < counts.frames; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  state.counters["sent_frames_per_s"] = static_cast<double>(counts.frames) / seconds;
  state.counters["received_frames_per_s"] = static_cast<double>(receiver.Frames()) / seconds;
  state.counters["lost_frames"] = static_cast<double>(f - receiver.Frames());
}
BENCHMARK(BM_SustainedToOneReceiver)->MinTime(2.0)->UseRealTime();

}  // namespace
