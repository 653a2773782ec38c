// The Hub link over pseudo-terminals, against the Hub simulator:
// - the CPU the process uses over 5 s with the library started and a two-port Hub
//   connected but idle (host asleep, and host updating at 60 Hz);
// - the latency from the simulator writing a data frame to the frame handed out by
//   GetMocapData, one frame at a time, the simulator writing on a thread of its own and the
//   host spinning on Update (the transport's own delay; p50, p99 and max over 2,000
//   frames), against its baseline in the same run: the same bytes written on a bare
//   pseudo-terminal and read on its other side by a thread waiting in poll(), which is what
//   the kernel's pty path alone costs (and, beside it, what it costs when the writing
//   thread spins instead of waiting);
// - what a host sees: the simulator sending at 120 Hz on a thread of its own while a host
//   loop calls QvCAcquireDeviceData at 1 kHz, at 60 Hz or without a pause, concurrently;
//   p50, p99 and max from each write to the acquisition that handed that frame out, and
//   the frames that were never handed out (0 expected while the host polls faster than the
//   Hub sends; at 60 Hz the host takes the newest frame each time and about half are passed
//   over).
//
// The simulator runs on threads of this process; its serving thread's CPU time is taken
// off the idle figure. The library starts its network system with the instance, so the
// program runs in a network namespace of its own when it may make one.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/StandardHumanoid.h"
#include "HubSimulator.h"
#include "QvConnection/iQSerialPortConnection.h"
#include "QvSerialPort/QvSerialTuning.h"
#include "QvSerialPort/iQSerialPortCommand.h"
#include "QvSerialPort/platform/QvSerialPortNames.h"
#include "benchmark/benchmark.h"
#include "engine/iQuvoManager.h"
#include "quvo/QvCApi.h"
#include "api/QvLibraryContext.h"
#include "runtime/QvRegistry.h"

namespace {

using Clock = std::chrono::steady_clock;

double ProcessCpuSeconds() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
         usage.ru_stime.tv_usec / 1e6;
}

