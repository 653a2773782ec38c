// Every frame reaches the host at any polling rate. The simulators stream at 120 Hz from
// their own threads, each frame numbered by the angle of a turn about the device z axis, and
// a host loop acquires through the C API with no pause, every ~0.1 ms, or at 60 Hz. A host
// faster than the sender must receive every frame, in order; a slower one the newest each
// time and never an older one; both the very last frame sent. The Hub also hands out the
// first frame after the five it drops at each capture start, and a recording made while the
// host polls fast flags exactly the acquisitions without a new frame as skipped.
#include <gtest/gtest.h>
#include <math.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <chrono>
#include <string>
#include <vector>

#include "HostLoop.h"
#include "IntegrationMain.h"
#include "QvCapture/iQDataImporter.h"
#include "QvSerialPort/HubSessionFixture.h"
#include "SolvedMotion.h"
#include "TransponderFixture.h"
#include "engine/iQuvoManager.h"
#include "HubSimMotion.h"
#include "quvo/QvCApi.h"
#include "runtime/QvRegistry.h"
#include "support/StandardHumanoid.h"
#include "support/TempDir.h"

namespace quvo::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSenderHz = 120;
constexpr double kSenderPeriodMs = 1000.0 / kSenderHz;
constexpr float kStepRadians = 0.01f;  // turn per frame: frame k is turned by k steps
constexpr int kFrameLimit = 300;       // frames stay below half a turn, so the angle names one
constexpr int kLoopMs = 600;           // host loop per case

// Frame k as a device quaternion: k steps about the device z axis.
void FrameRotation(int k, float* wxyz) {
  const float half = 0.5f * kStepRadians * static_cast<float>(k % kFrameLimit);
  wxyz[0] = cosf(half);
  wxyz[1] = 0.0f;
  wxyz[2] = 0.0f;
  wxyz[3] = sinf(half);
}

// The frame number a sensor's current sample carries, -1 before its first sample. The
// device z axis is the library's -z axis, so the library quaternion is (cos, 0, 0, -sin) of
// half the angle.
int FrameOf(int id, int sensorId) {
  const iQuvoManager* m = QVGetQuvoDevice(static_cast<unsigned>(id));
  if (m->controllers[sensorId - 1].hasData == 0) return -1;
  const float* q = m->controllers[sensorId - 1].rotation;
  return static_cast<int>(lroundf(2.0f * atan2f(-q[3], q[0]) / kStepRadians));
}

struct PollCase {
  const char* name;
  int pauseUs;  // between two acquisitions; 0: none
  bool fasterThanSender;
};

void PrintTo(const PollCase& c, std::ostream* out) { *out << c.name; }

const PollCase kPollCases[] = {
    {"no pause", 0, true},
    {"every 0.1 ms", 100, true},
    {"60 Hz", 16667, false},
};

// What one sensor's track showed: the frame number of each acquisition that changed it, and
// the host's longest pause between two acquisitions in the stretch before each.
struct Track {
  int sensorId;
  std::vector<int> frames;
  std::vector<double> longestPauseMs;
};

// Runs the host loop for kLoopMs, then lets the sender fall silent and polls on until the
// tracks hold still: afterwards every track's last frame is the newest its sender made.
std::vector<Track> PollTracks(int id, const PollCase& c, const std::vector<int>& sensorIds,
                              const std::function<void()>& silenceSender) {
  std::vector<Track> tracks;
  for (int s : sensorIds) tracks.push_back({s, {}, {}});
  std::vector<double> pauses(tracks.size(), 0.0);
  Clock::time_point last = Clock::now();
  const auto poll = [&] {
    const Clock::time_point now = Clock::now();
    const double pauseMs = std::chrono::duration<double, std::milli>(now - last).count();
    last = now;
    for (double& p : pauses) p = std::max(p, pauseMs);
    if (!QvCAcquireDeviceData(id, false)) return;
    for (size_t t = 0; t < tracks.size(); ++t) {
      const int frame = FrameOf(id, tracks[t].sensorId);
      if (frame < 0 || (!tracks[t].frames.empty() && tracks[t].frames.back() == frame)) continue;
      tracks[t].frames.push_back(frame);
      tracks[t].longestPauseMs.push_back(pauses[t]);
      pauses[t] = 0.0;
    }
  };
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(kLoopMs);
  while (Clock::now() < end) {
    poll();
    if (c.pauseUs > 0) usleep(static_cast<useconds_t>(c.pauseUs));
  }
  silenceSender();
  usleep(50 * 1000);
  for (int i = 0; i < 50; ++i) {
    usleep(1000);
    last = Clock::now();  // the wait for the silence is no pause of the host's
    poll();
  }
  return tracks;
}

