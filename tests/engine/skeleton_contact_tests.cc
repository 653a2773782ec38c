// What a completed skeleton derives for floor contact: character height and the character's
// own contact sigmoid (the exported tuning values only read), the IK tolerance offered to the
// host, feet and toes, collision radii, floor candidates, and the bind-pose contact
// probabilities with their sort.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "engine/QvSkeletonTuning.h"
#include "math/QvInverseKinematics.h"
#include "support/StandardHumanoid.h"

namespace {

using quvo::test::AddStandardHumanoidJoints;
using quvo::test::AttachStandardSensors;
using quvo::test::BuildStandardHumanoid;
using quvo::test::HumanoidBase;
using quvo::test::HumanoidJoints;
using quvo::test::kUnitM9;
using quvo::test::MocapInstance;

// Adds a joint with the unit rotation. The offset counts from the parent, or from the origin when
// parent is null, so the z offsets along a chain add up to a joint's height.
int Add(iQuvoManager& m, const char* name, const char* parent, float x, float y, float z) {
  const float offset[3] = {x, y, z};
  return m.AddBoneJoint(name, parent, kUnitM9, offset);
}

// Joins the candidates in array order, so a comparison with the result checks their order as well
// as their number. No candidates give an empty string.
std::string ContactNames(const iQuvoManager& m) {
  std::string names;
  for (int i = 0; i < m.numContactJoints; ++i) {
    if (!names.empty()) names += " ";
    names += m.contactJoints[i]->name;
  }
  return names;
}

// The exported contact values as the host set them, and put back after a test that sets them.
class ExportedContactValues {
 public:
  ExportedContactValues()
      : offsetDef_(qvZOffsetDef), scaleDef_(qvZScaleDef), offset_(qvZOffset), scale_(qvZScale), m_(qvZM) {}
  ~ExportedContactValues() {
    qvZOffsetDef = offsetDef_, qvZScaleDef = scaleDef_, qvZOffset = offset_, qvZScale = scale_, qvZM = m_;
  }
  // Every value still as it was when this was made, bit for bit.
  ::testing::AssertionResult Unchanged() const {
    const float now[5] = {qvZOffsetDef, qvZScaleDef, qvZOffset, qvZScale, qvZM};
    const float then[5] = {offsetDef_, scaleDef_, offset_, scale_, m_};
    if (memcmp(now, then, sizeof(now)) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "qvZOffsetDef " << now[0] << ", qvZScaleDef " << now[1] << ", qvZOffset "
                                         << now[2] << ", qvZScale " << now[3] << ", qvZM " << now[4];
  }

 private:
  float offsetDef_, scaleDef_, offset_, scale_, m_;
};

// The character's sigmoid follows its height from the host's bases; the exported values are
// only read (a host that changes a base before EndSkeleton gets it); the IK tolerance offered
// to the host follows the height too.
TEST(SkeletonTuning, HeightScalesTheCharactersOwnSigmoidAndTheIKTolerance) {
  struct Case {
    float top, tip;  // z offsets of a two-joint tower
    float offsetDef, scaleDef;
    float zOffset, zScale, ikError;
  } cases[] = {
      {1.0f, 0.8f, 1.5f, 1.0f, 0.0675f, 66.6667f, 0.00045f},  // 1.8 tall: offset 1.5 * 1.8 / 40
      {40.0f, -3.0f, 1.5f, 1.0f, 1.5f, 3.0f, 0.01f},          // the tallest joint counts, not the last
      {100.0f, 20.0f, 1.5f, 1.0f, 1.875f, 2.4f, 0.0125f},     // 120 tall counts as 50
      {1.0f, 0.8f, 3.0f, 2.0f, 0.135f, 66.6667f, 0.00045f},   // the host's bases are taken
  };
  for (const Case& c : cases) {
    ExportedContactValues exported;
    qvZOffsetDef = c.offsetDef;
    qvZScaleDef = c.scaleDef;
    const ExportedContactValues set;
    MocapInstance m;
    m->BeginSkeleton(2);
    Add(*m, "Top", nullptr, 0, 0, c.top);
    Add(*m, "Tip", "Top", 0, 0, c.tip);
    m->EndSkeleton();
    EXPECT_NEAR(m->zOffset, c.zOffset, 1e-5f) << c.top;
    EXPECT_NEAR(m->zScale, c.zScale, 1e-3f) << c.top;
    EXPECT_NEAR(qvIKError, c.ikError, 1e-7f) << c.top;
    EXPECT_TRUE(set.Unchanged()) << c.top;
  }
  const ExportedContactValues exported;
  MocapInstance m;
  BuildStandardHumanoid(*m, HumanoidBase::kReferenceJoint);
  EXPECT_NEAR(m->zOffset, 0.0675f, 1e-6f);
  EXPECT_NEAR(m->zScale, 3.0f / 0.045f, 1e-3f);
  EXPECT_NEAR(qvIKError, 0.00045f, 1e-8f);
  EXPECT_TRUE(exported.Unchanged());
  EXPECT_FLOAT_EQ(qvZOffsetDef, 1.5f);
  EXPECT_FLOAT_EQ(qvZScaleDef, 1.0f);
  EXPECT_FLOAT_EQ(qvZOffset, 4.5f);
  EXPECT_FLOAT_EQ(qvZScale, 1.0f);
  EXPECT_FLOAT_EQ(qvZM, 1.0f);
  EXPECT_EQ(qvDefaultNumberBuffer, 16);
}

// Two characters of different heights completed one after the other: each keeps the sigmoid of
// its own height, and the bind-pose probabilities of the first are those it had alone.
TEST(SkeletonTuning, ASecondCharacterLeavesTheFirstOnesSigmoidAsItWas) {
  const ExportedContactValues exported;
  MocapInstance first;
  const HumanoidJoints j = BuildStandardHumanoid(*first, HumanoidBase::kCreatedBase);
  first->CalculateFloorContactProbability();
  const std::vector<float> alone(first->contactProbability, first->contactProbability + first->numBoneJoints);
  MocapInstance second;
  second->BeginSkeleton(2);
  Add(*second, "Top", nullptr, 0, 0, 30.0f);
  Add(*second, "Tip", "Top", 0, 0, 10.0f);
  second->AttachControllerToJoint(6, 1);
  second->EndSkeleton();
  EXPECT_NEAR(second->zOffset, 1.5f, 1e-6f);
  EXPECT_NEAR(first->zOffset, 0.0675f, 1e-6f);
  EXPECT_NEAR(first->zScale, 3.0f / 0.045f, 1e-3f);
  EXPECT_TRUE(exported.Unchanged());
  // A hand 0.15 above the floor: well clear at the first's scale, a contact at the second's.
  first->boneJoints[j.leftHand].position[2] = first->boneJoints[j.leftHand].sphereRadius + 0.15f;
  first->CalculateFloorContactProbability();
  EXPECT_LT(first->boneJoints[j.leftHand].contactProbability, 0.001f);
  first->boneJoints[j.leftHand].position[2] = first->boneJoints[j.leftHand].initialGlobal[11];
  first->CalculateFloorContactProbability();
  EXPECT_EQ(memcmp(first->contactProbability, alone.data(), alone.size() * sizeof(float)), 0);
}

// A character with no joint above the floor has no height to scale by (the offset would be
// 0 and the slope 3 / 0), nor one with a non-positive base offset: it takes the host's unscaled
// qvZOffset and qvZScale, whatever its own previous skeleton had; probabilities stay finite
// and the IK tolerance stays as it was.
TEST(SkeletonTuning, ACharacterWithoutScaleTakesTheHostsUnscaledSigmoid) {
  struct Case {
    const char* what;
    float top[3], tip[3];
    float offsetDef;
  } cases[] = {{"below", {0, 0, -1.0f}, {0, 0, -0.5f}, 1.5f},
               {"flat", {1.0f, 0, 0}, {0, 1.0f, 0}, 1.5f},
               {"no base offset", {0, 0, 1.0f}, {0, 0, 0.8f}, 0.0f}};
  for (const Case& c : cases) {
    const ExportedContactValues exported;
    MocapInstance m;
    BuildStandardHumanoid(*m, HumanoidBase::kCreatedBase);
    ASSERT_NEAR(m->zOffset, 0.0675f, 1e-6f) << c.what;
    qvZOffset = 2.5f;
    qvZScale = 0.75f;
    qvZOffsetDef = c.offsetDef;
    const ExportedContactValues set;
    const float ikError = qvIKError;
    m->BeginSkeleton(2);
    Add(*m, "Top", nullptr, c.top[0], c.top[1], c.top[2]);
    Add(*m, "Tip", "Top", c.tip[0], c.tip[1], c.tip[2]);
    m->AttachControllerToJoint(6, 1);
    m->EndSkeleton();
    ASSERT_EQ(m->rootJointIndex, 0) << c.what;
    EXPECT_EQ(m->zOffset, 2.5f) << c.what;
    EXPECT_EQ(m->zScale, 0.75f) << c.what;
    if (c.offsetDef > 0.0f) {
      EXPECT_EQ(qvIKError, ikError) << c.what;
    }
    EXPECT_TRUE(set.Unchanged()) << c.what;
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(isfinite(m->contactProbability[i])) << c.what << " " << i;
    EXPECT_TRUE(isfinite(m->runtimeMaxContactRate));
  }
}

TEST(SkeletonRadii, FeetSetTheScaleOfTheDefaultRadius) {
  MocapInstance m;
  const HumanoidJoints j = AddStandardHumanoidJoints(*m, HumanoidBase::kReferenceJoint);
  AttachStandardSensors(*m, j);
  // Host radii have to be given before EndSkeleton, which derives the remaining ones from them.
  m->AddJointRadius(j.head, 0.1f);       // a radius the host gave stays
  m->AddJointRadius(j.rightFoot, 0.3f);  // above the foot's height: kept, and counted below
  m->EndSkeleton();
  // A quarter of the sum of both foot radii, times height / 33: 0.25 * 0.38 * 1.8 / 33 is about
  // 0.0052. That is far below the height of the hips or head end, so min(height, R) gives R for
  // them.
  const float r = 0.25f * (0.08f + 0.3f) * 1.8f / 33.0f;
  struct Case {
    int joint;
    float radius;
  } cases[] = {
      {j.leftFoot, 0.08f},       // a foot: at least its height
      {j.rightFoot, 0.3f},
      {j.leftToe, 0.04f},        // below a foot: its height
      {j.rightToeEnd, 0.04f},
      {j.head, 0.1f},
      {j.hips, r},               // sensor joints and their children: min(height, R)
      {j.spine, r},
      {j.headEnd, r},
      {j.leftLeg, r},
      {j.leftShoulder, -1.0f},   // neither: not set
      {j.reference, -1.0f},
  };
  for (const Case& c : cases) EXPECT_NEAR(m->GetJointSphereRadius(c.joint), c.radius, 1e-6f) << m->boneJoints[c.joint].name;
}

TEST(SkeletonRadii, WithoutBothFootSensorsTheRadiusIsAFraction25OfTheHeight) {
  struct Case {
    std::initializer_list<int> leaveOut;
    int foot0, foot1;  // 1: the humanoid's foot, 0: none
  } cases[] = {{{7, 9}, 0, 0}, {{9}, 1, 0}};
  // One foot is not enough to set the scale: both cases expect the same R = 1.8 / 25 = 0.072.
  for (const Case& c : cases) {
    MocapInstance m;
    const HumanoidJoints j = BuildStandardHumanoid(*m, HumanoidBase::kCreatedBase, c.leaveOut);
    const int foot0 = c.foot0 != 0 ? j.leftFoot : -1;
    const int foot1 = c.foot1 != 0 ? j.rightFoot : -1;
    EXPECT_EQ(m->footJoints[0], foot0);
    EXPECT_EQ(m->footJoints[1], foot1);
    ASSERT_NE(m->flyCheckJoints, nullptr);
    // Entry 0 is the number of slots that follow. It stays 2 when a foot is missing and the slot
    // holds -1, so a reader has to test each entry before using it as a joint index.
    EXPECT_EQ(m->flyCheckJoints[0], 2);
    EXPECT_EQ(m->flyCheckJoints[1], foot0);
    EXPECT_EQ(m->flyCheckJoints[2], foot1);
    const float r = 1.8f / 25.0f;
    EXPECT_NEAR(m->GetJointSphereRadius(j.hips), r, 1e-6f);
    EXPECT_NEAR(m->GetJointSphereRadius(j.rightFoot), r, 1e-6f);  // sensor 17: min(0.08, R)
    EXPECT_NEAR(m->GetJointSphereRadius(j.rightToe), 0.04f, 1e-6f);  // sensor 17's child: below R
    EXPECT_EQ(m->GetJointSphereRadius(j.rightToeEnd), -1.0f);       // below no foot
    EXPECT_NEAR(m->GetJointSphereRadius(j.leftToeEnd), c.foot0 != 0 ? 0.04f : -1.0f, 1e-6f);
  }
}

TEST(SkeletonFloorCandidates, BelowTheToesWhenSensor16IsAttachedElseBelowTheFeet) {
  // Sensor 16 alone picks the level for both sides. Without 17 the right side has no toe to start
  // from and adds nothing, while without 16 both sides start below the feet even though 17 is
  // attached. A side without its foot (7 left, 9 right) then drops out as well.
  struct Case {
    std::initializer_list<int> leaveOut;
    const char* expected;
  } cases[] = {
      {{}, "LeftToeEnd RightToeEnd"},
      {{17}, "LeftToeEnd"},
      {{16}, "LeftToe LeftToeEnd RightToe RightToeEnd"},
      {{16, 9}, "LeftToe LeftToeEnd"},
      {{16, 7, 9}, ""},
  };
  for (const Case& c : cases) {
    MocapInstance m;
    BuildStandardHumanoid(*m, HumanoidBase::kReferenceJoint, c.leaveOut);
    EXPECT_EQ(ContactNames(*m), c.expected);
    EXPECT_EQ(m->maxContactJoints, 25);
  }
}

TEST(SkeletonFloorCandidates, NeverMoreThan25) {
  MocapInstance m;
  m->BeginSkeleton(33);
  Add(*m, "Top", nullptr, 0, 0, 1);
  Add(*m, "Leg", "Top", 0, 0, -0.5f);
  Add(*m, "Foot", "Leg", 0, 0, -0.4f);
  for (int i = 0; i < 30; ++i) Add(*m, ("T" + std::to_string(i)).c_str(), "Foot", 0.01f * i, -0.1f, -0.05f);
  // Sensor 7 on the leg makes its child the foot. Sensor 16 is absent, so all 30 joints below that
  // foot qualify, five more than fit.
  m->AttachControllerToJoint(7, 1);
  m->EndSkeleton();
  ASSERT_EQ(m->numContactJoints, 25);
  // The first 25 in joint order are kept; T0 is joint 3, after Top, Leg and Foot.
  for (int i = 0; i < 25; ++i) EXPECT_EQ(m->contactJoints[i], &m->boneJoints[3 + i]) << i;
}

TEST(SkeletonContact, BindPoseProbabilitiesAreSortedBestFirst) {
  MocapInstance m;
  const HumanoidJoints j = BuildStandardHumanoid(*m, HumanoidBase::kReferenceJoint);
  const int n = m->numBoneJoints;
  std::vector<int> seen(n, 0);
  for (int k = 0; k < n; ++k) {
    const int i = m->contactOrder[k];
    ASSERT_GE(i, 0);
    ASSERT_LT(i, n);
    ++seen[i];
    const iQBoneJoint& joint = m->boneJoints[i];
    EXPECT_EQ(m->contactProbability[k], joint.contactProbability) << joint.name;
    if (k > 0) {
      EXPECT_GE(m->contactProbability[k - 1], m->contactProbability[k]) << k;
    }
    if (joint.controllerAffected != 0) {
      const float clearance = joint.position[2] - joint.sphereRadius;
      EXPECT_FLOAT_EQ(m->contactClearance[k], clearance) << joint.name;
      const float expected = 1.0f - 0.5f * (tanhf(m->zScale * (clearance - m->zOffset)) + 1.0f);
      EXPECT_NEAR(joint.contactProbability, expected, 1e-6f) << joint.name;
    } else {
      EXPECT_EQ(m->contactClearance[k], -10000.0f) << joint.name;
      EXPECT_EQ(joint.contactProbability, 0.0f) << joint.name;
    }
  }
  for (int i = 0; i < n; ++i) EXPECT_EQ(seen[i], 1) << i;
  // The feet and toes touch the floor (clearance 0): 1 - (tanh(-4.5) + 1) / 2.
  EXPECT_NEAR(m->contactProbability[0], 0.99988f, 1e-5f);
  const int best = m->contactOrder[0];
  EXPECT_TRUE(best == j.leftFoot || best == j.rightFoot || best == j.leftToe || best == j.rightToe)
      << m->boneJoints[best].name;
  EXPECT_FLOAT_EQ(m->runtimeMaxContactRate, 0.9f * m->contactProbability[0]);
  EXPECT_EQ(m->boneJoints[j.leftToeEnd].controllerAffected, 0);
  EXPECT_EQ(m->boneJoints[j.reference].controllerAffected, 0);
}

TEST(SkeletonContact, ProbabilityIsOneHalfAtTheSigmoidOffsetAndRisesTowardsTheFloor) {
  MocapInstance m;
  const HumanoidJoints j = BuildStandardHumanoid(*m, HumanoidBase::kCreatedBase);
  iQBoneJoint& hand = m->boneJoints[j.leftHand];
  ASSERT_EQ(hand.controllerAffected, 1);
  float previous = -1.0f;
  const float offset = m->zOffset;
  for (float clearance : {offset, offset * 0.5f, 0.0f, -0.1f}) {
    hand.position[2] = hand.sphereRadius + clearance;
    m->CalculateFloorContactProbability();
    EXPECT_NEAR(m->contactClearance[j.leftHand], clearance, 1e-6f);
    EXPECT_EQ(m->contactOrder[j.leftHand], j.leftHand);  // unsorted: slot = joint
    if (clearance == offset) {
      EXPECT_NEAR(hand.contactProbability, 0.5f, 1e-6f);
    }
    EXPECT_GT(hand.contactProbability, previous) << clearance;
    previous = hand.contactProbability;
  }
}

}  // namespace
