// End to end through acquisition and pose solve: the procedural humanoid's sensor
// orientations go in as live frames in device axes, and the solve must give every sensor
// joint the global rotation the motion source knows, leave the other joints at their bind
// rotations, and, while walking, keep the stance foot where it stands.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>

#include <initializer_list>
#include <string>
#include <tuple>
#include <vector>

#include "LiveHumanoid.h"

namespace {

using quvo::simmotion::Gait;
using quvo::simmotion::HumanoidMotion;
using quvo::simmotion::kPositionSensor;
using quvo::simmotion::MotionFrame;
using quvo::simmotion::SensorSample;
using quvo::test::AngleBetween;
using quvo::test::FromSample;
using quvo::test::HumanoidBase;
using quvo::test::HumanoidJoints;
using quvo::test::LiveHumanoid;
using quvo::test::kLiveRate;
using quvo::test::RotationOf;
using quvo::test::StandardSensorJoint;

constexpr double kRate = kLiveRate;

const char* GaitName(Gait gait) { return gait == Gait::kWalk ? "Walk" : "Idle"; }
const char* BaseName(HumanoidBase base) { return base == HumanoidBase::kReferenceJoint ? "ReferenceJoint" : "CreatedBase"; }

class MotionRoundTrip : public ::testing::TestWithParam<std::tuple<Gait, HumanoidBase>> {};

TEST_P(MotionRoundTrip, SensorJointsTakeTheSourcesRotationsAndTheRestKeepTheirBind) {
  const Gait gait = std::get<0>(GetParam());
  LiveHumanoid live(std::get<1>(GetParam()));
  iQuvoManager& m = *live.m;
  const HumanoidMotion motion(gait, kRate);
  std::vector<bool> sensorJoint(m.numBoneJoints, false);
  for (int id : quvo::simmotion::kStandardSensors) {
    const int j = StandardSensorJoint(live.joints, id);
    if (j >= 0) sensorJoint[j] = true;
  }

  double worst = 0.0;
  int worstSensor = 0;
  const int frames = static_cast<int>(4.0 * kRate);
  for (int i = 0; i < frames; ++i) {
    MotionFrame frame;
    motion.Frame(i, &frame);
    ASSERT_EQ(live.Acquire(frame), 1) << "frame " << i;
    ASSERT_EQ(m.GenerateMotionFromMocapData(0, 0, 0, 0, 0), 1);
    for (const SensorSample& s : frame.sensors) {
      if (s.sensorId == kPositionSensor) continue;  // a live connection carries sensors 1-17 only
      const iQBoneJoint& joint = m.boneJoints[StandardSensorJoint(live.joints, s.sensorId)];
      const double error = AngleBetween(FromSample(s.library), RotationOf(joint.globalMotion));
      if (error > worst) {
        worst = error;
        worstSensor = s.sensorId;
      }
      ASSERT_LT(error, 1e-4) << "sensor " << s.sensorId << " frame " << i;
    }
    for (int j = 0; j < m.numBoneJoints; ++j) {
      if (sensorJoint[j]) continue;
      const iQBoneJoint& joint = m.boneJoints[j];
      ASSERT_LT(AngleBetween(RotationOf(joint.initialLocal), RotationOf(joint.localMotion)), 1e-6)
          << joint.name << " frame " << i;
    }
  }
  printf("%s, %s: largest rotation error %.3g rad (sensor %d) over %d frames\n", GaitName(gait),
         BaseName(std::get<1>(GetParam())), worst, worstSensor, frames);
}

INSTANTIATE_TEST_SUITE_P(
    GaitsAndBases, MotionRoundTrip,
    ::testing::Combine(::testing::Values(Gait::kIdle, Gait::kWalk),
                       ::testing::Values(HumanoidBase::kReferenceJoint, HumanoidBase::kCreatedBase)),
    [](const ::testing::TestParamInfo<MotionRoundTrip::ParamType>& info) {
      return std::string(GaitName(std::get<0>(info.param))) + BaseName(std::get<1>(info.param));
    });

// --- Foot skate -----------------------------------------------------------------------------

struct SkateResult {
  double worstDrift = 0.0;  // units, largest horizontal drift of a stance foot's joints
  int phases = 0;           // stance phases in which the contact rested on the stance foot
  int contactFrames = 0;    // frames of those phases with the contact on the stance foot
  double pelvisError = 0.0;  // units, solved hips travel against the source's pelvis travel
};

// Walks for `seconds` with floor contact and foot constraints on. A stance phase of a foot
// runs while the source plants it; in the frames of the phase in which the contact joint is
// one of that foot's joints (foot, toe, toe end), every one of them must stay where it was at
// the first such frame: the contact is pinned to last frame's place, and the flat foot moves
// as one.
SkateResult Walk(HumanoidBase base, std::initializer_list<int> leaveOut, double seconds) {
  LiveHumanoid live(base, leaveOut);
  iQuvoManager& m = *live.m;
  const HumanoidJoints& j = live.joints;
  const int group[2][3] = {{j.leftFoot, j.leftToe, j.leftToeEnd}, {j.rightFoot, j.rightToe, j.rightToeEnd}};
  const HumanoidMotion motion(Gait::kWalk, kRate);

  SkateResult result;
  bool inStance[2] = {false, false};
  bool anchored[2] = {false, false};
  float anchor[2][3][2] = {};
  double startHips[2] = {0.0, 0.0}, startPelvis[2] = {0.0, 0.0};
  const int frames = static_cast<int>(seconds * kRate);
  for (int i = 0; i < frames; ++i) {
    MotionFrame frame;
    motion.Frame(i, &frame);
    EXPECT_EQ(live.Acquire(frame), 1);
    EXPECT_EQ(m.GenerateMotionFromMocapData(1, 1, 1, 0, 0), 1);
    const float* hips = m.boneJoints[j.hips].globalMotion + 9;
    if (i == 0) {
      startHips[0] = hips[0];
      startHips[1] = hips[1];
      startPelvis[0] = frame.pelvis.x;
      startPelvis[1] = frame.pelvis.y;
    }
    const double dx = (hips[0] - startHips[0]) - (frame.pelvis.x - startPelvis[0]);
    const double dy = (hips[1] - startHips[1]) - (frame.pelvis.y - startPelvis[1]);
    result.pelvisError = fmax(result.pelvisError, sqrt(dx * dx + dy * dy));

    for (int side = 0; side < 2; ++side) {
      if (!frame.stance[side]) {
        inStance[side] = false;
        continue;
      }
      if (!inStance[side]) {
        inStance[side] = true;
        anchored[side] = false;
      }
      bool contactHere = false;
      for (int g : group[side]) contactHere = contactHere || m.lastContactJoint == g;
      if (!contactHere) continue;
      ++result.contactFrames;
      for (int g = 0; g < 3; ++g) {
        const float* p = m.boneJoints[group[side][g]].globalMotion + 9;
        if (!anchored[side]) {
          anchor[side][g][0] = p[0];
          anchor[side][g][1] = p[1];
          continue;
        }
        const double drift = hypot(p[0] - anchor[side][g][0], p[1] - anchor[side][g][1]);
        result.worstDrift = fmax(result.worstDrift, drift);
      }
      if (!anchored[side]) ++result.phases;
      anchored[side] = true;
    }
  }
  return result;
}

// 6 s of walking is 12 steps, two stance phases per cycle.
TEST(FootSkate, TheStanceFootStaysWhereItWasPlanted) {
  for (HumanoidBase base : {HumanoidBase::kReferenceJoint, HumanoidBase::kCreatedBase}) {
    SCOPED_TRACE(BaseName(base));
    const SkateResult r = Walk(base, {}, 6.0);
    printf("foot skate (%s): largest horizontal drift of the stance foot %.4f mm over %d stance phases (%d frames); "
           "hips against the source's pelvis %.4f mm\n",
           BaseName(base), 1000.0 * r.worstDrift, r.phases, r.contactFrames, 1000.0 * r.pelvisError);
    EXPECT_GE(r.phases, 11);
    EXPECT_GE(r.contactFrames, 200);
    EXPECT_LT(r.worstDrift, 0.001);  // 1 mm for the 1.8-unit character
    // Orientations alone make it walk: the contact carries the body as far as the source did.
    EXPECT_LT(r.pelvisError, 0.001);
  }
}

}  // namespace