// p50, p99 and max of the latencies (us) as counters.
void Percentiles(benchmark::State& state, std::vector<double> latencies) {
  std::sort(latencies.begin(), latencies.end());
  auto at = [&](double q) { return latencies[static_cast<size_t>(q * static_cast<double>(latencies.size() - 1))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = latencies.back();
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

// Baseline: 95 bytes (a data frame's length) written on a pty's master side and read whole
// on its terminal side, in raw mode. Argument writer_spins 0: the writing thread then waits
// in poll() for them, which is what the kernel's pty path alone costs. 1: it spins on
// non-blocking reads instead. The kernel hands a pty's bytes to the reading side in a worker
// that the write wakes; when no CPU is idle, the worker runs on the writer's CPU, and a
// writer that goes on spinning there keeps it waiting for up to a scheduler slice
// (milliseconds), whoever the reader is. On a quiet machine the two figures are alike; on
// a busy one the second has millisecond outliers. So the simulator writes on a thread of
// its own in the latency figure below, as a device does.
void BM_BarePtyLatency(benchmark::State& state) {
  const bool writerSpins = state.range(0) != 0;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  char name[128];
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof(name)) != 0) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  const int terminal = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
  struct termios line;
  if (terminal < 0 || tcgetattr(terminal, &line) != 0) {
    state.SkipWithError("no pseudo-terminal");
    close(master);
    return;
  }
  cfmakeraw(&line);
  tcsetattr(terminal, TCSANOW, &line);
  std::mt19937 random(7);
  std::uniform_int_distribution<int> gapUs(0, 2000);
  std::vector<double> latencies;
  unsigned char bytes[512] = {0xFE, 95};
  for (auto _ : state) {
    usleep(static_cast<useconds_t>(gapUs(random)));
    const auto t0 = Clock::now();
    if (write(master, bytes, 95) != 95) {
      state.SkipWithError("the write failed");
      break;
    }
    int got = 0;
    while (got < 95) {
      struct pollfd ready = {terminal, POLLIN, 0};
      if (!writerSpins) poll(&ready, 1, 1000);
      const ssize_t n = read(terminal, bytes, sizeof(bytes));
      if (n > 0) got += static_cast<int>(n);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(seconds);
    latencies.push_back(seconds * 1e6);
  }
  close(terminal);
  close(master);
  if (!latencies.empty()) Percentiles(state, latencies);
}
BENCHMARK(BM_BarePtyLatency)->Arg(0)->Arg(1)->ArgName("writer_spins")->Iterations(2000)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Simulator write -> frame from GetMocapData, one frame at a time, with the host spinning
// on Update. The simulator writes on a thread of its own, as a device does, and waits until
// the host has seen the frame before it writes the next one.
void BM_WriteToFrameLatency(benchmark::State& state) {
  HubRig rig;
  if (!rig.Connect() || !rig.StartCapture()) {
    state.SkipWithError("the simulated Hub did not start capturing");
    return;
  }
  std::atomic<int> written{0};  // frames written; writtenAt and expected belong to the last
  Clock::time_point writtenAt;
  float expected = 0.0f;
  std::mutex mutex;
  std::condition_variable turn;
  int seen = 0;  // frames the host has seen (under mutex)
  bool stop = false;
  std::thread writer([&] {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> gapUs(0, 2000);
    for (int k = 0;; ++k) {
      {
        std::unique_lock<std::mutex> lock(mutex);
        turn.wait(lock, [&] { return stop || seen == k; });
        if (stop) return;
      }
      usleep(static_cast<useconds_t>(gapUs(random)));  // no lock-step with the receiver
      const auto t0 = Clock::now();
      const auto samples = rig.ports_[0]->SendDataFrame();
      rig.ports_[1]->SendDataFrame();  // a port that sends nothing for 3 s counts as gone
      writtenAt = t0;
      expected = samples[0].quaternion[1];
      written.store(k + 1, std::memory_order_release);
    }
  });
  std::vector<double> latencies;
  for (auto _ : state) {
    const int target = static_cast<int>(latencies.size()) + 1;
    const auto waitStart = Clock::now();
    bool arrived = false;
    while (!arrived && Clock::now() - waitStart < std::chrono::seconds(1)) {
      rig.connection_->Update();
      iQRawMotionData* frame = rig.connection_->GetMocapData(0, nullptr);
      arrived = written.load(std::memory_order_acquire) == target && frame != nullptr &&
                frame->sensors[0].quaternion.x == expected;
    }
    const auto now = Clock::now();
    if (!arrived) {
      state.SkipWithError("a frame did not arrive within 1 s");
      break;
    }
    const double seconds = std::chrono::duration<double>(now - writtenAt).count();
    state.SetIterationTime(seconds);
    latencies.push_back(seconds * 1e6);
    {
      std::lock_guard<std::mutex> lock(mutex);
      seen = target;
    }
    turn.notify_one();
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    stop = true;
  }
  turn.notify_one();
  writer.join();
  if (!state.error_occurred()) Percentiles(state, latencies);
}
BENCHMARK(BM_WriteToFrameLatency)->Iterations(2000)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A whole capture session through the C API, the way a host runs one: the standard
// humanoid, connect, set-up pose, then frames. The Hub's two ports send only what the
// sender thread writes.
class HostSession {
 public:
  ~HostSession() {
    if (id_ != 0) QvCFinishMocap(id_);
    sim_.Stop();
    qvSerialPortPaths = nullptr;
  }

  bool Capture() {
    qvSerialProbeSleepMs = 20;
    qvSerialReplyTimeoutMs = 300;
    for (int hubPort = 0; hubPort < 2; ++hubPort) {
      quvo::hubsim::HubPortConfig config;
      config.hubPort = hubPort;
      config.rateHz = 0;
      ports_[hubPort] = sim_.AddPort(config);
      if (ports_[hubPort] == nullptr) return false;
    }
    sim_.Start();
    paths_ = sim_.PortList();
    qvSerialPortPaths = paths_.c_str();
    id_ = QvCStartMocap(0);
    if (id_ == 0) return false;
    quvo::test::BuildStandardHumanoid(*QVGetQuvoDevice(static_cast<unsigned>(id_)),
                                      quvo::test::HumanoidBase::kReferenceJoint);
    if (!QvCConnect(id_, [](int, bool, void*) {})) return false;
    if (!PumpUntil([&] { return QvCGetDeviceStatus(id_) == kQVStepIdle; })) return false;
    if (!QvCSetupNaturalPose(id_, [](int, bool, int, void*) {})) return false;
    return PumpUntil([&] { return QvCGetDeviceStatus(id_) == kQVStepCapturing; });
  }

  bool PumpUntil(const std::function<bool()>& done) {
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < end) {
      QvCAcquireDeviceData(id_, false);
      if (done()) return true;
      usleep(1000);
    }
    return false;
  }

  // The frame record the last acquisition took its samples from (the connection's own,
  // reached through a member pointer that only a derived class may form).
  const iQRawMotionData* Frame() const {
    struct FrameOf : iQDataConnection {
      static const iQRawMotionData* Get(const iQDataConnection& c) { return &(c.*(&FrameOf::frame)); }
    };
    iQuvoManager* instance = QVGetQuvoDevice(static_cast<unsigned>(id_));
    iQDataConnection* connection = instance != nullptr ? instance->GetDataConnection() : nullptr;
    return connection != nullptr ? FrameOf::Get(*connection) : nullptr;
  }

  quvo::hubsim::HubSimulator sim_;
  quvo::hubsim::HubSimPort* ports_[2] = {nullptr, nullptr};
  std::string paths_;
  int id_ = 0;
};

// What the sender wrote: per frame the time of the write and sensor 1's orientation.
struct SentFrame {
  Clock::time_point written;
  float key[4];
  bool handedOut = false;
};

// The Hub sends at 120 Hz on a thread of its own for 5 s; the host loop acquires at
// host_hz on a fixed schedule meanwhile (0: no pause between calls). Frames still in flight
// when the sender stops (sent within the last 50 ms) are not counted as lost. The
// connection keeps only the newest frame between two polls: on a busy machine a late poll
// or a sender catching up can put two frames into one host period (host_stalls,
// sender_bursts), and then the older one is never handed out.
void BM_HostLoopLatency(benchmark::State& state) {
  const int hostHz = static_cast<int>(state.range(0));
  constexpr int kSendHz = 120;
  constexpr int kSendSeconds = 5;
  constexpr int kDroppedAtStart = 5;  // the frames each port drops after a capture start
  for (auto _ : state) {
    HostSession session;
    if (!session.Capture()) {
      state.SkipWithError("the simulated Hub did not start capturing");
      return;
    }
    std::mutex mutex;
    std::vector<SentFrame> sent;
    sent.reserve(kSendHz * kSendSeconds + 8);
    std::atomic<bool> sending{true};
    std::thread sender([&] {
      auto next = Clock::now();
      for (int k = 0; k < kSendHz * kSendSeconds; ++k) {
        std::this_thread::sleep_until(next);
        next += std::chrono::microseconds(1000000 / kSendHz);
        SentFrame entry;
        entry.written = Clock::now();
        // Listed before the write, so that the host can never see a frame it cannot find.
        const quvo::hubsim::SensorSample first = quvo::hubsim::SampleMotion(1, k / 100.0);
        memcpy(entry.key, first.quaternion, sizeof(entry.key));
        {
          std::lock_guard<std::mutex> lock(mutex);
          sent.push_back(entry);
        }
        session.ports_[0]->SendDataFrame();
        session.ports_[1]->SendDataFrame();
      }
      sending.store(false);
    });

    std::vector<double> latencies;
    size_t searchFrom = 0;
    // Each host period is 1/600 longer than nominal: 120 Hz is a whole multiple of 60 Hz,
    // and an exact period would lock the host's phase against the sender's for the whole
    // run. Detuned, the phase sweeps one sender period over the 5 s.
    const auto period =
        std::chrono::nanoseconds(hostHz > 0 ? 1000000000LL / hostHz + 1000000000LL / hostHz / 600 : 0);
    const auto senderPeriod = std::chrono::microseconds(1000000 / kSendHz);
    int hostStalls = 0;  // gaps between two polls longer than a sender period
    auto next = Clock::now();
    auto previousPoll = next;
    while (sending.load()) {
      if (hostHz > 0) {
        std::this_thread::sleep_until(next);
        next += period;
      }
      const auto polled = Clock::now();
      if (polled - previousPoll > senderPeriod) ++hostStalls;
      previousPoll = polled;
      if (!QvCAcquireDeviceData(session.id_, false)) continue;
      const iQRawMotionData* frame = session.Frame();
      if (frame == nullptr || frame->sensors == nullptr) continue;
      const auto now = Clock::now();
      const iQQuaternionData& q = frame->sensors[0].quaternion;
      std::lock_guard<std::mutex> lock(mutex);
      for (size_t k = searchFrom; k < sent.size(); ++k) {
        SentFrame& entry = sent[k];
        if (entry.key[0] != q.w || entry.key[1] != q.x || entry.key[2] != q.y || entry.key[3] != q.z) continue;
        if (!entry.handedOut) {
          entry.handedOut = true;
          latencies.push_back(std::chrono::duration<double, std::micro>(now - entry.written).count());
        }
        searchFrom = k;
        break;
      }
    }
    sender.join();
    int counted = 0;
    int lost = 0;
    int senderBursts = 0;  // frames written less than a host period after the one before
    for (size_t k = kDroppedAtStart; k < sent.size(); ++k) {
      if (sent.back().written - sent[k].written < std::chrono::milliseconds(50)) continue;
      ++counted;
      if (!sent[k].handedOut) ++lost;
      if (k > kDroppedAtStart && sent[k].written - sent[k - 1].written < period) ++senderBursts;
    }
    if (latencies.empty()) {
      state.SkipWithError("no frame was handed out");
      return;
    }
    Percentiles(state, latencies);
    state.counters["frames_sent"] = counted;
    state.counters["frames_lost"] = lost;
    if (hostHz == 0 || hostHz > kSendHz) {
      state.counters["host_stalls"] = hostStalls;
      state.counters["sender_bursts"] = senderBursts;
    }
  }
}
BENCHMARK(BM_HostLoopLatency)->Arg(1000)->Arg(60)->Arg(0)->ArgName("host_hz")->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
