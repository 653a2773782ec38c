// A whole Hub session through the capture instance's public facade, against the Hub
// simulator on pseudo-terminals: the sensor check before the connect callback, the device
// check, calibration until every sensor is calibrated, the calibration stop with its
// acknowledgement, the natural pose with two headings and its quality, capture in data
// formats 1 and 2, the capture stop with its acknowledgement, and disconnect. The solved
// sensor joints must follow the walk the simulator sends.
#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "HostLoop.h"
#include "HubFixture.h"
#include "IntegrationMain.h"
#include "QvRecords/QvMotionData.h"
#include "SolvedMotion.h"
#include "engine/iQuvoManager.h"
#include "quvo/FnQuvoManager.h"
#include "quvo/QvTuning.h"
#include "support/StandardHumanoid.h"

namespace quvo::test {
namespace {

using Bytes = hubsim::Bytes;

struct FormatCase {
  int format;
  float heading0, heading1;  // degrees, per hub port
  int quality;
  Bytes startCommand;
};

void PrintTo(const FormatCase& c, std::ostream* out) { *out << "format " << c.format << ", quality " << c.quality; }

const FormatCase kFormatCases[] = {
    {1, 170.0f, -175.0f, 1, {0xFE, 0x02, 0x01, 0x02, 0xEF}},  // 345 apart one way, 15 the short way
    {2, 30.0f, -15.0f, 2, {0xFE, 0x02, 0x01, 0x06, 0xEF}},    // exactly 45
    {1, -190.0f, 175.0f, 0, {0xFE, 0x02, 0x01, 0x02, 0xEF}},  // -190 is 170: 5 apart
};

const Bytes kCheckSensor = {0xFE, 0x01, 0xA0, 0xEF};
const Bytes kStopSent = {0xFE, 0x02, 0x02, 0x02, 0xEF};  // both stops go out as the capture stop

class HubSession : public HubWalkTest, public ::testing::WithParamInterface<FormatCase> {
 protected:
  // Host frames until the step is reached; false on time-out.
  bool RunUntilStep(FnQuvoManager& host, int step) {
    return RunHostUntil([&] { host.AcquireDeviceData(0); }, [&] { return host.GetDeviceStatus() == step; });
  }
  // Acknowledgements (error reports with code 0) heard so far.
  size_t Acknowledgements() const {
    return static_cast<size_t>(std::count_if(calls_.errors.begin(), calls_.errors.end(),
                                             [](const HostCalls::Error& e) { return e.code == 0; }));
  }
};

TEST_P(HubSession, RunsFromTheSensorCheckToDisconnectAndSolvesTheWalk) {
  const FormatCase& c = GetParam();
  StartHub(c.heading0, c.heading1);
  id_ = QvStartMocap(0);
  ASSERT_NE(id_, 0u);
  instance_ = QVGetQuvoDevice(id_);
  const HumanoidJoints joints = BuildStandardHumanoid(*instance_, HumanoidBase::kReferenceJoint);
  FnQuvoManager host(id_);
  host.SetSmoothDeviceData(0, 0.0f, 0.0f);
  host.BindMocapErrorCallback(&OnError, &calls_);

  // Connect: the port check finds both ports, the sensor check runs, and only when it
  // passed does the connect callback report the link.
  ASSERT_EQ(host.Connect(&OnConnect, &calls_), 1);
  bool connectedEarly = false;
  ASSERT_TRUE(RunHostUntil(
      [&] {
        host.AcquireDeviceData(0);
        connectedEarly = connectedEarly || (host.GetDeviceStatus() < kQVStepIdle && !calls_.connect.empty());
      },
      [&] { return host.GetDeviceStatus() == kQVStepIdle; }))
      << "step " << host.GetDeviceStatus();
  EXPECT_FALSE(connectedEarly);
  EXPECT_EQ(calls_.connect, std::vector<unsigned>{1});
  EXPECT_TRUE(Received(0, kCheckSensor));
  EXPECT_TRUE(Received(1, kCheckSensor));
  for (int id = 1; id <= 11; ++id) EXPECT_EQ(host.IsDeviceConnected(id), id <= 10 ? 1 : 0) << "sensor " << id;

  // Device check: answered at once from the adopted ports.
  ASSERT_EQ(host.CheckDevices(&OnCheckDevice, &calls_), 1);
  EXPECT_EQ(calls_.checkDevice, (std::vector<std::pair<unsigned char, int>>{{3, 0}}));

  // Calibration: reported on every update until every sensor of both ports is calibrated.
  ASSERT_EQ(host.DoCalibration(&OnCalibration, &calls_), 1);
  EXPECT_EQ(host.GetDeviceStatus(), kQVStepCalibrating);
  ASSERT_TRUE(RunUntilStep(host, kQVStepCalibrated));
  ASSERT_GE(calls_.calibration.size(), 2u);
  for (size_t i = 0; i + 1 < calls_.calibration.size(); ++i) EXPECT_EQ(calls_.calibration[i].all, 0u) << i;
  EXPECT_EQ(calls_.calibration.back().mask, 3);
  EXPECT_EQ(calls_.calibration.back().count, 51);
  EXPECT_EQ(calls_.calibration.back().all, 1u);
  for (int id : kHubSensors) EXPECT_EQ(host.IsDeviceCalibration(id), 1) << "sensor " << id;

  // Calibration stop: idle again once the Hub acknowledged it (only an acknowledgement ends
  // the stop; unlike the capture stop's, it is not passed on to the error callback).
  ASSERT_EQ(host.StopCalibration(), 1);
  EXPECT_EQ(host.GetDeviceStatus(), kQVStepStoppingCalibration);
  ASSERT_TRUE(RunUntilStep(host, kQVStepIdle));
  EXPECT_EQ(Acknowledgements(), 0u);
  EXPECT_TRUE(Received(0, kStopSent));
  EXPECT_TRUE(Received(1, kStopSent));

  // Capture start: both headings arrive, and their spread gives the pose quality.
  host.SetCaptureDataFormat(c.format);
  ASSERT_EQ(host.SetupNaturalPose(&OnSetupPose, &calls_), 1);
  EXPECT_EQ(host.GetDeviceStatus(), kQVStepCaptureStarting);
  ASSERT_TRUE(RunUntilStep(host, kQVStepCapturing));
  EXPECT_EQ(calls_.setupPose, (std::vector<std::pair<unsigned, int>>{{1, c.quality}}));
  EXPECT_TRUE(Received(0, c.startCommand));
  EXPECT_TRUE(Received(1, c.startCommand));

  // Frames: the first five of each port are dropped, then every sensor joint takes the
  // walk's rotation, and with format 2 the readings arrive scaled to physical units.
  EXPECT_GE(PassStartFrames([&] { return host.AcquireDeviceData(0) == 1; }), 6);  // five dropped
  const double tolerance = RotationTolerance(c.format);
  PoseError worst, e;
  const auto solve = [&] {
    if (host.AcquireDeviceData(0) == 1) host.GenerateMotionFromMocapData(0, 0, 0, 0, 0);
  };
  const auto followsTheWalk = [&] {
    e = WorstSensorError(
        joints, kHubSensors,
        [&](int joint) {
          float q[4];
          host.GetBoneJointMotionData(joint, q, nullptr, 1);
          return QuatOf(q);
        },
        [&](int id) { return walk_.Truth(id); });
    return e.radians <= tolerance;
  };
  const int frames = 40;
  for (int i = 0; i < frames; ++i) {
    SCOPED_TRACE(i);
    std::vector<hubsim::SensorSample> samples;
    ASSERT_TRUE(SendWalkFrame(solve, followsTheWalk, &samples))
        << "the solved pose never showed the frame: " << e.radians << " rad off at sensor " << e.sensorId;
    if (e.radians > worst.radians) worst = e;
    if (c.format == 2) {
      const float scale[3] = {qvLSBToACC, qvLSBToGYR, qvLSBToMAG};
      for (int id : kHubSensors) {
        float raw[9];
        instance_->GetDeviceRawData(static_cast<unsigned>(id), nullptr, raw, nullptr);
        for (int r = 0; r < 9; ++r) {
          ASSERT_FLOAT_EQ(raw[r], samples[id].raw[r] * scale[r / 3]) << "sensor " << id << " reading " << r;
        }
      }
    }
  }
  printf("format %d: largest sensor-joint error %.3g rad (sensor %d) over %d frames\n", c.format, worst.radians,
         worst.sensorId, frames);

  // Capture stop: idle again once the Hub acknowledged it, and the acknowledgement (code 0)
  // reaches the error callback; no frames after that.
  ASSERT_EQ(host.StopCapture(), 1);
  EXPECT_EQ(host.GetDeviceStatus(), kQVStepStoppingCapture);
  ASSERT_TRUE(RunUntilStep(host, kQVStepIdle));
  EXPECT_GE(Acknowledgements(), 1u);
  EXPECT_EQ(host.AcquireDeviceData(0), 0);
  for (int port = 0; port < 2; ++port) EXPECT_FALSE(ports_[port]->Capturing()) << "port " << port;

  host.Disconnect();
  EXPECT_EQ(calls_.connect, (std::vector<unsigned>{1, 0}));
  EXPECT_EQ(host.GetDeviceStatus(), kQVStepDisconnected);
  EXPECT_EQ(host.IsDeviceConnected(1), 0);
  EXPECT_EQ(host.IsDeviceCalibration(6), 0);
  for (const HostCalls::Error& e : calls_.errors) EXPECT_EQ(e.code, 0) << "port " << e.port;
  EXPECT_EQ(calls_.wrongChannel, 0);
}

INSTANTIATE_TEST_SUITE_P(HeadingsAndFormats, HubSession, ::testing::ValuesIn(kFormatCases),
                         [](const ::testing::TestParamInfo<FormatCase>& info) {
                           return "Format" + std::to_string(info.param.format) + "Quality" +
                                  std::to_string(info.param.quality);
                         });

}  // namespace
}  // namespace quvo::test

QUVO_INTEGRATION_TEST_MAIN()