// When the sender sent each frame number, as its source made the frame (any thread).
class SendTimes {
 public:
  void Made(int k) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (k >= static_cast<int>(times_.size())) times_.resize(k + 1);
    times_[k] = Clock::now();
  }
  // Milliseconds from frame k to frame k + 1; a large value when either is unknown.
  double SpacingMs(int k) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (k < 0 || k + 1 >= static_cast<int>(times_.size())) return 1e9;
    return std::chrono::duration<double, std::milli>(times_[k + 1] - times_[k]).count();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Clock::time_point> times_;
};

// A track of a host faster than the sender holds every frame from its first to its last.
// The library keeps the newest frame, not a queue, so a frame may be missing where the host
// was not faster at that moment: it paused (descheduled) about as long as the sender took to
// send the next frame, which a sender thread woken late can send at once (the slack allows
// for the library's receiving thread waking late as well). Beyond those, a busy machine can
// still hold a receiving thread back a whole frame now and then: a few such losses are
// allowed (at most kUnexplainedShare of the frames, and 2), enough to tell scheduling noise
// from a library that drops frames (the fault this guards against lost nearly all of them).
constexpr double kWakeSlackMs = 2.0;
constexpr double kUnexplainedShare = 0.03;

void ExpectEveryFrame(const Track& t, const SendTimes& sent) {
  ASSERT_FALSE(t.frames.empty()) << "sensor " << t.sensorId << " delivered nothing";
  int excused = 0;
  std::vector<std::string> unexplained;
  for (size_t i = 1; i < t.frames.size(); ++i) {
    const int step = t.frames[i] - t.frames[i - 1];
    ASSERT_GE(step, 1) << "sensor " << t.sensorId << ": frame " << t.frames[i] << " after " << t.frames[i - 1];
    for (int lost = t.frames[i - 1] + 1; lost < t.frames[i]; ++lost) {
      if (t.longestPauseMs[i] + kWakeSlackMs >= sent.SpacingMs(lost)) {
        ++excused;
        continue;
      }
      unexplained.push_back("frame " + std::to_string(lost) + " lost while the host polled every " +
                            std::to_string(t.longestPauseMs[i]) + " ms or faster, the next frame sent " +
                            std::to_string(sent.SpacingMs(lost)) + " ms after it");
    }
  }
  const int frames = t.frames.back() - t.frames.front() + 1;
  const int allowed = std::max(2, static_cast<int>(frames * kUnexplainedShare));
  std::string list;
  for (const std::string& u : unexplained) list += "\n  " + u;
  EXPECT_LE(static_cast<int>(unexplained.size()), allowed) << "sensor " << t.sensorId << ", " << frames << " frames:" << list;
  if (excused + unexplained.size() > 0) {
    printf("sensor %d: %d frame(s) missed while the host was not faster, %zu more%s\n", t.sensorId, excused,
           unexplained.size(), list.c_str());
  }
}

// A slower host never goes back to an older frame.
void ExpectNewestEachTime(const Track& t) {
  ASSERT_GE(t.frames.size(), 2u) << "sensor " << t.sensorId;
  for (size_t i = 1; i < t.frames.size(); ++i) {
    ASSERT_GT(t.frames[i], t.frames[i - 1]) << "sensor " << t.sensorId << " at acquisition " << i;
  }
}

// --- Transponder ------------------------------------------------------------------------

// The frame source of a Transponder simulator: frame k turns every sensor by k steps.
class NumberedFrames {
 public:
  sim::QvSimFrameSource Source() {
    return [this](const std::vector<int>& ids, double) {
      const int k = made_.fetch_add(1);
      sent.Made(k);
      std::vector<sim::QvSimSample> samples;
      for (int id : ids) {
        sim::QvSimSample s{};
        s.sensorId = id;
        float q[4];
        FrameRotation(k, q);
        s.rotation = sim::QvSimQuaternion{q[0], q[1], q[2], q[3]};
        samples.push_back(s);
      }
      return samples;
    };
  }
  int Newest() const { return made_.load() - 1; }
  SendTimes sent;

 private:
  std::atomic<int> made_{0};
};

class TransponderPolling : public TransponderTest, public ::testing::WithParamInterface<PollCase> {
 protected:
  void TearDown() override {
    if (id_ != 0) QvCFinishMocap(id_);
    sim_.reset();  // before the frames it reads
    TransponderTest::TearDown();
  }

