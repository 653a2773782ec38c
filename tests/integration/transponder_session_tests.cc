// A whole Transponder session through the capture instance's public facade, against the
// simulator over loopback in the program's own network namespace: connect, the device check
// with both of its reports, calibration until every sensor (extra sensors included) is
// calibrated, the natural pose with its heading quality, capture in each data format,
// stop and disconnect. The solved sensor joints must follow the walk the simulator streams,
// within what each data format carries.
#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "HostLoop.h"
#include "IntegrationMain.h"
#include "QvRecords/QvMotionData.h"
#include "QvNetwork/QvNetworkSystem.h"
#include "SolvedMotion.h"
#include "TransponderFixture.h"
#include "engine/iQuvoManager.h"
#include "quvo/FnQuvoManager.h"
#include "runtime/QvRegistry.h"
#include "support/StandardHumanoid.h"

namespace quvo::test {
namespace {

// What the host heard; every callback also checks its channel and user pointer.
struct Heard {
  int channel = 0;
  int foreign = 0;  // calls with another channel or user pointer
  std::vector<unsigned> connect;
  std::vector<std::array<int, 2>> checkDevice;  // mask, extra sensors
  std::vector<std::array<int, 3>> calibration;  // mask, count, all calibrated
  std::vector<std::array<int, 2>> setupPose;    // status, quality
  std::vector<std::array<int, 3>> error;        // port, code, detail
  void Check(int ch, void* user) { foreign += (ch != channel || user != this) ? 1 : 0; }
};

void OnConnect(int ch, unsigned status, void* user) {
  static_cast<Heard*>(user)->Check(ch, user);
  static_cast<Heard*>(user)->connect.push_back(status);
}
void OnCheckDevice(int ch, unsigned char mask, int extra, void* user) {
  static_cast<Heard*>(user)->Check(ch, user);
  static_cast<Heard*>(user)->checkDevice.push_back({mask, extra});
}
void OnCalibration(int ch, unsigned char mask, int count, unsigned all, void* user) {
  static_cast<Heard*>(user)->Check(ch, user);
  static_cast<Heard*>(user)->calibration.push_back({mask, count, static_cast<int>(all)});
}
void OnSetupPose(int ch, unsigned status, int quality, void* user) {
  static_cast<Heard*>(user)->Check(ch, user);
  static_cast<Heard*>(user)->setupPose.push_back({static_cast<int>(status), quality});
}
void OnError(int ch, int port, int code, unsigned char detail, void* user) {
  static_cast<Heard*>(user)->Check(ch, user);
  static_cast<Heard*>(user)->error.push_back({port, code, detail});
}

struct FormatCase {
  int format;
  float heading0, heading1;  // degrees, per hub port
  int quality;
  std::vector<int> extras;  // extra sensors worn
};

void PrintTo(const FormatCase& c, std::ostream* out) { *out << "format " << c.format; }

// Each format with a heading pair of its own, so that every pose quality is seen.
const FormatCase kFormatCases[] = {
    {1, 10.0f, 20.0f, 0, kAllExtraSensors},           // 10 degrees apart
    {2, 170.0f, -175.0f, 1, kRawFormatExtraSensors},  // 345 apart one way, 15 the short way
    {3, 30.0f, -15.0f, 2, kAllExtraSensors},          // exactly 45
};

class TransponderSession : public TransponderTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(TransponderSession, RunsFromConnectToDisconnectAndSolvesTheStreamedWalk) {
  const FormatCase& c = GetParam();
  const int channel = 2 + c.format;
  MocapInstance m(channel);
  const HumanoidJoints joints = BuildStandardHumanoid(*m, HumanoidBase::kReferenceJoint);
  FnQuvoManager host(m.id());
  host.SetSmoothDeviceData(0, 0.0f, 0.0f);
  Heard heard;
  heard.channel = channel;
  host.BindMocapErrorCallback(OnError, &heard);
  const auto frame = [&] { host.AcquireDeviceData(0); };

  // Connect: the channel waits for its Transponder, which then connects on its own.
  ASSERT_EQ(host.Connect(OnConnect, &heard), 1);
  EXPECT_EQ(host.GetDeviceStatus(), kQVStepWaitTransponder);
  sim::QvTransponderSim& sim = StartSimulator(channel, c.heading0, c.heading1, c.extras);
  const std::vector<int> sensors = TransponderSensors(c.extras);
  const int extraCount = static_cast<int>(c.extras.size());
  ASSERT_TRUE(RunHostUntil(frame, [&] { return !heard.connect.empty(); }));
  EXPECT_EQ(heard.connect, std::vector<unsigned>{1});
  EXPECT_EQ(host.GetDeviceStatus(), kQVStepIdle);

  // Device check: the link-state report, then the extra-sensor report, each to the callback;
  // the three version texts follow from the paced requests.
  ASSERT_EQ(host.CheckDevices(OnCheckDevice, &heard), 1);
  ASSERT_TRUE(RunHostUntil(frame, [&] {
    return heard.checkDevice.size() >= 2 && host.GetTransponderVersion()[0] != 0 && host.GetHubVersion()[0] != 0 &&
           host.GetVEKiVersion()[0] != 0;
  }));
  EXPECT_EQ(heard.checkDevice[0], (std::array<int, 2>{3, 0}));
  EXPECT_EQ(heard.checkDevice[1], (std::array<int, 2>{3, extraCount}));
  EXPECT_STREQ(host.GetTransponderVersion(), "QVSIM-TP 1.0");
  EXPECT_STREQ(host.GetHubVersion(), "QVSIM-HUB 1.0");
  EXPECT_STREQ(host.GetVEKiVersion(), "QVSIM-VEKI 1.0");
  for (int id = 1; id <= 18; ++id) {
    const bool worn = std::find(sensors.begin(), sensors.end(), id) != sensors.end();
    EXPECT_EQ(host.IsDeviceConnected(id), worn ? 1 : 0) << "sensor " << id;
  }

