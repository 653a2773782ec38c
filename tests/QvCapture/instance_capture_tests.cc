// The capture instance's side of capture files: connecting to a file (channel, playback
// state, file scale), starting and finishing a device-data recording, a recording played
// back into another instance's controllers, and a recording that starts between two device
// frames played back as the same solved motion from its first frame on.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "CaptureBytes.h"
#include "CaptureGolden.h"
#include "QvConnection/iQFileConnection.h"
#include "engine/QvCaptureSamples.h"
#include "engine/iQuvoManager.h"
#include "runtime/QvPath.h"
#include "support/QvScriptedConnection.h"
#include "support/StandardHumanoid.h"
#include "support/TempDir.h"

namespace {

// The instance's current samples as its acquisition hands them to the writer.
std::vector<QVCaptureSample> SamplesOf(const iQuvoManager& m) {
  std::vector<QVCaptureSample> samples(kQVNumControllers);
  QVFillCaptureSamples(m.controllers, m.numControllers, samples.data());
  return samples;
}

using namespace quvo::test;

struct Connects {
  std::vector<std::vector<int>> calls;
};
void OnConnect(int channel, unsigned status, void* user) {
  static_cast<Connects*>(user)->calls.push_back({channel, static_cast<int>(status)});
}

// A version-2007 file with this root height (no frames needed for the scale).
std::string WriteRootHeightFile(const TempDir& dir, const char* name, float rootHeight) {
  const std::string path = dir.path() + "/" + name;
  ByteBuilder b;
  b.Text("QVM", 4).I32(2007).I32(0).I32(60).I32(0).I32(51).I32(51 * 32).I32(1).I32(0).F32(rootHeight);
  EXPECT_TRUE(WriteFileBytes(path, b.bytes()));
  return path;
}

class InstanceCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QvSetAppDataPath(nullptr);
    golden = dir.path() + "/golden.qvm";
    ASSERT_TRUE(WriteFileBytes(golden, BuildGoldenCapture(kGoldenCases[std::size(kGoldenCases) - 1])));
  }
  TempDir dir;
  std::string golden;
  Connects connects;
};

TEST_F(InstanceCaptureTest, ConnectToAFileSetsUpPlayback) {
  MocapInstance m(0);
  BuildStandardHumanoid(*m, HumanoidBase::kReferenceJoint);
  m->fileFrameCursor = 7;
  m->needsReset = 0;
  m->controllers[5].hasData = 1;
  m->controllers[5].stale = 0;
  m->controllers[5].updated = 1;
  ASSERT_EQ(m->Connect(golden.c_str(), OnConnect, &connects), 1);
  ASSERT_NE(dynamic_cast<iQFileConnection*>(m->GetDataConnection()), nullptr);
  EXPECT_EQ(connects.calls, (std::vector<std::vector<int>>{{-1, 1}}));
  EXPECT_EQ(m->ChannelID(), -1);
  EXPECT_EQ(m->fileFrameCursor, 0);
  EXPECT_EQ(m->needsReset, 1);
  EXPECT_EQ(std::string(m->captureFilePath), golden);
  EXPECT_EQ(m->controllers[5].hasData, 0);
  EXPECT_EQ(m->controllers[5].stale, 1);
  EXPECT_EQ(m->controllers[5].updated, 0);
  EXPECT_EQ(m->GetMocapStep(), -1);

  // Connecting again reuses the connection.
  iQDataConnection* first = m->GetDataConnection();
  ASSERT_EQ(m->Connect(golden.c_str(), OnConnect, &connects), 1);
  EXPECT_EQ(m->GetDataConnection(), first);
  EXPECT_EQ(connects.calls.size(), 2u);
}

