// The Transponder link: decoding cost per UDP frame packet in each data format (framing by
// the receive path plus decoding by Update, against a plain copy of the same bytes), the
// latency from a Transponder's sendto to the frame handed out by GetMocapData on loopback
// (p50 and p99 over 10,000 frames, one packet at a time with the host spinning until it is
// out), what a host sees of a live stream (the Transponder simulator sending at 120 Hz on its
// own thread while a host loop polls QvCAcquireDeviceData at 1 kHz, at 60 Hz or without a
// pause: sendto -> handed-out latency and frames never handed out), and the CPU the process
// uses over 5 s with the library started and one Transponder connected but idle, with the
// host asleep and updating at 60 Hz; and how long the network system takes to start (its
// 65 threads up, the server listening) and to be released (the listen loop ended, the pool
// and the server gone).
//
// Runs inside a network namespace of its own (loopback only); without one (not root) it
// measures nothing and says so.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <math.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "../tests/support/StandardHumanoid.h"
#include "QvTransponderSim.h"
#include "QvConnection/iQNetworkConnection.h"
#include "QvNetwork/QvNetworkSystem.h"
#include "QvNetwork/iQTCPNode.h"
#include "benchmark/benchmark.h"
#include "engine/iQuvoManager.h"
#include "quvo/QvCApi.h"
#include "api/QvLibraryContext.h"
#include "runtime/QvRegistry.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

void Put16(Bytes& out, unsigned v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes& out, uint32_t v) {
  for (int s = 0; s < 32; s += 8) out.push_back(static_cast<uint8_t>(v >> s));
}
void PutFloat(Bytes& out, float f) {
  uint32_t w;
  memcpy(&w, &f, 4);
  Put32(out, w);
}
void PutEntry(Bytes& out, int format, uint8_t id, float x) {
  out.push_back(id);
  if (format == 2) {
    for (int i = 0; i < 9; ++i) Put16(out, static_cast<unsigned>(100 + i));
  }
  PutFloat(out, 0.9f);
  PutFloat(out, x);
  PutFloat(out, 0.3f);
  PutFloat(out, -0.3f);
}

// A full frame as a Transponder sends it: both hub records and extra sensors (five in
// formats 1 and 3, three in format 2, which is what fits into 512 bytes).
Bytes FramePacket(int format, uint64_t sequence, float x) {
  Bytes out{0xB4, 0, 0, 0};
  Put32(out, static_cast<uint32_t>(sequence));
  if (format != 3) Put32(out, static_cast<uint32_t>(sequence >> 32));
  for (uint8_t key : {uint8_t{0xA1}, uint8_t{0xA2}}) {
    out.push_back(key);
    if (format == 3) {
      for (int k = 0; k < 5; ++k) Put32(out, (3u << 30) | (static_cast<uint32_t>(10 + k) << 20));
      continue;
    }
    for (int i = 0; i < 8; ++i) out.push_back(0);
    out.push_back(0);
    for (int k = 1; k <= 5; ++k) PutEntry(out, format, static_cast<uint8_t>(k), x);
    out.push_back(0);
  }
  const int extras = format == 2 ? 3 : 5;
  const uint8_t ids[5] = {11, 12, 13, 16, 17};
  for (int i = 0; i < extras; ++i) {
    out.push_back(0xA3);
    if (format == 3) {
      out.push_back(ids[i]);
      Put32(out, 0xC0000000u);
    } else {
      PutEntry(out, format, ids[i], x);
    }
  }
  out[2] = static_cast<uint8_t>(out.size());
  out[3] = static_cast<uint8_t>(out.size() >> 8);
  return out;
}

Bytes Heading() {
  Bytes out{0xFE, 0, 10, 0, 0, 3};
  PutFloat(out, 0.0f);
  return out;
}