  // Calibration: port 0, port 1, then the extra sensors; only the last report completes it.
  ASSERT_EQ(host.DoCalibration(OnCalibration, &heard), 1);
  EXPECT_EQ(host.GetDeviceStatus(), kQVStepCalibrating);
  ASSERT_TRUE(RunHostUntil(frame, [&] { return host.GetDeviceStatus() == kQVStepCalibrated; }));
  EXPECT_EQ(heard.calibration, (std::vector<std::array<int, 3>>{{3, 51, 0}, {3, 51, 0}, {3, 51, 1}}));
  for (int id : sensors) EXPECT_EQ(host.IsDeviceCalibration(id), 1) << "sensor " << id;
  ASSERT_EQ(host.StopCalibration(), 1);
  EXPECT_EQ(host.GetDeviceStatus(), kQVStepIdle);

  // Capture start: the set-up pose passes and the two headings give the quality.
  host.SetCaptureDataFormat(c.format);
  EXPECT_EQ(host.GetCaptureDataFormat(), c.format);
  ASSERT_EQ(host.SetupNaturalPose(OnSetupPose, &heard), 1);
  EXPECT_EQ(host.GetDeviceStatus(), kQVStepCaptureStarting);
  ASSERT_TRUE(RunHostUntil(frame, [&] { return host.GetDeviceStatus() == kQVStepCapturing; }));
  EXPECT_EQ(heard.setupPose, (std::vector<std::array<int, 2>>{{1, c.quality}}));
  host.SetCaptureDataFormat(c.format == 1 ? 2 : 1);  // ignored once capture started
  EXPECT_EQ(host.GetCaptureDataFormat(), c.format);

  // Frames, one at a time, over more than a gait cycle: every sensor joint takes the walk's
  // rotation, and with format 2 the readings arrive scaled to physical units.
  const double tolerance = RotationTolerance(c.format);
  PoseError worst;
  const int frames = 45;
  for (int i = 0; i < frames; ++i) {
    SCOPED_TRACE(i);
    walk_.Release(sim);
    ASSERT_TRUE(RunHostUntil([] {}, [&] { return host.AcquireDeviceData(0) == 1; })) << "no frame arrived";
    ASSERT_EQ(host.GenerateMotionFromMocapData(0, 0, 0, 0, 0), 1);
    const simmotion::MotionFrame truth = walk_.Last();
    const PoseError e = WorstSensorError(
        joints, sensors,
        [&](int joint) {
          float q[4];
          host.GetBoneJointMotionData(joint, q, nullptr, 1);
          return QuatOf(q);
        },
        [&](int id) { return TruthOf(truth, id); });
    ASSERT_LE(e.radians, tolerance) << "sensor " << e.sensorId;
    if (e.radians > worst.radians) worst = e;
    if (c.format == 2) {
      for (const sim::QvSimSample& s : walk_.LastSamples()) {
        float raw[9];
        m->GetDeviceRawData(static_cast<unsigned>(s.sensorId), nullptr, raw, nullptr);
        const float scale[3] = {qvLSBToACC, qvLSBToGYR, qvLSBToMAG};
        for (int r = 0; r < 9; ++r) {
          ASSERT_FLOAT_EQ(raw[r], s.raw[r] * scale[r / 3]) << "sensor " << s.sensorId << " reading " << r;
        }
      }
    }
  }
  EXPECT_EQ(walk_.Made(), frames);
  printf("format %d: largest sensor-joint error %.3g rad (sensor %d) over %d frames, bound %.3g\n", c.format,
         worst.radians, worst.sensorId, frames, tolerance);

  // Stop: no more frames for the host, and the Transponder stops streaming.
  ASSERT_EQ(host.StopCapture(), 1);
  EXPECT_EQ(host.GetDeviceStatus(), kQVStepIdle);
  EXPECT_EQ(host.AcquireDeviceData(0), 0);
  ASSERT_TRUE(RunHostUntil(frame, [&] { return !sim.IsStreaming(); }));

  // Disconnect: the link goes down, the devices are forgotten, and with no Transponder
  // session left the network system is released.
  host.Disconnect();
  EXPECT_EQ(heard.connect, (std::vector<unsigned>{1, 0}));
  EXPECT_EQ(host.GetDeviceStatus(), kQVStepDisconnected);
  EXPECT_EQ(host.IsDeviceConnected(1), 0);
  EXPECT_EQ(host.IsDeviceCalibration(11), 0);
  EXPECT_EQ(QVGetTCPServer(), nullptr);
  EXPECT_TRUE(heard.error.empty());
  EXPECT_EQ(heard.foreign, 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, TransponderSession, ::testing::ValuesIn(kFormatCases),
                         [](const ::testing::TestParamInfo<FormatCase>& info) {
                           return "Format" + std::to_string(info.param.format);
                         });

}  // namespace
}  // namespace quvo::test

QUVO_INTEGRATION_TEST_MAIN()
