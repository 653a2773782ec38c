// A capture file recorded from a live session plays back as the same motion: an instance
// driven by a live scripted connection with the walk records its device data, a second
// instance plays the file through Connect(path), and with smoothing off every joint's
// solved rotation (and position, and the root and base motion) is bit for bit that of the
// live run, frame by frame, with the plain solve and with root extraction, foot constraints
// and multiple contacts on.
#include <gtest/gtest.h>
#include <string.h>

#include <ostream>
#include <string>
#include <vector>

#include "SolvedMotion.h"
#include "engine/iQuvoManager.h"
#include "math/QvQuaternionMatrix.h"
#include "motion/HumanoidMotion.h"
#include "support/QvScriptedConnection.h"
#include "support/StandardHumanoid.h"
#include "support/TempDir.h"

namespace quvo::test {
namespace {

constexpr double kRateHz = 60.0;
constexpr int kFrames = 150;  // 2.5 s of walk

// After one solved frame: every joint's local and global M12, then the root and base motion.
using Pose = std::vector<float>;
constexpr int kJointFloats = 24;

Pose SolvedPose(const iQuvoManager& m) {
  Pose pose;
  for (int j = 0; j < m.numBoneJoints; ++j) {
    const iQBoneJoint& joint = m.boneJoints[j];
    pose.insert(pose.end(), joint.localMotion, joint.localMotion + 12);
    pose.insert(pose.end(), joint.globalMotion, joint.globalMotion + 12);
  }
  pose.insert(pose.end(), m.rootMotionMatrix, m.rootMotionMatrix + 12);
  pose.insert(pose.end(), m.baseMotionMatrix, m.baseMotionMatrix + 12);
  return pose;
}

struct SolveCase {
  const char* name;
  unsigned rootPosition, rootHeading, footConstraints, multipleContacts;
};

const SolveCase kSolveCases[] = {
    {"PlainSolve", 0, 0, 0, 0},
    {"RootExtractionAndContacts", 1, 1, 1, 1},
};

void PrintTo(const SolveCase& c, std::ostream* out) { *out << c.name; }

class CapturePlayback : public ::testing::TestWithParam<SolveCase> {
 protected:
  int Generate(iQuvoManager& m) const {
    const SolveCase& c = GetParam();
    return m.GenerateMotionFromMocapData(c.rootPosition, c.rootHeading, c.footConstraints, c.multipleContacts, 0);
  }
  TempDir dir_;
};

TEST_P(CapturePlayback, ARecordingPlaysBackAsTheSameMotionBitForBit) {
  const std::string path = dir_.path() + "/walk";
  const simmotion::HumanoidMotion walk(simmotion::Gait::kWalk, kRateHz);
  // Sensor 18 (last in the layout) is not carried by a live connection.
  const std::vector<int> sensors(simmotion::kStandardSensors,
                                 simmotion::kStandardSensors + simmotion::kNumStandardSensors - 1);
  std::vector<Pose> live;

  {
    MocapInstance m(1);
    const HumanoidJoints joints = BuildStandardHumanoid(*m, HumanoidBase::kReferenceJoint);
    delete m->dataConnection;
    QvScriptedConnection* connection = new QvScriptedConnection(QvScriptedConnection::Mode::kLive);
    m->dataConnection = connection;
    connection->SetStep(kQVStepCapturing);
    m->needsReset = 1;  // as a device Connect leaves it: the first solve starts the joint states
    m->SetSmoothDeviceData(0, 0.0f, 0.0f);
    ASSERT_EQ(m->StartRecordDeviceData(path.c_str(), static_cast<float>(kRateHz)), 1);
    for (int i = 0; i < kFrames; ++i) {
      simmotion::MotionFrame frame;
      walk.Frame(i, &frame);
      iQSensorMotionData* records = connection->PushFrame(static_cast<float>(1.0 / kRateHz));
      for (const simmotion::SensorSample& s : frame.sensors) {
        QvScriptedConnection::SetSensor(records, s.sensorId, {s.device[0], s.device[1], s.device[2], s.device[3]});
      }
      ASSERT_EQ(m->AcquireDeviceData(0), 1) << "frame " << i;
      ASSERT_EQ(Generate(*m), 1) << "frame " << i;
      live.push_back(SolvedPose(*m));
      // The live run itself follows the walk (a playback of a motionless recording would
      // match trivially).
      const PoseError e = WorstSensorError(
          joints, sensors,
          [&](int joint) {
            iQQuaternionData q;
            QVM9ToQuaternion(m->boneJoints[joint].globalMotion, &q);
            return simmotion::Quat{q.w, q.x, q.y, q.z};
          },
          [&](int id) { return TruthOf(frame, id); });
      ASSERT_LT(e.radians, kFloatRotationSlack) << "sensor " << e.sensorId << " frame " << i;
    }
    m->FinishRecordDeviceData();
  }

  MocapInstance play(-1);
  BuildStandardHumanoid(*play, HumanoidBase::kReferenceJoint);
  play->SetSmoothDeviceData(0, 0.0f, 0.0f);
  ASSERT_EQ(play->Connect((path + ".qvm").c_str(), nullptr, nullptr), 1);
  ASSERT_EQ(play->GetDataConnection()->GetMocapDataNumber(), kFrames);
  for (int i = 0; i < kFrames; ++i) {
    ASSERT_EQ(play->AcquireDeviceData(0), 1) << "frame " << i;
    ASSERT_EQ(Generate(*play), 1) << "frame " << i;
    const Pose pose = SolvedPose(*play);
    ASSERT_EQ(pose.size(), live[i].size());
    for (size_t k = 0; k < pose.size(); ++k) {
      ASSERT_EQ(memcmp(&pose[k], &live[i][k], sizeof(float)), 0)
          << "frame " << i << ", joint " << k / kJointFloats << " (past the last: root, then base), element "
          << k % kJointFloats << ": " << pose[k] << " played back, " << live[i][k] << " live";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Solves, CapturePlayback, ::testing::ValuesIn(kSolveCases),
                         [](const ::testing::TestParamInfo<SolveCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quvo::test
