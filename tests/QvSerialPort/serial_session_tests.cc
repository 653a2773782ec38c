// A Hub session driven on the serial connection against the Hub simulator: sensor check,
// calibration, capture start with the set-up pose and its quality, frames in formats 1 and
// 2, stops with their acknowledgements, disconnect, and the faults a line can show.
#include <gtest/gtest.h>
#include <math.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "QvSerialPort/HubSessionFixture.h"

namespace {

using quvo::hubsim::Bytes;
using quvo::hubsim::HubSimPort;
using quvo::hubsim::SensorSample;
using quvo::test::HostCalls;
using quvo::test::LogRecorder;

class HubSession : public quvo::test::HubSessionTest {
 protected:
  // Two hub ports with the given headings (degrees).
  void StartTwoPorts(float heading0 = 170.0f, float heading1 = -175.0f) {
    port0_ = AddPort(HubPort(0, heading0));
    port1_ = AddPort(HubPort(1, heading1));
    StartLibrary();
  }
  // From step 4 to capturing (step 21) in the given format.
  void StartCapture(int format) {
    connection_->SetMocapDataFormat(format);
    if (format == 2) {
      ASSERT_EQ(Send(iQSerialPortCommand::Cmd_Start_Raw_Motion), 5);
    } else {
      ASSERT_EQ(Send(iQSerialPortCommand::Cmd_StartMotionCapture), 5);
    }
    EXPECT_EQ(Step(), kQVStepCaptureStarting);
    EXPECT_EQ(connection_->GetMocapData(0, nullptr), nullptr);
    EXPECT_EQ(connection_->GetMocapDataNumber(), 0);
    ASSERT_TRUE(PumpUntil([&] { return Step() == kQVStepCapturing; }));
  }
  // Sends one data frame on every simulated hub port; returns the samples by sensor id.
  std::vector<SensorSample> SendFrames() {
    std::vector<SensorSample> samples(11);
    for (HubSimPort* port : {port0_, port1_}) {
      if (port == nullptr) continue;
      for (const SensorSample& s : port->SendDataFrame()) samples[s.sensorId] = s;
    }
    return samples;
  }
  // Sends frames one at a time until the connection hands out its frame again; returns
  // how many that took: at least the five each port drops (frames that arrive within one
  // update count as one for the skip count).
  int SkipStartFrames() {
    for (int sent = 1; sent <= 50; ++sent) {
      SendFrames();
      if (PumpUntil([&] { return connection_->GetMocapData(0, nullptr) != nullptr; }, 15)) return sent;
    }
    return 0;
  }
  static bool Matches(const iQSensorMotionData& record, const SensorSample& sample) {
    return record.sensorId == sample.sensorId && record.quaternion.w == sample.quaternion[0] &&
           record.quaternion.x == sample.quaternion[1] && record.quaternion.y == sample.quaternion[2] &&
           record.quaternion.z == sample.quaternion[3];
  }
  // Pumps until GetMocapData returns a frame whose sensor `id` holds the sample.
  iQRawMotionData* PumpForFrame(const SensorSample& sample, float* delta) {
    iQRawMotionData* frame = nullptr;
    PumpUntil([&] {
      frame = connection_->GetMocapData(0, delta);
      return frame != nullptr && Matches(frame->sensors[sample.sensorId - 1], sample);
    });
    return frame != nullptr && Matches(frame->sensors[sample.sensorId - 1], sample) ? frame : nullptr;
  }
  static bool Received(HubSimPort* port, const Bytes& command) {
    const auto c = port->Commands();
    return std::find(c.begin(), c.end(), command) != c.end();
  }

