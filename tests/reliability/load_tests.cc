// The load run: 16 Transponder simulators on channels 1-16 streaming at 120 Hz and a
// two-port Hub simulator at 120 Hz, for QUVO_LOAD_SECONDS seconds (scripts/load.sh sets 60),
// while one host thread runs all 17 characters at 60 Hz: acquire, solve, read the joints
// and the base. It passes when nothing crashes, no instance loses its link or leaves the
// capture, every host update of every instance gets a new frame (an update after which the
// simulator itself had sent nothing new is counted apart: no frame can exist then), and
// the resident memory at the end is within 5% of what it was after 10 s. The process CPU
// time is reported.
//
// Long, so it skips itself unless QUVO_LOAD_SECONDS is set. The program runs in a network
// namespace of its own.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "HubSimulator.h"
#include "QvRecords/QvMotionData.h"
#include "QvSerialPort/QvSerialTuning.h"
#include "QvSerialPort/platform/QvSerialPortNames.h"
#include "QvTransponderSim.h"
#include "ReliabilitySupport.h"
#include "quvo/QvCApi.h"
#include "quvo/QvTuning.h"
#include "runtime/QvRegistry.h"
#include "support/PrivateNetwork.h"
#include "support/StandardHumanoid.h"

namespace quvo::test {
namespace {

using Clock = std::chrono::steady_clock;

const int kTransponders = 16;
const int kStreamHz = 120;
const int kHostHz = 60;
const double kEarlySampleSeconds = 10.0;
const double kRssTolerance = 0.05;
const int kStepTimeoutMs = 10000;

std::atomic<int> linksUp{0};
std::atomic<int> linksDown{0};
std::atomic<int> checked{0};
void OnConnection(int, bool connected, void*) { (connected ? linksUp : linksDown)++; }
void OnCheckDevice(int, unsigned char, int, void*) { checked++; }
void OnSetupPose(int, bool, int, void*) {}

// The resident set; under a sanitizer, whose quarantine and shadow memory grow the resident
// set by themselves, the heap bytes in use instead.
bool UnderSanitizer() { return __sanitizer_get_current_allocated_bytes != nullptr; }
long MemoryKiB() { return UnderSanitizer() ? static_cast<long>(HeapInUse() / 1024) : ResidentKiB(); }

double ThreadCpuSeconds() {
  struct timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double CpuSeconds() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Character {
  int channel = 0;
  int id = 0;
  HumanoidJoints joints;
  long long updates = 0;
  long long missed = 0;      // updates without a new frame although the device sent one
  long long sourceIdle = 0;  // updates without a new frame because the device sent none
  uint64_t sentBefore = 0;   // frames the device had sent at the previous update
};

TEST(Load, SeventeenCharactersAtSixtyHertzForTheWholeRun) {
  const char* seconds = getenv("QUVO_LOAD_SECONDS");
  if (seconds == nullptr || atof(seconds) <= 0.0) GTEST_SKIP() << "the load run: set QUVO_LOAD_SECONDS";
  QUVO_REQUIRE_PRIVATE_NETWORK();
  const double duration = atof(seconds);
  const double early = duration > 2 * kEarlySampleSeconds ? kEarlySampleSeconds : duration / 2;
  qvSerialProbeSleepMs = 20;
  qvSerialReplyTimeoutMs = 300;
  LogLines::Get().Watch({"not finish", "no free node"});
  QvCBindDebugLogCallback(&LogLines::Sink);

  hubsim::HubSimulator hub;
  std::vector<hubsim::HubSimPort*> hubPorts;
  for (int port = 0; port < 2; ++port) {
    hubsim::HubPortConfig config;
    config.hubPort = port;
    config.rateHz = kStreamHz;
    hubPorts.push_back(hub.AddPort(config));
    ASSERT_NE(hubPorts.back(), nullptr);
  }
  ASSERT_TRUE(hub.Start());
  const std::string ports = hub.PortList();
  qvSerialPortPaths = ports.c_str();

  std::vector<std::unique_ptr<quvo::sim::QvTransponderSim>> sims;
  // Frames the character's device has sent so far (the Hub: both its ports).
  auto framesSent = [&](int channel) -> uint64_t {
    if (channel == 0) return static_cast<uint64_t>(hubPorts[0]->FramesSent() + hubPorts[1]->FramesSent());
    return sims[static_cast<size_t>(channel - 1)]->FramesSent();
  };
  std::vector<Character> characters(kTransponders + 1);
  for (int c = 0; c <= kTransponders; ++c) {
    characters[c].channel = c;  // 0: the Hub
    characters[c].id = QvCStartMocap(c);
    ASSERT_NE(characters[c].id, 0);
    characters[c].joints =
        BuildStandardHumanoid(*QVGetQuvoDevice(static_cast<unsigned>(characters[c].id)), HumanoidBase::kReferenceJoint);
    ASSERT_TRUE(QvCConnect(characters[c].id, OnConnection));
  }
  for (int channel = 1; channel <= kTransponders; ++channel) {
    quvo::sim::QvTransponderSimOptions options;
    options.channel = channel;
    options.rateHz = kStreamHz;
    options.motionSpeed = 0.3f + 0.05f * static_cast<float>(channel);
    sims.push_back(std::make_unique<quvo::sim::QvTransponderSim>(options));
    ASSERT_TRUE(sims.back()->Start());
  }
  auto updateAll = [&] {
    for (Character& c : characters) QvCAcquireDeviceData(c.id, false);
  };
  auto all = [&](int step) {
    for (const Character& c : characters) {
      if (QvCGetDeviceStatus(c.id) != step) return false;
    }
    return true;
  };
  ASSERT_TRUE(Pump(updateAll, [&] { return linksUp.load() == kTransponders + 1 && all(kQVStepIdle); }, kStepTimeoutMs))
      << linksUp.load() << " links up";
  for (int c = 1; c <= kTransponders; ++c) ASSERT_TRUE(QvCCheckDevice(characters[c].id, OnCheckDevice));
  ASSERT_TRUE(Pump(updateAll, [&] { return checked.load() >= kTransponders; }, kStepTimeoutMs));
  for (const Character& c : characters) ASSERT_TRUE(QvCSetupNaturalPose(c.id, OnSetupPose));
  ASSERT_TRUE(Pump(updateAll, [&] { return all(kQVStepCapturing); }, kStepTimeoutMs));
  Pump(updateAll, [] { return false; }, 500);  // the Hub drops its first frames

  // The host loop: every 1/60 s, every character. It starts one period after the last
  // warm-up update, as a host's frames follow each other.
  const auto period = std::chrono::microseconds(1000000 / kHostHz);
  for (Character& c : characters) c.sentBefore = framesSent(c.channel);
  std::this_thread::sleep_for(period);
  const auto start = Clock::now();
  const double cpuStart = CpuSeconds();
  const double hostCpuStart = ThreadCpuSeconds();
  long rssEarly = -1;
  long overruns = 0;
  double worstUpdateMs = 0.0;
  auto next = start;
  float out[7];
  float quaternion[4];
  float position[3];
  for (;;) {
    next += period;
    const auto began = Clock::now();
    for (Character& c : characters) {
      ++c.updates;
      // Read before the acquire: a frame counted here was sent before the host looked.
      const uint64_t sent = framesSent(c.channel);
      if (!QvCAcquireDeviceData(c.id, false)) ++(sent == c.sentBefore ? c.sourceIdle : c.missed);
      c.sentBefore = sent;
      QvCGenerateMotionFromMocapData(c.id, true, true, true, true, false);
      QvCGetBoneJointMotionData(c.id, c.joints.hips, out, true);
      QvCGetBoneJointMotionData(c.id, c.joints.leftFoot, out, true);
      QvCGetBaseMotionData(c.id, quaternion, position);
    }
    const auto ended = Clock::now();
    const double updateMs = std::chrono::duration<double, std::milli>(ended - began).count();
    if (updateMs > worstUpdateMs) worstUpdateMs = updateMs;
    const double elapsed = std::chrono::duration<double>(ended - start).count();
    if (rssEarly < 0 && elapsed >= early) rssEarly = MemoryKiB();
    if (elapsed >= duration) break;
    if (ended > next) {
      ++overruns;
      next = ended;
    } else {
      std::this_thread::sleep_until(next);
    }
  }
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = CpuSeconds() - cpuStart;
  const double hostCpu = ThreadCpuSeconds() - hostCpuStart;
  const long rssEnd = MemoryKiB();

  long long updates = 0;
  long long missed = 0;
  long long sourceIdle = 0;
  for (const Character& c : characters) {
    updates += c.updates;
    missed += c.missed;
    sourceIdle += c.sourceIdle;
    EXPECT_EQ(c.missed, 0) << "channel " << c.channel << ": " << c.missed << " of " << c.updates
                           << " updates without a new frame although the device had sent one";
    EXPECT_EQ(QvCGetDeviceStatus(c.id), kQVStepCapturing) << "channel " << c.channel << " left the capture";
  }
  EXPECT_EQ(linksDown.load(), 0) << "links lost";
  EXPECT_EQ(linksUp.load(), kTransponders + 1);
  ASSERT_GT(rssEarly, 0);
  EXPECT_LE(static_cast<double>(rssEnd), static_cast<double>(rssEarly) * (1.0 + kRssTolerance))
      << "resident memory grew from " << rssEarly << " KiB to " << rssEnd << " KiB";
  EXPECT_GE(static_cast<double>(rssEnd), static_cast<double>(rssEarly) * (1.0 - kRssTolerance));

  printf("load: %.1f s, %d characters at %d Hz, %lld updates, %lld without a new frame that had been sent, "
         "%lld while the simulator sent nothing, %ld overruns, slowest update %.2f ms\n",
         wall, kTransponders + 1, kHostHz, updates, missed, sourceIdle, overruns, worstUpdateMs);
  printf("load: %s %ld KiB at %.0f s, %ld KiB at the end (%+.2f%%)\n", UnderSanitizer() ? "heap in use" : "RSS",
         rssEarly, early, rssEnd,
         100.0 * (static_cast<double>(rssEnd) - static_cast<double>(rssEarly)) / static_cast<double>(rssEarly));
  printf("load: process CPU %.1f s in %.1f s = %.1f%% of one core (library, host loop and all 17 simulators); "
         "host thread %.1f%%, Hub simulator thread %.1f%%\n",
         cpu, wall, 100.0 * cpu / wall, 100.0 * hostCpu / wall, 100.0 * hub.CpuSeconds() / wall);
  RecordProperty("cpu_percent", static_cast<int>(100.0 * cpu / wall));

  EXPECT_EQ(LogLines::Get().Count("not finish"), 0);
  EXPECT_EQ(LogLines::Get().Count("no free node"), 0);

  for (auto& sim : sims) sim->Stop();
  for (const Character& c : characters) QvCFinishMocap(c.id);
  hub.Stop();
  qvSerialPortPaths = nullptr;
  QvCBindDebugLogCallback(nullptr);
}

}  // namespace
}  // namespace quvo::test

QUVO_PRIVATE_NETWORK_TEST_MAIN()