// A connection adopted over a local socket pair and brought to capture: no IP at all.
struct PairedConnection {
  PairedConnection() : node(nullptr) {
    int fds[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    peer = fds[1];
    node.Init(fds[0], 0);
    node.SetIP("127.0.0.1");
    connection.TCPConnected(&node);
  }
  ~PairedConnection() { close(peer); }
  void StartCapture(int format) {
    connection.SetMocapDataFormat(format);
    unsigned char start[3] = {0xFE, static_cast<unsigned char>(format == 1 ? 0x01 : format == 2 ? 0x0D : 0x0E), 0xEF};
    connection.SendCommand(start, 3);
    Bytes heading = Heading();
    connection.ReceivedTCPPacket(static_cast<int>(heading.size()), heading.data());
    connection.Update();
  }
  iQTCPNode node;
  iQNetworkConnection connection;
  int peer;
};

void BM_DecodePacket(benchmark::State& state) {
  const int format = static_cast<int>(state.range(0));
  PairedConnection paired;
  paired.StartCapture(format);
  if (paired.connection.GetMocapStep() != kQVStepCapturing) {
    state.SkipWithError("could not start the capture");
    return;
  }
  Bytes packet = FramePacket(format, 1, 0.2f);
  uint64_t sequence = 1;
  for (auto _ : state) {
    // A fresh sequence number each time, as a live stream has.
    ++sequence;
    packet[4] = static_cast<uint8_t>(sequence);
    packet[5] = static_cast<uint8_t>(sequence >> 8);
    packet[6] = static_cast<uint8_t>(sequence >> 16);
    packet[7] = static_cast<uint8_t>(sequence >> 24);
    paired.connection.ReceivedUDPPacket(static_cast<int>(packet.size()), packet.data());
    paired.connection.Update();
    benchmark::DoNotOptimize(paired.connection.GetMocapData(0, nullptr));
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["packet_bytes"] = static_cast<double>(packet.size());
}
BENCHMARK(BM_DecodePacket)->Arg(1)->Arg(2)->Arg(3)->ArgName("format");

// Baseline: copying the same bytes once.
void BM_CopyPacketBaseline(benchmark::State& state) {
  Bytes packet = FramePacket(static_cast<int>(state.range(0)), 1, 0.2f);
  uint8_t target[512];
  for (auto _ : state) {
    memcpy(target, packet.data(), packet.size());
    benchmark::DoNotOptimize(target);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CopyPacketBaseline)->Arg(1)->Arg(2)->Arg(3)->ArgName("format");

// The library started, one instance on channel 1 with a network connection, and a
// Transponder (a plain TCP client that sent its hello) adopted by it.
struct LiveLink {
  LiveLink() {
    id = QVStartMocap(1);
    iQuvoManager* instance = QVGetQuvoDevice(id);
    connection = new iQNetworkConnection();
    instance->dataConnection = connection;
    connection->SetupDeviceConnection(1, connection, instance);
    tcp = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(6000);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(tcp, reinterpret_cast<struct sockaddr*>(&to), sizeof(to));
    const uint8_t hello[12] = {0xAF, 0, 12, 0, 1, 0x29, 0x23, 0, 0, 1, 0, 0};
    send(tcp, hello, sizeof(hello), MSG_NOSIGNAL);
    udp = socket(AF_INET, SOCK_DGRAM, 0);
    frames.sin_family = AF_INET;
    frames.sin_port = htons(9001);
    frames.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (connection->IsAvailable() == 0 && Clock::now() < end) {
      connection->Update();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~LiveLink() {
    close(tcp);
    close(udp);
    QVFinishMocap(id);
  }
  bool StartCapture() {
    unsigned char start[3] = {0xFE, 0x01, 0xEF};
    connection->SendCommand(start, 3);
    Bytes heading = Heading();
    send(tcp, heading.data(), heading.size(), MSG_NOSIGNAL);
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (connection->GetMocapStep() != kQVStepCapturing && Clock::now() < end) connection->Update();
    return connection->GetMocapStep() == kQVStepCapturing;
  }
  unsigned id = 0;
  iQNetworkConnection* connection = nullptr;
  int tcp = -1;
  int udp = -1;
  struct sockaddr_in frames = {};
};

void BM_SendToFrameLatency(benchmark::State& state) {
  LiveLink link;
  if (link.connection->IsAvailable() == 0 || !link.StartCapture()) {
    state.SkipWithError("no link");
    return;
  }
  const int kFrames = 10000;
  std::vector<double> micros;
  micros.reserve(kFrames);
  for (auto _ : state) {
    for (int i = 0; i < kFrames; ++i) {
      const float tag = static_cast<float>(i % 1000) / 1000.0f;
      Bytes packet = FramePacket(1, static_cast<uint64_t>(i) + 1, tag);
      const auto sent = Clock::now();
      sendto(link.udp, packet.data(), packet.size(), 0, reinterpret_cast<struct sockaddr*>(&link.frames),
             sizeof(link.frames));
      // The host's loop: Update until this frame is handed out (1 s at most).
      for (;;) {
        link.connection->Update();
        float delta = 0;
        iQRawMotionData* frame = link.connection->GetMocapData(0, &delta);
        if (frame != nullptr && link.connection->GetLastSequence() == static_cast<uint64_t>(i) + 1 &&
            frame->sensors[0].quaternion.x == tag) {
          break;
        }
        if (Clock::now() - sent > std::chrono::seconds(1)) break;
      }
      micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
    }
  }
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  state.counters["max_us"] = micros.back();
}
BENCHMARK(BM_SendToFrameLatency)->Iterations(1)->Unit(benchmark::kMillisecond);

// A live session through the C API: the library, one instance on channel 2 with the
// standard humanoid (smoothing off, so that a sensor's rotation reaches its controller bit
// for bit), and the Transponder simulator streaming at 120 Hz on its own thread. Frame k
// carries k in sensor 1's rotation (x = k * kFrameStep), so the host can tell which frame
// it was handed; the simulator notes when it sent each one.
struct LiveStream {
  static constexpr int kChannel = 2;
  static constexpr float kFrameStep = 1e-4f;
  static constexpr int kMaxFrames = 8192;

  LiveStream() : sentAt(kMaxFrames) {
    id = QvCStartMocap(kChannel);
    iQuvoManager* instance = QVGetQuvoDevice(static_cast<unsigned>(id));
    if (instance == nullptr) return;
    BuildStandardHumanoid(*instance, quvo::test::HumanoidBase::kReferenceJoint);
    QvCSetSmoothDeviceData(id, false, 0.0f, 0.0f);
    sensor1 = &instance->controllers[0];
    quvo::sim::QvTransponderSimOptions options;
    options.channel = kChannel;
    options.rateHz = 120;
    options.frameSource = [this](const std::vector<int>& ids, double) {
      const int k = ++made;
      std::vector<quvo::sim::QvSimSample> samples;
      for (int sensor : ids) {
        quvo::sim::QvSimSample sample{};
        sample.sensorId = sensor;
        const float x = sensor == 1 ? static_cast<float>(k) * kFrameStep : 0.0f;
        sample.rotation = quvo::sim::QvSimQuaternion{sqrtf(1.0f - x * x), x, 0.0f, 0.0f};
        samples.push_back(sample);
      }
      return samples;
    };
    options.frameSent = [this](uint64_t, const std::vector<quvo::sim::QvSimSample>& samples, Clock::time_point at) {
      for (const auto& sample : samples) {
        if (sample.sensorId != 1) continue;
        const long k = lroundf(sample.rotation.x / kFrameStep);
        std::lock_guard<std::mutex> lock(mutex);
        if (k > 0 && k < kMaxFrames) sentAt[static_cast<size_t>(k)] = at;
      }
    };
    sim = std::make_unique<quvo::sim::QvTransponderSim>(options);
  }
  ~LiveStream() {
    sim.reset();
    if (id != 0) QvCFinishMocap(id);
  }

  bool StartCapture() {
    if (sensor1 == nullptr || !QvCConnect(id, nullptr) || !sim->Start()) return false;
    if (!Pump([&] { return QvCGetDeviceStatus(id) == kQVStepIdle; })) return false;
    QvCCheckDevice(id, nullptr);
    QvCSetupNaturalPose(id, nullptr);
    return Pump([&] { return QvCGetDeviceStatus(id) == kQVStepCapturing; }) &&
           Pump([&] { return QvCAcquireDeviceData(id, false); });
  }
  bool Pump(const std::function<bool()>& done) {
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < end) {
      if (done()) return true;
      QvCAcquireDeviceData(id, false);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  // The frame number sensor 1's controller holds (any axis: the device-to-library axes
  // permute and negate components).
  long HandedOutFrame() const {
    float largest = 0.0f;
    for (int i = 1; i < 4; ++i) largest = std::max(largest, fabsf(sensor1->rotation[i]));
    return lroundf(largest / kFrameStep);
  }

  int id = 0;
  iQControllerData* sensor1 = nullptr;
  std::unique_ptr<quvo::sim::QvTransponderSim> sim;
  std::atomic<int> made{0};
  std::mutex mutex;  // guards sentAt
  std::vector<Clock::time_point> sentAt;
};

// Argument: the host loop's rate in Hz (0: no pause between calls). Counters: latency from
// the simulator's sendto to the moment QvCAcquireDeviceData returned with that frame,
// frames sent over the run and frames never handed out. A host that polls faster than the
// sender must be handed every frame (frames_lost 0); a slower one is handed the newest each
// time, so at 60 Hz about half the frames are never handed out by design. No frame may be
// handed out twice (frames_repeated). The connection keeps only the newest frame between two
// polls: on a busy machine a late poll or a sender catching up can put two frames into one
// host period (host_stalls, sender_bursts), and then the older one is never handed out.
void BM_HostLoopSeesLiveFrames(benchmark::State& state) {
  const int hostHz = static_cast<int>(state.range(0));
  const auto runTime = std::chrono::seconds(10);
  LiveStream stream;
  if (!stream.StartCapture()) {
    state.SkipWithError("no capture");
    return;
  }
  std::vector<std::pair<long, Clock::time_point>> handedOut;
  handedOut.reserve(LiveStream::kMaxFrames);
  // Each host period is 1/1200 longer than nominal: 120 Hz is a whole multiple of both host
  // rates, and an exact period would lock the host's phase against the sender's for the
  // whole run (so would 60 Hz give a latency set by the start-up phase alone). Detuned, the
  // phase sweeps one sender period over the run, as a 59.94 Hz display's does.
  const auto period = std::chrono::nanoseconds(hostHz > 0 ? 1000000000LL / hostHz + 1000000000LL / hostHz / 1200 : 0);
  const auto senderPeriod = std::chrono::microseconds(1000000 / 120);
  Clock::time_point stop;
  long hostStalls = 0;  // gaps between two polls longer than a sender period
  for (auto _ : state) {
    const auto start = Clock::now();
    auto next = start;
    auto previousPoll = start;
    while ((stop = Clock::now()) - start < runTime) {
      if (stop - previousPoll > senderPeriod) ++hostStalls;
      previousPoll = stop;
      if (QvCAcquireDeviceData(stream.id, false)) handedOut.emplace_back(stream.HandedOutFrame(), Clock::now());
      if (hostHz > 0) {
        next += period;
        std::this_thread::sleep_until(next);
      }
    }
  }
  stream.sim->SetSilent(true);
  std::vector<Clock::time_point> sentAt;
  {
    std::lock_guard<std::mutex> lock(stream.mutex);
    sentAt = stream.sentAt;
  }
  if (handedOut.empty()) {
    state.SkipWithError("no frame handed out");
    return;
  }
  // Frames from the first one handed out in the run to the last one sent two host periods
  // (at least 20 ms) before the run ended: the ones still in flight then are not counted.
  const auto settle = std::max<Clock::duration>(std::chrono::milliseconds(20), 2 * period);
  const long first = handedOut.front().first;
  long last = first;
  for (long k = first; k < LiveStream::kMaxFrames; ++k) {
    const Clock::time_point at = sentAt[static_cast<size_t>(k)];
    if (at != Clock::time_point() && at <= stop - settle) last = k;
  }
  std::vector<char> seen(LiveStream::kMaxFrames, 0);
  std::vector<double> micros;
  long repeated = 0;
  for (const auto& [k, at] : handedOut) {
    if (k <= 0 || k >= LiveStream::kMaxFrames) continue;
    if (seen[static_cast<size_t>(k)] != 0) {
      ++repeated;
      continue;
    }
    seen[static_cast<size_t>(k)] = 1;
    micros.push_back(std::chrono::duration<double, std::micro>(at - sentAt[static_cast<size_t>(k)]).count());
  }
  long lost = 0;
  long senderBursts = 0;  // frames sent less than a host period after the one before
  for (long k = first; k <= last; ++k) {
    lost += seen[static_cast<size_t>(k)] == 0 ? 1 : 0;
    if (k > first && sentAt[static_cast<size_t>(k)] - sentAt[static_cast<size_t>(k - 1)] < period) ++senderBursts;
  }
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  state.counters["max_us"] = micros.back();
  state.counters["frames_sent"] = static_cast<double>(last - first + 1);
  state.counters["frames_lost"] = static_cast<double>(lost);
  state.counters["frames_repeated"] = static_cast<double>(repeated);  // handed out twice
  // Machine noise that lets two frames land between two polls, of which only the newer is
  // handed out: a host loop that woke late, a sender that caught up after waking late.
  if (hostHz == 0 || hostHz > 120) {
    state.counters["host_stalls"] = static_cast<double>(hostStalls);
    state.counters["sender_bursts"] = static_cast<double>(senderBursts);
  }
}
BENCHMARK(BM_HostLoopSeesLiveFrames)
    ->Arg(1000)
    ->Arg(60)
    ->Arg(0)
    ->ArgName("host_hz")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

double ProcessCpuSeconds() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Argument: the host's update rate in Hz (0: the host sleeps; only the library's threads run).
void BM_IdleConnectedCpu(benchmark::State& state) {
  const int hostHz = static_cast<int>(state.range(0));
  LiveLink link;
  if (link.connection->IsAvailable() == 0) {
    state.SkipWithError("no link");
    return;
  }
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    const double before = ProcessCpuSeconds();
    const auto start = Clock::now();
    if (hostHz == 0) std::this_thread::sleep_for(std::chrono::seconds(5));
    while (hostHz > 0 && Clock::now() - start < std::chrono::seconds(5)) {
      link.connection->Update();
      std::this_thread::sleep_for(std::chrono::microseconds(1000000 / hostHz));
    }
    cpu = ProcessCpuSeconds() - before;
    wall = std::chrono::duration<double>(Clock::now() - start).count();
  }
  state.counters["cpu_percent_of_one_core"] = 100.0 * cpu / wall;
}
BENCHMARK(BM_IdleConnectedCpu)->Arg(0)->Arg(60)->ArgName("host_hz")->Iterations(1)->Unit(benchmark::kMillisecond);

// A stranger at 127.0.0.2 floods the channel's frame port with datagrams as fast as one
// thread sends them, for 3 s, while the host polls at 1 kHz. Argument 0: before the capture
// starts, when the frame socket is not yet tied to the Transponder, so every datagram wakes
// the receive thread and is dropped there (as every foreign datagram was before the socket
// was tied at all); 1: while capturing, tied, so the kernel drops them. Counters: the CPU
// the process spends besides the flooding thread (percent of one core), the datagrams
// flooded, and while capturing the frames the Transponder sent and the host was handed.
void BM_StrangerFloodCpu(benchmark::State& state) {
  const bool capturing = state.range(0) != 0;
  LiveStream live;
  if (capturing ? !live.StartCapture()
                : !(QvCConnect(live.id, nullptr) && live.sim->Start() &&
                    live.Pump([&] { return QvCGetDeviceStatus(live.id) == kQVStepIdle; }))) {
    state.SkipWithError("no link");
    return;
  }
  double cpu = 0, wall = 0, floodCpu = 0;
  long flooded = 0, handed = 0;
  uint64_t sentBefore = 0, sentAfter = 0;
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    std::atomic<long long> floodNs{0};
    std::atomic<long> count{0};
    std::thread flooder([&] {
      const int fd = socket(AF_INET, SOCK_DGRAM, 0);
      struct sockaddr_in from = {};
      from.sin_family = AF_INET;
      inet_pton(AF_INET, "127.0.0.2", &from.sin_addr);
      bind(fd, reinterpret_cast<struct sockaddr*>(&from), sizeof(from));
      struct sockaddr_in to = {};
      to.sin_family = AF_INET;
      to.sin_port = htons(static_cast<uint16_t>(9000 + LiveStream::kChannel));
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      Bytes datagram{0xB4, 0, 30, 0, 1, 0, 0, 0, 0, 0, 0, 0};
      datagram.resize(30, 0);
      long n = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<struct sockaddr*>(&to), sizeof(to));
        ++n;
      }
      close(fd);
      count.store(n);
      struct timespec used;
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
      floodNs.store(used.tv_sec * 1000000000LL + used.tv_nsec);
    });
    const double before = ProcessCpuSeconds();
    const auto start = Clock::now();
    sentBefore = live.sim->FramesSent();
    long last = live.HandedOutFrame();
    while (Clock::now() - start < std::chrono::seconds(3)) {
      if (QvCAcquireDeviceData(live.id, false) && live.HandedOutFrame() != last) {
        last = live.HandedOutFrame();
        ++handed;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    sentAfter = live.sim->FramesSent();
    stop.store(true);
    flooder.join();
    cpu = ProcessCpuSeconds() - before;
    wall = std::chrono::duration<double>(Clock::now() - start).count();
    floodCpu = static_cast<double>(floodNs.load()) / 1e9;
    flooded = count.load();
  }
  state.counters["cpu_percent_besides_flooder"] = 100.0 * (cpu - floodCpu) / wall;
  state.counters["datagrams_flooded"] = static_cast<double>(flooded);
  state.counters["frames_sent"] = static_cast<double>(sentAfter - sentBefore);
  state.counters["frames_handed_out"] = static_cast<double>(handed);
}
BENCHMARK(BM_StrangerFloodCpu)->Arg(0)->Arg(1)->ArgName("capturing")->Iterations(1)->Unit(benchmark::kMillisecond);

// Manual time per iteration: the start (arg 0) or the release (arg 1) of the network system.
void BM_NetworkSystemStartRelease(benchmark::State& state) {
  const bool release = state.range(0) != 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    QVInitializeNetworkSystem(1);
    const auto started = Clock::now();
    QVReleaseNetworkSystem();
    const auto released = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(release ? released - started : started - start).count());
  }
}
BENCHMARK(BM_NetworkSystemStartRelease)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("release")
    ->Iterations(50)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