  HubSimPort* port0_ = nullptr;
  HubSimPort* port1_ = nullptr;
};

TEST_F(HubSession, FromTheSensorCheckToDisconnect) {
  StartTwoPorts();
  Connect();
  EXPECT_EQ(calls_.connect, std::vector<unsigned>{1});
  EXPECT_EQ(connection_->GetMocapDataNumber(), 0);

  // Calibration: the ports fill their masks over time until every sensor is calibrated.
  ASSERT_EQ(Send(iQSerialPortCommand::Cmd_Start_Mag_Check), 5);
  EXPECT_EQ(Step(), kQVStepCalibrating);
  ASSERT_TRUE(PumpUntil([&] { return Step() == kQVStepCalibrated; }));
  ASSERT_GE(calls_.calibration.size(), 2u);
  EXPECT_EQ(calls_.calibration.front().all, 0u);
  EXPECT_EQ(calls_.calibration.back().all, 1u);
  EXPECT_EQ(calls_.calibration.back().mask, 3);
  EXPECT_EQ(calls_.calibration.back().count, 51);
  for (int id = 1; id <= 10; ++id) EXPECT_EQ(connection_->IsDeviceCalibration(id), 1) << id;

  // Capture: headings 170 and -175 are 15 degrees apart the short way: quality 1.
  StartCapture(1);
  EXPECT_EQ(calls_.setupPose, (std::vector<std::pair<unsigned, int>>{{1, 1}}));
  EXPECT_EQ(connection_->GetMocapDataNumber(), 1);

  // The first five frames of each port after the start are dropped.
  EXPECT_GE(SkipStartFrames(), 5);

  auto samples = SendFrames();
  float delta = -1.0f;
  iQRawMotionData* frame = PumpForFrame(samples[1], &delta);
  ASSERT_NE(frame, nullptr);
  PumpFor(20);  // port 1's frame may come one update later
  for (int id = 1; id <= 10; ++id) EXPECT_TRUE(Matches(frame->sensors[id - 1], samples[id])) << id;
  EXPECT_EQ(frame->sensors[50].quaternion.w, frame->sensors[0].quaternion.w);
  EXPECT_EQ(frame->sensors[50].quaternion.z, frame->sensors[0].quaternion.z);

  // Asked again without a new frame: the same frame, no time step. (The first call takes
  // port 1's frame if it came in a later update.)
  connection_->GetMocapData(0, &delta);
  EXPECT_EQ(connection_->GetMocapData(0, &delta), frame);
  EXPECT_EQ(delta, 0.0f);
  // The next decoded frame (from either port) is one time step after the previous one.
  usleep(40000);
  SendFrames();
  ASSERT_TRUE(PumpUntil([&] { return connection_->GetMocapData(0, &delta) != nullptr && delta > 0.0f; }));
  EXPECT_GE(delta, 0.035f);
  EXPECT_LT(delta, 2.0f);

  // Stop capture: acknowledged by the Hub, back to idle.
  ASSERT_EQ(Send(iQSerialPortCommand::Cmd_StopMotionCapture), 5);
  EXPECT_EQ(Step(), kQVStepStoppingCapture);
  ASSERT_TRUE(PumpUntil([&] { return Step() == kQVStepIdle; }));
  EXPECT_EQ(connection_->GetMocapData(0, nullptr), nullptr);
  // The acknowledgement (code 0) of whichever port answered first is passed on.
  EXPECT_TRUE(std::any_of(calls_.errors.begin(), calls_.errors.end(),
                          [](const HostCalls::Error& e) { return e.code == 0 && e.port >= 0 && e.port <= 1; }));

  connection_->Disconnect();
  EXPECT_EQ(calls_.connect, (std::vector<unsigned>{1, 0}));
  EXPECT_EQ(Step(), kQVStepDisconnected);
  EXPECT_EQ(connection_->IsAvailable(), 0);
  EXPECT_EQ(connection_->IsDeviceConnected(1), 0);
  EXPECT_EQ(connection_->Update(), 0);
  EXPECT_EQ(calls_.wrongChannel, 0);
}

TEST_F(HubSession, RawCaptureDecodesTheReadings) {
  StartTwoPorts();
  Connect();
  StartCapture(2);
  EXPECT_TRUE(Received(port0_, {0xFE, 0x02, 0x01, 0x06, 0xEF}));
  EXPECT_GE(SkipStartFrames(), 5);
  const auto samples = SendFrames();
  iQRawMotionData* frame = PumpForFrame(samples[10], nullptr);
  ASSERT_NE(frame, nullptr);
  PumpFor(20);
  for (int id = 1; id <= 10; ++id) {
    EXPECT_TRUE(Matches(frame->sensors[id - 1], samples[id])) << id;
    for (int r = 0; r < 9; ++r) EXPECT_EQ(frame->sensors[id - 1].rawData[r], samples[id].raw[r]) << id << "/" << r;
  }
}

TEST_F(HubSession, TheSecondSlotLayoutReachesTheRightSensors) {
  auto config0 = HubPort(0);
  config0.layoutFlag = 1;
  auto config1 = HubPort(1);
  config1.layoutFlag = 1;
  port0_ = AddPort(config0);
  port1_ = AddPort(config1);
  StartLibrary();
  Connect();
  StartCapture(1);
  EXPECT_GE(SkipStartFrames(), 5);
  const auto samples = SendFrames();
  iQRawMotionData* frame = PumpForFrame(samples[9], nullptr);
  ASSERT_NE(frame, nullptr);
  PumpFor(20);
  for (int id = 1; id <= 10; ++id) EXPECT_TRUE(Matches(frame->sensors[id - 1], samples[id])) << id;
}

TEST_F(HubSession, StoppingCalibrationSendsTheStopCommandAndWaitsForTheAcknowledgement) {
  auto config0 = HubPort(0);
  config0.calibrationLimit = 3;  // never complete
  port0_ = AddPort(config0);
  port1_ = AddPort(HubPort(1));
  StartLibrary();
  Connect();
  ASSERT_EQ(Send(iQSerialPortCommand::Cmd_Start_Mag_Check), 5);
  PumpFor(150);
  EXPECT_EQ(Step(), kQVStepCalibrating);
  ASSERT_FALSE(calls_.calibration.empty());
  EXPECT_EQ(calls_.calibration.back().all, 0u);
  ASSERT_EQ(Send(iQSerialPortCommand::Cmd_Stop_Mag_Check), 5);
  EXPECT_EQ(Step(), kQVStepStoppingCalibration);
  ASSERT_TRUE(PumpUntil([&] { return Step() == kQVStepIdle; }));
  // The stop goes out as the capture stop: after the calibration start no port saw the
  // calibration stop bytes.
  const Bytes start = {0xFE, 0x02, 0x01, 0x05, 0xEF};
  for (HubSimPort* port : {port0_, port1_}) {
    const auto c = port->Commands();
    const auto started = std::find(c.begin(), c.end(), start);
    ASSERT_NE(started, c.end());
    EXPECT_EQ(std::find(started, c.end(), Bytes{0xFE, 0x02, 0x02, 0x05, 0xEF}), c.end());
    EXPECT_EQ(c.back(), (Bytes{0xFE, 0x02, 0x02, 0x02, 0xEF}));
  }
}

TEST_F(HubSession, CalibrationIsRefusedBeforeTheSensorCheckPassed) {
  auto config0 = HubPort(0);
  config0.readyAfterMs = 60000;
  port0_ = AddPort(config0);
  StartLibrary();
  ASSERT_EQ(connection_->SetupDeviceConnection(0, connection_, instance_), 1);
  ASSERT_TRUE(PumpUntil([&] { return Received(port0_, {0xFE, 0x01, 0xA0, 0xEF}); }));
  EXPECT_EQ(Step(), kQVStepSensorCheck);
  const size_t before = port0_->Commands().size();
  EXPECT_EQ(Send(iQSerialPortCommand::Cmd_Start_Mag_Check), 0);
  EXPECT_EQ(Step(), kQVStepSensorCheck);
  PumpFor(50);
  EXPECT_EQ(port0_->Commands().size(), before);
}

TEST_F(HubSession, LinkStateAnswersWithoutTheHub) {
  StartTwoPorts();
  Connect();
  const size_t before = port0_->Commands().size();
  EXPECT_EQ(Send(iQSerialPortCommand::Cmd_LinkState), 3);
  ASSERT_EQ(calls_.checkDevice.size(), 1u);
  EXPECT_EQ(calls_.checkDevice[0], (std::pair<unsigned char, int>{3, 0}));
  PumpFor(30);
  EXPECT_EQ(port0_->Commands().size(), before);
}

TEST_F(HubSession, ASensorCheckThatNeverPassesDisconnectsAfterTheLimit) {
  qvSerialSensorCheckLimitMs = 300;
  auto config1 = HubPort(1);
  config1.readyAfterMs = 60000;
  config1.pendingNibbles[0] = 0x11;
  config1.pendingNibbles[1] = 0x01;  // slot 4 (sensor 9) not ready
  config1.pendingNibbles[2] = 0x10;
  port0_ = AddPort(HubPort(0));
  port1_ = AddPort(config1);
  StartLibrary();
  ASSERT_EQ(connection_->SetupDeviceConnection(0, connection_, instance_), 1);
  ASSERT_TRUE(PumpUntil([&] { return Step() == kQVStepSensorCheck; }));
  ASSERT_TRUE(PumpUntil([&] { return Step() == kQVStepDisconnected; }, 3000));
  EXPECT_TRUE(calls_.connect.empty());  // the link never came up
  EXPECT_NE(std::find(calls_.errors.begin(), calls_.errors.end(), HostCalls::Error{1, 3, 0x08}), calls_.errors.end());
  EXPECT_EQ(connection_->IsAvailable(), 0);
}

struct QualityCase {
  float heading0, heading1;
  int quality;
};

class PoseQuality : public HubSession, public ::testing::WithParamInterface<QualityCase> {};

TEST_P(PoseQuality, FollowsTheHeadingDifference) {
  StartTwoPorts(GetParam().heading0, GetParam().heading1);
  Connect();
  StartCapture(1);
  EXPECT_EQ(calls_.setupPose, (std::vector<std::pair<unsigned, int>>{{1, GetParam().quality}}));
}

INSTANTIATE_TEST_SUITE_P(HubSession, PoseQuality,
                         ::testing::Values(QualityCase{170.0f, -175.0f, 1},  // 345 -> 15
                                           QualityCase{10.0f, 20.0f, 0},
                                           QualityCase{0.0f, 14.5f, 0},
                                           QualityCase{-170.0f, 170.0f, 1},  // 340 -> 20
                                           QualityCase{30.0f, -15.0f, 2},   // exactly 45
                                           QualityCase{0.0f, 44.5f, 1},
                                           QualityCase{-190.0f, 175.0f, 0}));  // -190 -> 170

TEST_F(HubSession, OnePortStartsCaptureOnItsOwnHeadingWithQualityZero) {
  port1_ = AddPort(HubPort(1, 80.0f));
  StartLibrary();
  Connect();
  StartCapture(1);
  EXPECT_EQ(calls_.setupPose, (std::vector<std::pair<unsigned, int>>{{1, 0}}));
}

TEST_F(HubSession, AFailedPoseCheckReportsTheSensorsAndKeepsWaiting) {
  auto config0 = HubPort(0);
  config0.poseMask = 0x2E;  // slot 3 (sensor 3) failed
  port0_ = AddPort(config0);
  port1_ = AddPort(HubPort(1));
  StartLibrary();
  Connect();
  ASSERT_EQ(Send(iQSerialPortCommand::Cmd_StartMotionCapture), 5);
  ASSERT_TRUE(PumpUntil([&] { return !calls_.errors.empty(); }));
  PumpFor(100);
  EXPECT_EQ(calls_.errors.front(), (HostCalls::Error{0, 3, 0x01}));
  EXPECT_EQ(connection_->IsDeviceConnected(3), 0);
  EXPECT_EQ(connection_->IsDeviceConnected(4), 1);
  EXPECT_EQ(Step(), kQVStepCaptureStarting);
  EXPECT_TRUE(calls_.setupPose.empty());
  EXPECT_TRUE(LogRecorder::Get().Contains("start mocap failed"));
}

TEST_F(HubSession, MissingSensorsDuringCaptureAreReported) {
  StartTwoPorts();
  Connect();
  StartCapture(1);
  port1_->SendBytes({0x1E, 0x06, 0x03, 0x21, 0x00, 0xEF});
  ASSERT_TRUE(PumpUntil([&] { return !calls_.errors.empty(); }));
  EXPECT_EQ(calls_.errors.back(), (HostCalls::Error{1, 3, 0x21}));
  EXPECT_EQ(connection_->IsDeviceConnected(6), 0);
  EXPECT_EQ(connection_->IsDeviceConnected(8), 0);
  EXPECT_EQ(connection_->IsDeviceConnected(7), 1);
  EXPECT_EQ(Step(), kQVStepCapturing);
}

TEST_F(HubSession, AHangUpMidCaptureDisconnects) {
  auto config0 = HubPort(0);
  config0.rateHz = 100;
  auto config1 = HubPort(1);
  config1.rateHz = 100;
  port0_ = AddPort(config0);
  port1_ = AddPort(config1);
  StartLibrary();
  Connect();
  StartCapture(1);
  ASSERT_TRUE(PumpUntil([&] { return connection_->GetMocapData(0, nullptr) != nullptr; }));
  port1_->HangUp();
  ASSERT_TRUE(PumpUntil([&] { return Step() == kQVStepDisconnected; }));
  EXPECT_EQ(calls_.connect, (std::vector<unsigned>{1, 0}));
  EXPECT_EQ(connection_->IsAvailable(), 0);
  EXPECT_EQ(connection_->Update(), 0);
  EXPECT_EQ(connection_->GetMocapData(0, nullptr), nullptr);
}

TEST_F(HubSession, AHangUpAfterSomeFramesDisconnects) {
  auto config0 = HubPort(0);
  config0.rateHz = 200;
  config0.hangUpAfterFrames = 30;
  port0_ = AddPort(config0);
  StartLibrary();
  Connect();
  StartCapture(1);
  ASSERT_TRUE(PumpUntil([&] { return Step() == kQVStepDisconnected; }));
  EXPECT_EQ(calls_.connect, (std::vector<unsigned>{1, 0}));
}

TEST_F(HubSession, ASilentLineDuringCaptureDeliversNothingAndStaysUp) {
  auto config0 = HubPort(0);
  config0.silentCapture = true;
  config0.rateHz = 100;
  port0_ = AddPort(config0);
  StartLibrary();
  Connect();
  StartCapture(1);
  PumpFor(150);
  EXPECT_EQ(connection_->GetMocapData(0, nullptr), nullptr);  // still dropping start frames
  EXPECT_EQ(Step(), kQVStepCapturing);
  EXPECT_TRUE(calls_.errors.empty());
  EXPECT_EQ(calls_.connect, std::vector<unsigned>{1});
}

struct SilenceCase {
  const char* name;
  int timeoutMs;           // qvSerialSilenceTimeoutMs
  bool silentPort[2];      // hub ports that stop writing once capturing
  bool lost;               // the connection ends
};

class SilentHub : public HubSession, public ::testing::WithParamInterface<SilenceCase> {
 protected:
  void SetUp() override {
    HubSession::SetUp();
    savedTimeout_ = qvSerialSilenceTimeoutMs;
  }
  void TearDown() override {
    qvSerialSilenceTimeoutMs = savedTimeout_;
    HubSession::TearDown();
  }
  int savedTimeout_ = 0;
};

// While capturing, a port that writes nothing more (its line stays up) ends the
// connection as a hang-up does; an idle Hub sends no data frames and is not expected to.
TEST_P(SilentHub, EndsTheCaptureOnlyAfterTheTimeOut) {
  const SilenceCase& c = GetParam();
  qvSerialSilenceTimeoutMs = c.timeoutMs;
  auto config0 = HubPort(0);
  auto config1 = HubPort(1);
  config0.rateHz = config1.rateHz = 200;
  port0_ = AddPort(config0);
  port1_ = AddPort(config1);
  StartLibrary();
  Connect();
  PumpFor(400);  // idle past the time-out: no data frames are due
  ASSERT_EQ(Step(), kQVStepIdle);
  StartCapture(1);
  ASSERT_TRUE(PumpUntil([&] { return connection_->GetMocapData(0, nullptr) != nullptr; }));
  HubSimPort* ports[2] = {port0_, port1_};
  for (int p = 0; p < 2; ++p) {
    if (c.silentPort[p]) ports[p]->Configure([](quvo::hubsim::HubPortConfig& k) { k.silenceAfterFrames = 0; });
  }
  PumpUntil([&] { return Step() != kQVStepCapturing; }, 1000);
  if (!c.lost) {
    EXPECT_EQ(Step(), kQVStepCapturing);
    EXPECT_EQ(calls_.connect, std::vector<unsigned>{1});
    EXPECT_FALSE(LogRecorder::Get().Contains("link lost"));
    return;
  }
  EXPECT_EQ(Step(), kQVStepDisconnected);
  EXPECT_EQ(calls_.connect, (std::vector<unsigned>{1, 0}));
  EXPECT_EQ(connection_->IsAvailable(), 0);
  EXPECT_EQ(connection_->GetMocapData(0, nullptr), nullptr);
  EXPECT_EQ(QVIsFinishReceiverThread(), 1);
  const int silent = c.silentPort[0] ? 0 : 1;
  EXPECT_TRUE(LogRecorder::Get().Contains("hub port " + std::to_string(silent) + " sent no data frame"));
  EXPECT_FALSE(LogRecorder::Get().Contains("not finish"));
}

INSTANTIATE_TEST_SUITE_P(HubSession, SilentHub,
                         ::testing::Values(SilenceCase{"port1_silent", 300, {false, true}, true},
                                           SilenceCase{"port0_silent", 300, {true, false}, true},
                                           SilenceCase{"both_silent", 300, {true, true}, true},
                                           SilenceCase{"both_sending", 300, {false, false}, false},
                                           SilenceCase{"no_limit", 0, {true, true}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HubSession, AFailedWriteDisconnects) {
  StartTwoPorts();
  Connect();
  port0_->HangUp();
  EXPECT_EQ(Send(iQSerialPortCommand::Cmd_Start_Mag_Check), 5);
  EXPECT_EQ(Step(), kQVStepDisconnected);
  EXPECT_EQ(calls_.connect, (std::vector<unsigned>{1, 0}));
  EXPECT_EQ(Send(iQSerialPortCommand::Cmd_Start_Mag_Check), -1);
}

struct FaultCase {
  const char* name;
  int garbage;
  bool split;
  quvo::hubsim::LengthFault lengthFault;
};

class FaultyLine : public HubSession, public ::testing::WithParamInterface<FaultCase> {};

// Frames keep coming through a faulty line, and nothing that is not a frame is decoded.
TEST_P(FaultyLine, StillDeliversFrames) {
  auto config = HubPort(0);
  config.rateHz = 200;
  config.garbageBetweenFrames = GetParam().garbage;
  config.splitFrames = GetParam().split;
  config.lengthFault = GetParam().lengthFault;
  port0_ = AddPort(config);
  StartLibrary();
  Connect();
  StartCapture(1);
  int frames = 0;
  float delta = 0.0f;
  PumpUntil([&] {
    iQRawMotionData* frame = connection_->GetMocapData(0, &delta);
    if (frame == nullptr || delta == 0.0f) return false;
    ++frames;
    for (int id = 1; id <= 5; ++id) {
      const iQQuaternionData& q = frame->sensors[id - 1].quaternion;
      EXPECT_NEAR(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z, 1.0f, 1e-4f) << "sensor " << id;
    }
    return frames >= 20;
  });
  EXPECT_GE(frames, 20);
  EXPECT_EQ(Step(), kQVStepCapturing);
}

INSTANTIATE_TEST_SUITE_P(
    HubSession, FaultyLine,
    ::testing::Values(FaultCase{"garbage", 13, false, quvo::hubsim::LengthFault::kNone},
                      FaultCase{"split", 0, true, quvo::hubsim::LengthFault::kNone},
                      FaultCase{"short_lengths", 3, false, quvo::hubsim::LengthFault::kTooShort},
                      FaultCase{"long_lengths", 0, true, quvo::hubsim::LengthFault::kTooLong}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// The simulator program, run as a child process this test owns: it prints the port list
// for the host and serves a whole session.
TEST_F(HubSession, TheSimulatorProgramServesASession) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    execl(QUVO_HUB_SIM_PROGRAM, "quvo_hub_sim", "--rate", "200", "--heading0", "170", "--heading1", "-175",
          "--seconds", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string line;
  char c = 0;
  struct pollfd ready = {out[0], POLLIN, 0};
  while (line.find('\n') == std::string::npos && poll(&ready, 1, 5000) > 0 && read(out[0], &c, 1) == 1) line += c;
  close(out[0]);
  const std::string prefix = "QUVO_SERIAL_PORTS=";
  ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
  const std::string list = line.substr(prefix.size(), line.size() - prefix.size() - 1);

  StartLibrary(list.c_str());
  Connect();
  StartCapture(1);
  EXPECT_EQ(calls_.setupPose, (std::vector<std::pair<unsigned, int>>{{1, 1}}));
  int frames = 0;
  float delta = 0.0f;
  PumpUntil([&] {
    iQRawMotionData* frame = connection_->GetMocapData(0, &delta);
    if (frame != nullptr && delta > 0.0f && frame->sensors[0].sensorId == 1 && frame->sensors[9].sensorId == 10) {
      ++frames;
    }
    return frames >= 10;
  });
  EXPECT_GE(frames, 10);
  ASSERT_EQ(Send(iQSerialPortCommand::Cmd_StopMotionCapture), 5);
  EXPECT_TRUE(PumpUntil([&] { return Step() == kQVStepIdle; }));
  connection_->Disconnect();

  kill(child, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The library starts its network system with the instance: keep it off the machine's
// interfaces (a namespace of the program's own when it may make one).
int main(int argc, char** argv) {
  quvo::test::EnterPrivateNetwork();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
