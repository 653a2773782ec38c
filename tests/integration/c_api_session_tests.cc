// End to end through the public C API alone (QvC calls; the tests only set tuning values
// and drive the simulators): a Transponder session and a Hub session against the
// simulators with every callback checked (the channel first, a null user pointer last), and
// a device-data recording made during a live capture, played back as the same motion and
// written out as a BVH file whose channels say what the solve gave.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "BvhReader.h"
#include "HostLoop.h"
#include "HubFixture.h"
#include "IntegrationMain.h"
#include "SolvedMotion.h"
#include "TransponderFixture.h"
#include "quvo/QvCApi.h"
#include "support/StandardHumanoid.h"
#include "support/TempDir.h"

namespace quvo::test {
namespace {

// One C callback call: the channel, up to three values, the user pointer.
struct CCall {
  int channel;
  int a, b, c;
  void* user;
  bool operator==(const CCall& o) const {
    return channel == o.channel && a == o.a && b == o.b && c == o.c && user == o.user;
  }
};

std::ostream& operator<<(std::ostream& out, const CCall& call) {
  return out << "(" << call.channel << ", " << call.a << ", " << call.b << ", " << call.c << ", " << call.user << ")";
}

// C callbacks cannot capture: what they hear goes here.
struct CHeard {
  std::vector<CCall> connect, checkDevice, calibration, setupPose, error;
};
CHeard heard;

void CConnect(int channel, bool connected, void* user) { heard.connect.push_back({channel, connected, 0, 0, user}); }
void CCheckDevice(int channel, unsigned char mask, int extra, void* user) {
  heard.checkDevice.push_back({channel, mask, extra, 0, user});
}
void CCalibration(int channel, unsigned char mask, int count, bool all, void* user) {
  heard.calibration.push_back({channel, mask, count, all, user});
}
void CSetupPose(int channel, bool accepted, int quality, void* user) {
  heard.setupPose.push_back({channel, accepted, quality, 0, user});
}
void CError(int channel, int port, int code, unsigned char detail, void* user) {
  heard.error.push_back({channel, port, code, detail, user});
}

bool Acquire(int id) { return QvCAcquireDeviceData(id, false); }

bool RunUntilStatus(int id, int status) {
  return RunHostUntil([id] { Acquire(id); }, [id, status] { return QvCGetDeviceStatus(id) == status; });
}

// The worst sensor-joint error of the solved pose against the truth.
PoseError SolvedError(int id, const HumanoidJoints& joints, const std::vector<int>& sensors,
                      const std::function<Quat(int sensorId)>& truth) {
  return WorstSensorError(
      joints, sensors, [id](int joint) { return CApiJointRotation(id, joint, true); }, truth);
}

std::string Version(int (*get)(int, char*), int id) {
  char buffer[128] = {0};
  return get(id, buffer) == 1 ? std::string(buffer) : std::string("(none)");
}

// --- Transponder ------------------------------------------------------------------------------

class CApiTransponder : public TransponderTest {
 protected:
  void SetUp() override {
    TransponderTest::SetUp();
    heard = CHeard();
  }
  void TearDown() override {
    for (int id : started_) QvCFinishMocap(id);  // an instance a failed test left behind
    TransponderTest::TearDown();
  }

  int Start(int channel) {
    const int id = QvCStartMocap(channel);
    EXPECT_NE(id, 0);
    started_.push_back(id);
    return id;
  }

  // A started instance with the standard humanoid, smoothing off, connected to its
  // simulator (channel, headings in degrees).
  int ConnectTransponder(int channel, float heading0, float heading1, HumanoidJoints* joints) {
    const int id = Start(channel);
    *joints = DefineHumanoidThroughCApi(id);
    QvCSetSmoothDeviceData(id, false, 0.0f, 0.0f);
    QvCBindMocapErrorCallback(id, CError);
    EXPECT_TRUE(QvCConnect(id, CConnect));
    EXPECT_EQ(QvCGetDeviceStatus(id), 1);  // waiting for its Transponder
    StartSimulator(channel, heading0, heading1);
    EXPECT_TRUE(RunHostUntil([id] { Acquire(id); }, [] { return !heard.connect.empty(); }));
    EXPECT_EQ(heard.connect, (std::vector<CCall>{{channel, 1, 0, 0, nullptr}}));
    return id;
  }

  // Starts capture in the format and waits for the heading reports.
  bool StartCapture(int id, int format) {
    QvCSetCaptureDataFormat(id, format);
    return QvCSetupNaturalPose(id, CSetupPose) && RunUntilStatus(id, 21);
  }

  // Releases one frame and waits until the acquisition takes it in.
  bool NextFrame(int id) {
    walk_.Release(*sim_);
    return RunHostUntil([] {}, [id] { return Acquire(id); });
  }