TEST_F(InstanceCaptureTest, FailedConnectKeepsTheChannel) {
  MocapInstance m(0);
  EXPECT_EQ(m->Connect((dir.path() + "/missing").c_str(), OnConnect, &connects), 0);
  EXPECT_TRUE(connects.calls.empty());
  EXPECT_EQ(m->ChannelID(), 0);
  iQDataConnection* created = m->GetDataConnection();
  ASSERT_NE(created, nullptr);  // stays, disconnected, for the next file
  ASSERT_EQ(m->Connect(golden.c_str(), OnConnect, &connects), 1);
  EXPECT_EQ(m->GetDataConnection(), created);
}

TEST_F(InstanceCaptureTest, DeviceConnectionCannotSwitchToAFile) {
  MocapInstance m(1);
  m->dataConnection = new QvScriptedConnection();
  EXPECT_EQ(m->Connect(golden.c_str(), OnConnect, &connects), 0);
  EXPECT_EQ(m->ChannelID(), 1);
}

// The file stores the root joint's bind height; the scale compares the root joint too, even
// when joint 0 is a base at the origin.
TEST_F(InstanceCaptureTest, FileScaleComparesRootJoints) {
  struct Case {
    const char* what;
    bool skeleton;
    HumanoidBase base;
    float fileRootHeight;
    float scale;
  };
  const Case cases[] = {
      {"base joint at the origin", true, HumanoidBase::kReferenceJoint, 0.5f, 2.0f},
      {"root joint first", true, HumanoidBase::kCreatedBase, 0.5f, 2.0f},
      {"file without a root height", true, HumanoidBase::kReferenceJoint, 0.0f, 39.37008f},
      {"negative root height", true, HumanoidBase::kReferenceJoint, -1.0f, 39.37008f},
      {"no skeleton", false, HumanoidBase::kReferenceJoint, 0.5f, 39.37008f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MocapInstance m;
    if (c.skeleton) BuildStandardHumanoid(*m, c.base);
    ASSERT_EQ(m->Connect(WriteRootHeightFile(dir, "scale.qvm", c.fileRootHeight).c_str(), nullptr, nullptr),
              1);
    EXPECT_FLOAT_EQ(m->fileScale, c.scale);
  }
}

TEST_F(InstanceCaptureTest, StartRecordReturnsTheConnectionsAnswer) {
  MocapInstance m(1);
  EXPECT_EQ(m->StartRecordDeviceData((dir.path() + "/a").c_str(), 60.0f), 0);  // no connection
  m->dataConnection = new QvScriptedConnection();
  EXPECT_EQ(m->StartRecordDeviceData((dir.path() + "/a").c_str(), 60.0f), 0);  // no controllers
  BuildStandardHumanoid(*m, HumanoidBase::kReferenceJoint);
  EXPECT_EQ(m->StartRecordDeviceData(nullptr, 60.0f), 0);
  m->motionRecordMode = 1;
  EXPECT_EQ(m->StartRecordDeviceData((dir.path() + "/none/a").c_str(), 60.0f), 0);  // cannot be created
  EXPECT_EQ(m->GetDataConnection()->IsRecording(), 0);
  EXPECT_EQ(m->motionRecordMode, 0);

  ASSERT_EQ(m->StartRecordDeviceData((dir.path() + "/a").c_str(), 30.0f), 1);
  EXPECT_EQ(m->GetDataConnection()->IsRecording(), 1);
  m->GetDataConnection()->RecordFrameData(SamplesOf(*m).data(), 0);
  m->FinishRecordDeviceData();
  EXPECT_EQ(m->GetDataConnection()->IsRecording(), 0);
  const std::vector<uint8_t> b = ReadFileBytes(dir.path() + "/a.qvm");
  ASSERT_EQ(b.size(), 40u + 16 + 51 * 32);
  EXPECT_EQ(ReadI32(b, 8), 1);
  EXPECT_EQ(ReadI32(b, 12), 30);
  EXPECT_EQ(ReadI32(b, 20), 51);
  EXPECT_EQ(ReadF32(b, 36), 1.0f);  // the hips, not the reference joint at the origin
  // Sensor 6 drives the hips; sensor 14 is attached to nothing in the standard layout.
  EXPECT_EQ(ReadI32(b, 56 + 5 * 32), 6);
  EXPECT_EQ(ReadI32(b, 56 + 13 * 32), -1);

  MocapInstance bare;
  bare->FinishRecordDeviceData();  // no connection: nothing happens
}

TEST_F(InstanceCaptureTest, StartRecordWithoutRootJointStoresZeroHeight) {
  MocapInstance m(1);
  m->BeginSkeleton(4);  // controllers, but no root joint yet
  m->dataConnection = new QvScriptedConnection();
  ASSERT_EQ(m->StartRecordDeviceData((dir.path() + "/b").c_str(), 60.0f), 1);
  m->FinishRecordDeviceData();
  EXPECT_EQ(ReadF32(ReadFileBytes(dir.path() + "/b.qvm"), 36), 0.0f);
}

// What the acquisition step records comes back into another instance's controllers: the
// rotations (library axes), the position of sensor 18 and the skip flag.
TEST_F(InstanceCaptureTest, RecordingPlaysBackIntoControllers) {
  const std::string path = dir.path() + "/round";
  const int sensors[] = {1, 6, 7, 18};
  auto rotation = [](int frame, int sensor) {
    iQQuaternionData q{0.8f, 0.1f * static_cast<float>(sensor % 5), -0.2f, 0.05f * static_cast<float>(frame)};
    QVNormalizeQuaternion(&q);
    return q;
  };
  {
    MocapInstance live(1);
    BuildStandardHumanoid(*live, HumanoidBase::kReferenceJoint);
    live->dataConnection = new QvScriptedConnection();
    ASSERT_EQ(live->StartRecordDeviceData(path.c_str(), 60.0f), 1);
    for (int frame = 0; frame < 3; ++frame) {
      for (int s : sensors) {
        const iQQuaternionData q = rotation(frame, s);
        memcpy(live->controllers[s - 1].rotation, &q, sizeof(q));
      }
      float* p = live->controllers[17].position;
      p[0] = 0.5f * static_cast<float>(frame);
      p[1] = -1.0f;
      p[2] = 2.0f;
      live->GetDataConnection()->RecordFrameData(SamplesOf(*live).data(), frame == 1 ? 1 : 0);
    }
    live->FinishRecordDeviceData();
  }

  MocapInstance play;
  BuildStandardHumanoid(*play, HumanoidBase::kReferenceJoint);
  play->SetSmoothDeviceData(0, 0.0f, 0.0f);
  ASSERT_EQ(play->Connect((path + ".qvm").c_str(), nullptr, nullptr), 1);
  for (int frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(frame);
    const int acquired = play->AcquireDeviceData(0);
    EXPECT_EQ(play->frameSkipped, frame == 1 ? 1 : 0);
    if (frame == 1) {
      EXPECT_EQ(acquired, 0);
      continue;
    }
    ASSERT_EQ(acquired, 1);
    for (int s : sensors) {
      SCOPED_TRACE(s);
      const iQQuaternionData q = rotation(frame, s);
      const float* r = play->controllers[s - 1].rotation;
      EXPECT_NEAR(r[0], q.w, 1e-6f);
      EXPECT_NEAR(r[1], q.x, 1e-6f);
      EXPECT_NEAR(r[2], q.y, 1e-6f);
      EXPECT_NEAR(r[3], q.z, 1e-6f);
    }
    const float* p = play->controllers[17].position;
    EXPECT_FLOAT_EQ(p[0], 0.5f * static_cast<float>(frame));
    EXPECT_FLOAT_EQ(p[1], -1.0f);
    EXPECT_FLOAT_EQ(p[2], 2.0f);
  }
}

// Joint motion after a solve: every joint's local and global M12.
std::vector<float> JointMotion(const iQuvoManager& m) {
  std::vector<float> motion;
  for (int j = 0; j < m.numBoneJoints; ++j) {
    motion.insert(motion.end(), m.boneJoints[j].localMotion, m.boneJoints[j].localMotion + 12);
    motion.insert(motion.end(), m.boneJoints[j].globalMotion, m.boneJoints[j].globalMotion + 12);
  }
  return motion;
}

// The live instance acquires a frame, then its recording starts before the next device frame
// arrives: the recording's first frame is flagged as bringing no new data, yet the instance
// shows (and the file holds) the samples of the frame before. Playback must start with them,
// not with the bind pose, and solve every frame as the live session did (a later frame
// without new data is extrapolated alike on both sides).
TEST_F(InstanceCaptureTest, ARecordingStartedBetweenDeviceFramesPlaysFromItsFirstFrame) {
  const std::string path = dir.path() + "/between";
  const int sensors[] = {1, 2, 3, 6, 7, 8, 9, 10};
  auto rotation = [](int frame, int sensor) {
    iQQuaternionData q{0.7f, 0.1f * static_cast<float>(sensor % 4), -0.3f + 0.1f * static_cast<float>(frame),
                       0.05f * static_cast<float>(sensor)};
    QVNormalizeQuaternion(&q);
    return q;
  };
  // After device frame 0 (before the recording): -1 no new device frame, else the frame.
  const int script[] = {-1, 1, 2, -1, 3};
  std::vector<std::vector<float>> live;
  {
    MocapInstance m(1);
    BuildStandardHumanoid(*m, HumanoidBase::kReferenceJoint);
    delete m->dataConnection;
    QvScriptedConnection* connection = new QvScriptedConnection(QvScriptedConnection::Mode::kLive);
    m->dataConnection = connection;
    connection->SetStep(kQVStepCapturing);
    m->needsReset = 1;
    m->SetSmoothDeviceData(0, 0.0f, 0.0f);
    auto push = [&](int frame) {
      iQSensorMotionData* records = connection->PushFrame(1.0f / 60.0f);
      for (int s : sensors) QvScriptedConnection::SetSensor(records, s, rotation(frame, s));
    };
    push(0);
    ASSERT_EQ(m->AcquireDeviceData(1), 1);
    ASSERT_EQ(m->GenerateMotionFromMocapData(0, 0, 0, 0, 0), 1);
    ASSERT_EQ(m->StartRecordDeviceData(path.c_str(), 60.0f), 1);
    for (int frame : script) {
      if (frame >= 0) push(frame);
      ASSERT_EQ(m->AcquireDeviceData(1), 1);
      ASSERT_EQ(m->frameSkipped, frame < 0 ? 1 : 0);
      ASSERT_EQ(m->GenerateMotionFromMocapData(0, 0, 0, 0, 0), 1);
      live.push_back(JointMotion(*m));
    }
    m->FinishRecordDeviceData();
  }

  MocapInstance play(-1);
  BuildStandardHumanoid(*play, HumanoidBase::kReferenceJoint);
  play->SetSmoothDeviceData(0, 0.0f, 0.0f);
  ASSERT_EQ(play->Connect((path + ".qvm").c_str(), nullptr, nullptr), 1);
  ASSERT_EQ(play->GetDataConnection()->GetMocapDataNumber(), static_cast<int>(live.size()));
  const std::vector<float> bind = JointMotion(*play);
  for (size_t frame = 0; frame < live.size(); ++frame) {
    SCOPED_TRACE(frame);
    ASSERT_EQ(play->AcquireDeviceData(1), 1);
    ASSERT_EQ(play->GenerateMotionFromMocapData(0, 0, 0, 0, 0), 1);
    const std::vector<float> motion = JointMotion(*play);
    ASSERT_EQ(motion.size(), live[frame].size());
    EXPECT_NE(motion, bind);
    EXPECT_EQ(memcmp(motion.data(), live[frame].data(), motion.size() * sizeof(float)), 0);
  }
}

}  // namespace