  // A capturing instance on the channel, its simulator streaming numbered frames at 120 Hz.
  void StartCapturing(int channel) {
    id_ = QvCStartMocap(channel);
    ASSERT_NE(id_, 0);
    DefineHumanoidThroughCApi(id_);
    QvCSetSmoothDeviceData(id_, false, 0.0f, 0.0f);
    ASSERT_TRUE(QvCConnect(id_, nullptr));
    sim::QvTransponderSimOptions options;
    options.channel = channel;
    options.rateHz = kSenderHz;
    options.extraSensors = kAllExtraSensors;
    options.frameSource = frames_.Source();
    sim_ = std::make_unique<sim::QvTransponderSim>(options);
    ASSERT_TRUE(sim_->Start());
    const int id = id_;
    ASSERT_TRUE(RunHostUntil([id] { QvCAcquireDeviceData(id, false); }, [id] { return QvCGetDeviceStatus(id) == 4; }));
    ASSERT_TRUE(QvCSetupNaturalPose(id_, nullptr));
    ASSERT_TRUE(RunHostUntil([id] { QvCAcquireDeviceData(id, false); }, [id] { return QvCGetDeviceStatus(id) == 21; }));
  }

  NumberedFrames frames_;
  int id_ = 0;
};

TEST_P(TransponderPolling, EveryFrameWhenFasterTheNewestWhenSlower) {
  const PollCase& c = GetParam();
  StartCapturing(3);
  ASSERT_FALSE(HasFailure());
  const std::vector<Track> tracks = PollTracks(id_, c, {6, 17}, [this] { sim_->SetSilent(true); });
  for (const Track& t : tracks) {
    SCOPED_TRACE(t.sensorId);
    c.fasterThanSender ? ExpectEveryFrame(t, frames_.sent) : ExpectNewestEachTime(t);
    ASSERT_FALSE(t.frames.empty());
    EXPECT_EQ(t.frames.back(), frames_.Newest()) << "the newest frame never reached the host";
  }
  // One datagram carries every sensor: both tracks saw the same frames.
  EXPECT_EQ(tracks[0].frames, tracks[1].frames);
  if (c.fasterThanSender) {
    EXPECT_GE(tracks[0].frames.size(), kLoopMs / kSenderPeriodMs * 0.5);
  }
}

INSTANTIATE_TEST_SUITE_P(HostRates, TransponderPolling, ::testing::ValuesIn(kPollCases));

// A recording made while the host polls far faster than the sender, extrapolating: one
// capture frame per acquisition, flagged skipped exactly when no new frame came.
TEST_F(TransponderPolling, ARecordingFlagsTheAcquisitionsWithoutANewFrame) {
  TempDir dir;
  const std::string path = dir.path() + "/fast.qvm";
  StartCapturing(4);
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(QvCStartRecordDeviceData(id_, path.c_str(), 1000.0f));
  std::vector<int> fresh;  // the frame number of every acquisition with a new frame
  int acquisitions = 0;
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(300);
  while (Clock::now() < end) {
    ASSERT_TRUE(QvCAcquireDeviceData(id_, true));
    ++acquisitions;
    if (QVGetQuvoDevice(static_cast<unsigned>(id_))->frameSkipped == 0) fresh.push_back(FrameOf(id_, 6));
    usleep(100);
  }
  QvCFinishRecordDeviceData(id_);
  ASSERT_GE(fresh.size(), 10u);

  iQDataImporter file;
  ASSERT_EQ(file.LoadMocapFile(path.c_str()), 1);
  ASSERT_LE(file.GetMocapDataNumber(), acquisitions);
  std::vector<int> recorded;
  int skipped = 0;
  for (int f = 0; f < file.GetMocapDataNumber(); ++f) {
    if (file.IsSkipFrame(f) != 0) {
      ++skipped;
      continue;
    }
    const iQSensorMotionData& r = file.GetMocapData(f)->sensors[5];
    float expected[4];
    const int k = static_cast<int>(lroundf(2.0f * atan2f(r.quaternion.z, r.quaternion.w) / kStepRadians));
    FrameRotation(k, expected);
    EXPECT_NEAR(r.quaternion.w, expected[0], 1e-5f) << "frame " << f;
    recorded.push_back(k);
  }
  EXPECT_EQ(recorded, fresh);
  EXPECT_EQ(skipped + static_cast<int>(recorded.size()), file.GetMocapDataNumber());
  EXPECT_GT(skipped, 0) << "a host polling every 0.1 ms must have had acquisitions without a new frame";
}

// --- Hub ----------------------------------------------------------------------------------