  std::vector<int> started_;
};

TEST_F(CApiTransponder, ASessionCallsEveryCallbackWithItsChannelAndNoUserPointer) {
  const int channel = 7;
  HumanoidJoints joints;
  const int id = ConnectTransponder(channel, 10.0f, 20.0f, &joints);
  ASSERT_FALSE(HasFailure());

  // Device check: both reports, then the version texts.
  ASSERT_TRUE(QvCCheckDevice(id, CCheckDevice));
  ASSERT_TRUE(RunHostUntil([id] { Acquire(id); },
                           [id] {
                             return heard.checkDevice.size() >= 2 && Version(QvCGetVEKiVersion, id) != "" &&
                                    Version(QvCGetHubVersion, id) != "" && Version(QvCGetTransponderVersion, id) != "";
                           }));
  EXPECT_EQ(heard.checkDevice, (std::vector<CCall>{{channel, 3, 0, 0, nullptr}, {channel, 3, 5, 0, nullptr}}));
  EXPECT_EQ(Version(QvCGetTransponderVersion, id), "QVSIM-TP 1.0");
  EXPECT_EQ(Version(QvCGetHubVersion, id), "QVSIM-HUB 1.0");
  EXPECT_EQ(Version(QvCGetVEKiVersion, id), "QVSIM-VEKI 1.0");

  // A device error: sensors 6 and 8 (slots 1 and 3 of hub port 1) went missing.
  sim_->SendError(1, 3, 0x21);
  ASSERT_TRUE(RunHostUntil([id] { Acquire(id); }, [] { return !heard.error.empty(); }));
  EXPECT_EQ(heard.error, (std::vector<CCall>{{channel, 1, 3, 0x21, nullptr}}));
  EXPECT_FALSE(QvCIsDeviceConnected(id, 6));
  EXPECT_TRUE(QvCIsDeviceConnected(id, 7));
  EXPECT_FALSE(QvCIsDeviceConnected(id, 8));
  EXPECT_TRUE(QvCIsDeviceConnected(id, 17));

  // Calibration, completed by the extra sensors' report, and its stop.
  ASSERT_TRUE(QvCDoCalibration(id, CCalibration));
  ASSERT_TRUE(RunUntilStatus(id, 11));
  EXPECT_EQ(
      heard.calibration,
      (std::vector<CCall>{{channel, 3, 51, 0, nullptr}, {channel, 3, 51, 0, nullptr}, {channel, 3, 51, 1, nullptr}}));
  EXPECT_TRUE(QvCIsDeviceCalibration(id, 16));
  ASSERT_TRUE(QvCStopCalibration(id));
  EXPECT_EQ(QvCGetDeviceStatus(id), 4);

  // Capture in the packed format.
  ASSERT_TRUE(StartCapture(id, 3));
  EXPECT_EQ(heard.setupPose, (std::vector<CCall>{{channel, 1, 0, 0, nullptr}}));
  for (int i = 0; i < 30; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(NextFrame(id)) << "no frame arrived";
    ASSERT_TRUE(QvCGenerateMotionFromMocapData(id, false, false, false, false, false));
    const simmotion::MotionFrame truth = walk_.Last();
    const PoseError e = SolvedError(id, joints, TransponderSensors(kAllExtraSensors),
                                    [&](int sensorId) { return TruthOf(truth, sensorId); });
    ASSERT_LE(e.radians, RotationTolerance(3)) << "sensor " << e.sensorId;
  }

  ASSERT_TRUE(QvCStopCapture(id));
  EXPECT_EQ(QvCGetDeviceStatus(id), 4);
  EXPECT_FALSE(Acquire(id));
  QvCDisconnect(id);
  EXPECT_EQ(QvCGetDeviceStatus(id), 0);
  EXPECT_EQ(heard.connect, (std::vector<CCall>{{channel, 1, 0, 0, nullptr}, {channel, 0, 0, 0, nullptr}}));
  EXPECT_EQ(heard.error.size(), 1u);
  QvCFinishMocap(id);
}

// Recorded during a live capture, played back: the same motion frame by frame, and the
// playback's BVH file carries the solved pose.
TEST_F(CApiTransponder, ALiveRecordingPlaysBackAsTheSameMotionAndExportsItAsBvh) {
  TempDir dir;
  const std::string capture = dir.path() + "/live";
  const std::string bvhPath = dir.path() + "/playback.bvh";
  const int frames = 60;
  HumanoidJoints joints;

  // Per frame and joint: global quaternion and position, then local quaternion and position.
  using Pose = std::vector<float>;
  const auto readPose = [&joints](int id) {
    Pose pose(static_cast<size_t>(joints.count) * 14, -100.0f);
    for (int j = 0; j < joints.count; ++j) {
      QvCGetBoneJointMotionData(id, j, &pose[j * 14], true);
      QvCGetBoneJointMotionData(id, j, &pose[j * 14 + 7], false);
    }
    return pose;
  };
  std::vector<Pose> live;
  {
    const int id = ConnectTransponder(8, 10.0f, 20.0f, &joints);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(StartCapture(id, 1));
    ASSERT_TRUE(QvCStartRecordDeviceData(id, capture.c_str(), 60.0f));
    for (int i = 0; i < frames; ++i) {
      SCOPED_TRACE(i);
      ASSERT_TRUE(NextFrame(id)) << "no frame arrived";
      ASSERT_TRUE(QvCGenerateMotionFromMocapData(id, true, true, true, true, false));
      const simmotion::MotionFrame truth = walk_.Last();
      const PoseError e = SolvedError(id, joints, TransponderSensors(kAllExtraSensors),
                                      [&](int sensorId) { return TruthOf(truth, sensorId); });
      ASSERT_LE(e.radians, RotationTolerance(1)) << "sensor " << e.sensorId;
      live.push_back(readPose(id));
    }
    QvCFinishRecordDeviceData(id);
    ASSERT_TRUE(QvCStopCapture(id));
    QvCDisconnect(id);
    QvCFinishMocap(id);
  }

  const int id = Start(-1);
  ASSERT_EQ(DefineHumanoidThroughCApi(id).count, joints.count);
  QvCSetSmoothDeviceData(id, false, 0.0f, 0.0f);
  ASSERT_TRUE(QvCConnectFile(id, (capture + ".qvm").c_str(), CConnect));
  EXPECT_EQ(heard.connect.back(), (CCall{-1, 1, 0, 0, nullptr}));
  EXPECT_EQ(QvCGetDeviceStatus(id), -1);  // a file takes no session commands
  EXPECT_FALSE(QvCSetupNaturalPose(id, CSetupPose));
  ASSERT_TRUE(QvCStartRecordMotionData(id, bvhPath.c_str(), 60.0f, 1));
  for (int i = 0; i < frames; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(Acquire(id));
    ASSERT_TRUE(QvCGenerateMotionFromMocapData(id, true, true, true, true, false));
    const Pose pose = readPose(id);
    for (size_t k = 0; k < pose.size(); ++k) {
      ASSERT_EQ(memcmp(&pose[k], &live[i][k], sizeof(float)), 0)
          << "joint " << k / 14 << ", value " << k % 14 << ": " << pose[k] << " played back, " << live[i][k] << " live";
    }
  }
  ASSERT_TRUE(QvCFinishRecordMotionData(id));

  // The BVH file: the hierarchy in depth-first order from the hips, one row per solved
  // frame, and in each row the root's position and rotation and every other joint's local
  // rotation as that frame's solve gave them.
  const BvhFile bvh = ReadBvh(bvhPath);
  ASSERT_TRUE(bvh.opened);
  EXPECT_EQ(bvh.root, "Hips");
  std::vector<std::string> below;
  for (const HumanoidJointDef& def : kHumanoidJoints) {
    if (def.index != &HumanoidJoints::hips) below.emplace_back(def.name);
  }
  EXPECT_EQ(bvh.joints, below);
  EXPECT_EQ(bvh.rootChannels, "CHANNELS 6 Xposition Yposition Zposition Zrotation Xrotation Yrotation");
  EXPECT_EQ(bvh.jointChannels, "CHANNELS 3 Zrotation Xrotation Yrotation");
  EXPECT_EQ(bvh.frames, frames);
  EXPECT_NEAR(bvh.frameTime, 1.0 / 60.0, 1e-6);
  ASSERT_EQ(bvh.rows.size(), static_cast<size_t>(frames));
  // The channel order Z, X, Y: the rotation turns about y first, then x, then z.
  const auto fromChannels = [](const double* zxy) {
    constexpr double kRadians = 3.14159265358979323846 / 180.0;
    return simmotion::Multiply(
        simmotion::RotZ(zxy[0] * kRadians),
        simmotion::Multiply(simmotion::RotX(zxy[1] * kRadians), simmotion::RotY(zxy[2] * kRadians)));
  };
  const auto solved = [](const float* q) { return Quat{q[0], q[1], q[2], q[3]}; };
  for (int i = 0; i < frames; ++i) {
    SCOPED_TRACE(i);
    const std::vector<double>& row = bvh.rows[i];
    ASSERT_EQ(row.size(), 3u + 3u * below.size() + 3u);
    const float* hips = &live[i][joints.hips * 14];
    for (int axis = 0; axis < 3; ++axis) EXPECT_NEAR(row[axis], hips[4 + axis], 1e-5) << "root position " << axis;
    EXPECT_LT(simmotion::AngleBetween(fromChannels(&row[3]), solved(hips)), 1e-4) << "root";
    size_t at = 6;
    for (const HumanoidJointDef& def : kHumanoidJoints) {
      if (def.index == &HumanoidJoints::hips) continue;
      const float* local = &live[i][joints.*def.index * 14 + 7];
      EXPECT_LT(simmotion::AngleBetween(fromChannels(&row[at]), solved(local)), 1e-4) << def.name;
      at += 3;
    }
  }
  QvCFinishMocap(id);
}

// --- Hub --------------------------------------------------------------------------------------

class CApiHub : public HubWalkTest {
 protected:
  void SetUp() override {
    HubWalkTest::SetUp();
    heard = CHeard();
  }
};

TEST_F(CApiHub, ASessionCallsEveryCallbackWithItsChannelAndNoUserPointer) {
  StartHub(0.0f, 30.0f);
  const int id = QvCStartMocap(0);
  ASSERT_NE(id, 0);
  id_ = static_cast<unsigned>(id);  // finished by the fixture
  const HumanoidJoints joints = DefineHumanoidThroughCApi(id);
  QvCSetSmoothDeviceData(id, false, 0.0f, 0.0f);
  QvCBindMocapErrorCallback(id, CError);

  ASSERT_TRUE(QvCConnect(id, CConnect));
  ASSERT_TRUE(RunUntilStatus(id, 4)) << "status " << QvCGetDeviceStatus(id);
  EXPECT_EQ(heard.connect, (std::vector<CCall>{{0, 1, 0, 0, nullptr}}));

  ASSERT_TRUE(QvCCheckDevice(id, CCheckDevice));
  EXPECT_EQ(heard.checkDevice, (std::vector<CCall>{{0, 3, 0, 0, nullptr}}));
  char version[64] = {0};
  ASSERT_EQ(QvCGetHubVersion(id, version), 1);
  EXPECT_NE(std::string(version).find(';'), std::string::npos) << version;  // port 0's text, then port 1's

  ASSERT_TRUE(QvCDoCalibration(id, CCalibration));
  ASSERT_TRUE(RunUntilStatus(id, 11));
  ASSERT_GE(heard.calibration.size(), 2u);
  for (size_t i = 0; i + 1 < heard.calibration.size(); ++i) {
    EXPECT_EQ(heard.calibration[i], (CCall{0, 3, 51, 0, nullptr})) << i;
  }
  EXPECT_EQ(heard.calibration.back(), (CCall{0, 3, 51, 1, nullptr}));
  ASSERT_TRUE(QvCStopCalibration(id));
  EXPECT_EQ(QvCGetDeviceStatus(id), 101);
  ASSERT_TRUE(RunUntilStatus(id, 4));  // acknowledged

  QvCSetCaptureDataFormat(id, 2);
  ASSERT_TRUE(QvCSetupNaturalPose(id, CSetupPose));
  ASSERT_TRUE(RunUntilStatus(id, 21));
  EXPECT_EQ(heard.setupPose, (std::vector<CCall>{{0, 1, 1, 0, nullptr}}));  // 30 degrees apart

  EXPECT_GE(PassStartFrames([id] { return Acquire(id); }), 6);  // each port drops five
  PoseError e;
  const auto solve = [id] {
    if (Acquire(id)) QvCGenerateMotionFromMocapData(id, false, false, false, false, false);
  };
  const auto followsTheWalk = [&] {
    e = SolvedError(id, joints, kHubSensors, [&](int sensorId) { return walk_.Truth(sensorId); });
    return e.radians <= RotationTolerance(2);
  };
  for (int i = 0; i < 30; ++i) {
    SCOPED_TRACE(i);
    std::vector<hubsim::SensorSample> samples;
    ASSERT_TRUE(SendWalkFrame(solve, followsTheWalk, &samples))
        << "the solved pose never showed the frame: " << e.radians << " rad off at sensor " << e.sensorId;
  }

  ASSERT_TRUE(QvCStopCapture(id));
  EXPECT_EQ(QvCGetDeviceStatus(id), 100);
  ASSERT_TRUE(RunUntilStatus(id, 4));
  // The capture stop's acknowledgement reaches the error callback with code 0 (port 0 or 1).
  ASSERT_FALSE(heard.error.empty());
  for (const CCall& e : heard.error) {
    EXPECT_TRUE(e.a == 0 || e.a == 1) << e;
    EXPECT_EQ(e, (CCall{0, e.a, 0, 0, nullptr}));
  }

  QvCDisconnect(id);
  EXPECT_EQ(QvCGetDeviceStatus(id), 0);
  EXPECT_EQ(heard.connect, (std::vector<CCall>{{0, 1, 0, 0, nullptr}, {0, 0, 0, 0, nullptr}}));
}

}  // namespace
}  // namespace quvo::test

QUVO_INTEGRATION_TEST_MAIN()
