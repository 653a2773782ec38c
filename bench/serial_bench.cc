// The Hub link over pseudo-terminals, against the Hub simulator: the CPU the process uses
// over 5 s with the library started and a two-port Hub connected but idle (host asleep,
// and host updating at 60 Hz), and the latency from the simulator writing a data frame to
// the frame handed out by GetMocapData (p50 and p99 over 2,000 frames, host polling), with
// the receivers' default 1 ms pause after a read and without it.
//
// The simulator runs on a thread of this process; its own CPU time is taken off the
// figure. The library starts its network system with the instance, so the program runs in
// a network namespace of its own when it may make one.
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "../tests/support/PrivateNetwork.h"
#include "HubSimulator.h"
#include "QvConnection/iQSerialPortConnection.h"
#include "QvSerialPort/QvSerialTuning.h"
#include "QvSerialPort/iQSerialPortCommand.h"
#include "QvSerialPort/platform/QvSerialPortNames.h"
#include "benchmark/benchmark.h"
#include "engine/iQuvoManager.h"
#include "runtime/QvLifecycle.h"
#include "runtime/QvRegistry.h"

namespace {

using Clock = std::chrono::steady_clock;

double ProcessCpuSeconds() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
         usage.ru_stime.tv_usec / 1e6;
}

// The library on channel 0 with a serial connection, and a simulated two-port Hub.
class HubRig {
 public:
  ~HubRig() {
    if (id_ != 0) QVFinishMocap(id_);
    sim_.Stop();
    qvSerialPortPaths = nullptr;
  }

  bool Connect() {
    qvSerialProbeSleepMs = 20;
    qvSerialReplyTimeoutMs = 300;
    for (int hubPort = 0; hubPort < 2; ++hubPort) {
      quvo::hubsim::HubPortConfig config;
      config.hubPort = hubPort;
      config.rateHz = 0;  // frames only when the benchmark writes them
      ports_[hubPort] = sim_.AddPort(config);
      if (ports_[hubPort] == nullptr) return false;
    }
    sim_.Start();
    paths_ = sim_.PortList();
    qvSerialPortPaths = paths_.c_str();
    id_ = QVStartMocap(0);
    iQuvoManager* instance = QVGetQuvoDevice(id_);
    if (instance == nullptr) return false;
    connection_ = new iQSerialPortConnection();
    instance->dataConnection = connection_;
    if (connection_->SetupDeviceConnection(0, connection_, instance) != 1) return false;
    return PumpUntil([&] { return connection_->GetMocapStep() == kQVStepIdle; });
  }

  bool StartCapture() {
    unsigned char start[5];
    memcpy(start, iQSerialPortCommand::Cmd_StartMotionCapture, 5);
    connection_->SendCommand(start, 5);
    if (!PumpUntil([&] { return connection_->GetMocapStep() == kQVStepCapturing; })) return false;
    for (int i = 0; i < 50; ++i) {  // past the frames dropped after the start
      ports_[0]->SendDataFrame();
      ports_[1]->SendDataFrame();
      if (PumpUntil([&] { return connection_->GetMocapData(0, nullptr) != nullptr; }, 20)) return true;
    }
    return false;
  }

  bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < end) {
      connection_->Update();
      if (done()) return true;
      usleep(1000);
    }
    return false;
  }

  quvo::hubsim::HubSimulator sim_;
  quvo::hubsim::HubSimPort* ports_[2] = {nullptr, nullptr};
  std::string paths_;
  unsigned id_ = 0;
  iQSerialPortConnection* connection_ = nullptr;
};

// Idle connected Hub (step 4, receivers polling), host asleep or updating at host_hz.
void BM_IdleConnectedHubCpu(benchmark::State& state) {
  const int hostHz = static_cast<int>(state.range(0));
  for (auto _ : state) {
    HubRig rig;
    if (!rig.Connect()) {
      state.SkipWithError("the simulated Hub did not connect");
      return;
    }
    const double cpu0 = ProcessCpuSeconds();
    const double sim0 = rig.sim_.CpuSeconds();
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(5);
    while (Clock::now() < end) {
      if (hostHz > 0) {
        rig.connection_->Update();
        usleep(static_cast<useconds_t>(1000000 / hostHz));
      } else {
        usleep(100000);
      }
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = (ProcessCpuSeconds() - cpu0) - (rig.sim_.CpuSeconds() - sim0);
    state.counters["cpu_percent_of_one_core"] = 100.0 * cpu / wall;
  }
}
BENCHMARK(BM_IdleConnectedHubCpu)->Arg(0)->Arg(60)->ArgName("host_hz")->Iterations(1)->Unit(benchmark::kSecond);

// Simulator write -> frame from GetMocapData, with the host polling Update; the argument
// is the receivers' pause after a read that brought bytes (qvSerialReceivePollMs, ms).
void BM_WriteToFrameLatency(benchmark::State& state) {
  const int savedPause = qvSerialReceivePollMs;
  qvSerialReceivePollMs = static_cast<int>(state.range(0));
  HubRig rig;
  if (!rig.Connect() || !rig.StartCapture()) {
    state.SkipWithError("the simulated Hub did not start capturing");
    qvSerialReceivePollMs = savedPause;
    return;
  }
  std::mt19937 random(7);
  std::uniform_int_distribution<int> gapUs(0, 2000);
  std::vector<double> latencies;
  for (auto _ : state) {
    usleep(static_cast<useconds_t>(gapUs(random)));  // no lock-step with the receivers' polls
    const auto t0 = Clock::now();
    const auto samples = rig.ports_[0]->SendDataFrame();
    const float expected = samples[0].quaternion[1];
    bool seen = false;
    while (!seen && Clock::now() - t0 < std::chrono::seconds(1)) {
      rig.connection_->Update();
      iQRawMotionData* frame = rig.connection_->GetMocapData(0, nullptr);
      seen = frame != nullptr && frame->sensors[0].quaternion.x == expected;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!seen) {
      state.SkipWithError("a frame did not arrive within 1 s");
      qvSerialReceivePollMs = savedPause;
      return;
    }
    state.SetIterationTime(seconds);
    latencies.push_back(seconds * 1e6);
  }
  std::sort(latencies.begin(), latencies.end());
  auto at = [&](double q) { return latencies[static_cast<size_t>(q * (latencies.size() - 1))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = latencies.back();
  qvSerialReceivePollMs = savedPause;
}
BENCHMARK(BM_WriteToFrameLatency)
    ->Arg(1)
    ->Arg(0)
    ->ArgName("receive_pause_ms")
    ->Iterations(2000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  quvo::test::EnterPrivateNetwork();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
