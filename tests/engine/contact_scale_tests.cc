// Every character finds the floor at its own scale: its contact sigmoid, and the planted
// feet's lengths measured in shares of its offset, follow its own height, whatever other
// characters of the process were completed or solved in between.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "LiveHumanoid.h"

namespace {

using quvo::simmotion::Gait;
using quvo::simmotion::HumanoidMotion;
using quvo::simmotion::MotionFrame;
using quvo::simmotion::SensorConditions;
using quvo::simmotion::SensorConditionSettings;
using quvo::test::AttachStandardSensors;
using quvo::test::HumanoidBase;
using quvo::test::HumanoidJointDef;
using quvo::test::HumanoidJoints;
using quvo::test::kHumanoidJoints;
using quvo::test::kLiveRate;
using quvo::test::kUnitM9;
using quvo::test::LiveHumanoid;
using quvo::test::MocapInstance;

constexpr int kFrames = 240;  // 4 s of a noisy walk: many landings, hand-overs and stances

// The standard humanoid with every bone `scale` times as long, completed.
void BuildScaledHumanoid(iQuvoManager& m, float scale) {
  m.BeginSkeleton(quvo::test::kHumanoidJointCount + 1);
  HumanoidJoints joints;
  const float origin[3] = {0.0f, 0.0f, 0.0f};
  joints.reference = m.AddBoneJoint("Reference", nullptr, kUnitM9, origin);
  for (const HumanoidJointDef& def : kHumanoidJoints) {
    const float offset[3] = {def.offset[0] * scale, def.offset[1] * scale, def.offset[2] * scale};
    joints.*def.index = m.AddBoneJoint(def.name, def.parent, kUnitM9, offset);
  }
  AttachStandardSensors(m, joints);
  m.EndSkeleton();
}

// What one solve leaves of the contact: the ranking (probabilities, clearances, joints), the
// planted joint and every joint's global transform.
struct ContactFrame {
  std::vector<float> probability, clearance, globals;
  std::vector<int> order;
  int planted = -1;

  explicit ContactFrame(const iQuvoManager& m)
      : probability(m.contactProbability, m.contactProbability + m.numBoneJoints),
        clearance(m.contactClearance, m.contactClearance + m.numBoneJoints),
        order(m.contactOrder, m.contactOrder + m.numBoneJoints),
        planted(m.lastContactJoint) {
    for (int i = 0; i < m.numBoneJoints; ++i) {
      globals.insert(globals.end(), m.boneJoints[i].globalMotion, m.boneJoints[i].globalMotion + 12);
    }
  }
};

// Bit for bit: a NaN equals a NaN, 0 and -0 differ.
template <typename T>
bool SameBits(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

struct Other {
  const char* what;
  float scale;  // of the other character's bones; 0: there is none
  bool solved;  // the other character is solved after every frame of the walker
};

// The walker's solves on a seeded noisy walk with foot constraints, with or without another
// character completed after the walker's skeleton (and solved in between).
std::vector<ContactFrame> Walk(const Other& other) {
  LiveHumanoid live(HumanoidBase::kReferenceJoint);
  iQuvoManager& m = *live.m;
  MocapInstance second;
  if (other.scale > 0.0f) BuildScaledHumanoid(*second, other.scale);
  SensorConditionSettings settings;
  settings.noiseDegrees = 1.0;
  settings.seed = 2026;
  HumanoidMotion walk(Gait::kWalk, kLiveRate);
  walk.SetConditions(SensorConditions(settings));
  std::vector<ContactFrame> solved;
  for (int i = 0; i < kFrames; ++i) {
    MotionFrame frame;
    walk.Sample(i / kLiveRate, &frame);
    live.Acquire(frame);
    EXPECT_EQ(m.GenerateMotionFromMocapData(1, 1, 1, 0, 0), 1) << i;
    solved.emplace_back(m);
    if (other.solved) {
      EXPECT_EQ(second->GenerateMotionFromMocapData(1, 1, 1, 1, 0), 1) << i;
    }
  }
  return solved;
}

TEST(ContactScale, AnotherCharactersSkeletonOrSolvesLeaveAWalkBitForBitAsItWas) {
  const std::vector<ContactFrame> alone = Walk({"none", 0.0f, false});
  ASSERT_EQ(alone.size(), static_cast<size_t>(kFrames));
  // The walk plants both feet in turn, so the planted feet's lengths come into play.
  int handOvers = 0;
  for (int i = 1; i < kFrames; ++i) handOvers += alone[i].planted != alone[i - 1].planted ? 1 : 0;
  ASSERT_GT(handOvers, 4);

  const Other others[] = {
      {"a giant completed after it", 10.0f, false},
      {"a doll completed after it", 0.2f, false},
      {"a giant completed after it and solved every frame", 10.0f, true},
  };
  for (const Other& other : others) {
    const std::vector<ContactFrame> beside = Walk(other);
    ASSERT_EQ(beside.size(), alone.size()) << other.what;
    for (int i = 0; i < kFrames; ++i) {
      const ContactFrame& a = alone[i];
      const ContactFrame& b = beside[i];
      ASSERT_TRUE(SameBits(a.probability, b.probability)) << other.what << ": frame " << i;
      ASSERT_TRUE(SameBits(a.clearance, b.clearance)) << other.what << ": frame " << i;
      ASSERT_TRUE(SameBits(a.order, b.order)) << other.what << ": frame " << i;
      ASSERT_EQ(a.planted, b.planted) << other.what << ": frame " << i;
      ASSERT_TRUE(SameBits(a.globals, b.globals)) << other.what << ": frame " << i;
    }
  }
}

}  // namespace