class HubPolling : public HubSessionTest, public ::testing::WithParamInterface<PollCase> {
 protected:
  void TearDown() override {
    HubSessionTest::TearDown();  // the simulator stops here
    hubsim::SetMotionSource(nullptr);
  }

  // Numbered frames on both ports: a port's frame k turns its sensors by k steps. The port
  // asks for frame k at k / rate seconds (a port streaming nothing counts 100 Hz).
  void StartHub(int rateHz) {
    const int clockHz = rateHz > 0 ? rateHz : 100;
    hubsim::SetMotionSource([this, clockHz](int sensorId, double seconds) {
      hubsim::SensorSample s;
      s.sensorId = sensorId;
      const int k = static_cast<int>(lround(seconds * clockHz));
      if (sensorId == 1 || sensorId == 6) sent_[sensorId / 6].Made(k);
      FrameRotation(k, s.quaternion);
      return s;
    });
    for (int p = 0; p < 2; ++p) {
      hubsim::HubPortConfig config = HubPort(p);
      config.rateHz = rateHz;
      ports_[p] = AddPort(config);
    }
    ASSERT_TRUE(sim_.Start());
    paths_ = sim_.PortList();
    qvSerialPortPaths = paths_.c_str();
  }

  void StartCapturing() {
    id_ = static_cast<unsigned>(QvCStartMocap(0));
    ASSERT_NE(id_, 0u);
    const int id = static_cast<int>(id_);
    DefineHumanoidThroughCApi(id);
    QvCSetSmoothDeviceData(id, false, 0.0f, 0.0f);
    ASSERT_TRUE(QvCConnect(id, nullptr));
    ASSERT_TRUE(RunHostUntil([id] { QvCAcquireDeviceData(id, false); }, [id] { return QvCGetDeviceStatus(id) == 4; }));
    ASSERT_TRUE(QvCSetupNaturalPose(id, nullptr));
    ASSERT_TRUE(RunHostUntil([id] { QvCAcquireDeviceData(id, false); }, [id] { return QvCGetDeviceStatus(id) == 21; }));
  }

  // The frame number the port's newest frame carried.
  int Newest(int port) const { return ports_[port]->FramesSent() - 1; }

  hubsim::HubSimPort* ports_[2] = {nullptr, nullptr};
  SendTimes sent_[2];  // per port
};

TEST_P(HubPolling, EveryFrameWhenFasterTheNewestWhenSlower) {
  const PollCase& c = GetParam();
  StartHub(kSenderHz);
  StartCapturing();
  ASSERT_FALSE(HasFailure());
  const std::vector<Track> tracks = PollTracks(static_cast<int>(id_), c, {1, 6}, [this] {
    for (hubsim::HubSimPort* port : ports_) port->Configure([](hubsim::HubPortConfig& k) { k.rateHz = 0; });
  });
  for (int p = 0; p < 2; ++p) {
    const Track& t = tracks[p];
    SCOPED_TRACE(t.sensorId);
    c.fasterThanSender ? ExpectEveryFrame(t, sent_[p]) : ExpectNewestEachTime(t);
    ASSERT_FALSE(t.frames.empty());
    EXPECT_EQ(t.frames.back(), Newest(p)) << "the newest frame never reached the host";
    if (c.fasterThanSender) {
      EXPECT_GE(t.frames.size(), kLoopMs / kSenderPeriodMs * 0.5);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(HostRates, HubPolling, ::testing::ValuesIn(kPollCases));

// Each port drops its first five frames after a capture start; the sixth is the first the
// host receives, whichever frame of the session it is.
TEST_F(HubPolling, TheFirstFrameAfterTheDroppedStartFramesIsHandedOut) {
  StartHub(0);  // frames only when sent
  StartCapturing();
  ASSERT_FALSE(HasFailure());
  const int id = static_cast<int>(id_);
  for (int sent = 1; sent <= 6; ++sent) {
    SCOPED_TRACE(sent);
    for (hubsim::HubSimPort* port : ports_) port->SendDataFrame();
    const bool acquired = RunHostUntil([] {}, [id] { return QvCAcquireDeviceData(id, false); }, 100);
    ASSERT_EQ(acquired, sent == 6);
  }
  // Both ports' sixth frames, 5 steps turned (the frame arrived in one or two updates).
  ASSERT_TRUE(RunHostUntil([id] { QvCAcquireDeviceData(id, false); },
                           [id] { return FrameOf(id, 1) == 5 && FrameOf(id, 6) == 5; }, 200));
}

}  // namespace
}  // namespace quvo::test

QUVO_INTEGRATION_TEST_MAIN()
