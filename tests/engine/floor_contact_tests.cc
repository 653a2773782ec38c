// Floor contact and foot constraints on the standard humanoid: planting the contact joint,
// the choice of the fixed pivot above a penetrating joint, lifting by turning the parent,
// the order chains are worked in, the airborne test and the contact read-out.
#include <gtest/gtest.h>
#include <math.h>

#include <memory>
#include <utility>
#include <vector>

#include "engine/QvContactTuning.h"
#include "engine/QvJointTree.h"
#include "engine/QvSkeletonTuning.h"
#include "math/QvInverseKinematics.h"
#include "math/QvMatrix.h"
#include "math/QvQuaternionMatrix.h"
#include "runtime/QvHeap.h"
#include "runtime/QvMemory.h"
#include "support/StandardHumanoid.h"

namespace {

using quvo::test::BuildStandardHumanoid;
using quvo::test::HumanoidBase;
using quvo::test::HumanoidJoints;
using quvo::test::MocapInstance;

constexpr float kTol = 1e-5f;  // skeleton units

float Clearance(const iQBoneJoint& j) { return j.position[2] - j.sphereRadius; }

float Distance(const float* a, const float* b) {
  const float d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

float AngleBetween(const float* from, const float* a, const float* b) {
  float u[3], v[3];
  for (int k = 0; k < 3; ++k) {
    u[k] = a[k] - from[k];
    v[k] = b[k] - from[k];
  }
  const float c = (u[0] * v[0] + u[1] * v[1] + u[2] * v[2]) / (Distance(a, from) * Distance(b, from));
  return acosf(c > 1.0f ? 1.0f : (c < -1.0f ? -1.0f : c));
}

class FloorContact : public ::testing::Test {
 protected:
  void SetUp() override {
    savedMaxIKAngle_ = qvMaxIKAngle;
  }
  void TearDown() override {
    qvMaxIKAngle = savedMaxIKAngle_;
    // Every scratch buffer of the contact code has gone back to the library's heap.
    ASSERT_NE(qvLocalHeap, nullptr);
    EXPECT_EQ(qvLocalHeap->CheckEmpty(), 1);
  }

  // The humanoid without foot sensors: the floor candidates are the toes and toe ends.
  HumanoidJoints BuildWithoutFootSensors() { return BuildStandardHumanoid(*m(), HumanoidBase::kReferenceJoint, {16, 17}); }

  iQBoneJoint& J(int index) { return m()->boneJoints[index]; }

  // Turns joint j about the world axis (its parents are unit) and settles the pose as if it
  // had stood so last frame too (previousPosition = position).
  void Turn(int j, float angle, const float* axis) {
    iQQuaternionData q;
    QVAngleAxisToQuaternion(angle, axis, &q);
    float r[9];
    QVQuaternionToM9(&q, r);
    QVMultiplyM9M9(J(j).localMotion, J(j).localMotion, r);
    Settle();
  }
  void Shift(int j, const float* d) {
    for (int k = 0; k < 3; ++k) J(j).localMotion[9 + k] += d[k];
  }
  void Settle() {
    QVMakeBoneJointDirty(m()->baseJoint);
    m()->CalculateAllGlobalMatrix();
    m()->CalculateJointGlobalPosition();
    m()->CalculateJointGlobalPosition();
  }

  // The contact ranking as the pose solve leaves it: the given joints first with their
  // probabilities, every other joint after them with probability 0.
  void SetRanking(const std::vector<std::pair<int, float>>& leading) {
    std::vector<int> order;
    for (const auto& l : leading) order.push_back(l.first);
    for (int j = 0; j < m()->numBoneJoints; ++j) {
      bool listed = false;
      for (const auto& l : leading) listed = listed || l.first == j;
      if (!listed) order.push_back(j);
    }
    for (int i = 0; i < m()->numBoneJoints; ++i) {
      m()->contactOrder[i] = order[i];
      m()->contactProbability[i] = i < static_cast<int>(leading.size()) ? leading[i].second : 0.0f;
      m()->contactClearance[i] = 0.0f;
    }
  }

  iQuvoManager* m() { return &**instance_; }
  // A new instance for the next case of a table (the library restarts with it).
  void Restart() {
    instance_.reset();
    instance_ = std::make_unique<MocapInstance>();
  }

  std::unique_ptr<MocapInstance> instance_ = std::make_unique<MocapInstance>();
  float savedMaxIKAngle_ = 0.0f;
};

const float kXAxis[3] = {1.0f, 0.0f, 0.0f};

TEST_F(FloorContact, PlantingKeepsLastHorizontalPlaceAndRestsSphereOnFloor) {
  struct Case {
    const char* name;
    int HumanoidJoints::*joint;
    float shift[3];  // of the whole body since last frame, units
  } cases[] = {
      {"left foot, moved", &HumanoidJoints::leftFoot, {0.3f, -0.2f, 0.15f}},
      {"hips, sunk", &HumanoidJoints::hips, {-0.1f, 0.05f, -0.3f}},
      {"right toe end, lifted", &HumanoidJoints::rightToeEnd, {0.0f, 0.0f, 0.4f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    const HumanoidJoints h = BuildWithoutFootSensors();
    const int k = h.*c.joint;
    std::vector<std::vector<float>> bind;
    for (int j = 0; j < m()->numBoneJoints; ++j) bind.emplace_back(J(j).position, J(j).position + 3);

    // This frame the body stands shifted; last frame it stood in the bind pose.
    Shift(h.hips, c.shift);
    QVMakeBoneJointDirty(m()->baseJoint);
    m()->CalculateAllGlobalMatrix();
    m()->CalculateJointGlobalPosition();
    for (int j = 0; j < m()->numBoneJoints; ++j) J(j).contactConstrained = J(j).belowFloor = 1;

    m()->PerformFloorContact(k, m()->baseJoint, 1, 0);

    const iQBoneJoint& contact = J(k);
    EXPECT_NEAR(contact.position[0], bind[k][0], kTol);
    EXPECT_NEAR(contact.position[1], bind[k][1], kTol);
    EXPECT_NEAR(Clearance(contact), 0.0f, kTol);
    // The whole skeleton moved rigidly with the root; without lock no joint is flagged.
    const float delta[3] = {contact.position[0] - bind[k][0], contact.position[1] - bind[k][1],
                            contact.position[2] - bind[k][2]};
    for (int j = 0; j < m()->numBoneJoints; ++j) {
      const bool carried = j == h.hips || m()->CheckParent(j, h.hips);  // not the reference
      for (int a = 0; a < 3; ++a) {
        EXPECT_NEAR(J(j).position[a] - bind[j][a], carried ? delta[a] : 0.0f, kTol) << j;
      }
      EXPECT_EQ(J(j).contactConstrained, 0) << j;
      EXPECT_EQ(J(j).belowFloor, 0) << j;
    }
  }
}

TEST_F(FloorContact, PlantingAJointAlreadyInPlaceLeavesTheRootAlone) {
  const HumanoidJoints h = BuildWithoutFootSensors();
  const iQBoneJoint& foot = J(h.leftFoot);
  ASSERT_NEAR(Clearance(foot), 0.0f, kTol);  // bind pose: the foot's sphere rests on the floor
  float root[12];
  memcpy(root, J(h.hips).localMotion, sizeof(root));
  m()->PerformFloorContact(h.leftFoot, nullptr, 1, 1);
  for (int e = 0; e < 12; ++e) EXPECT_FLOAT_EQ(J(h.hips).localMotion[e], root[e]) << e;
}

TEST_F(FloorContact, InvalidContactJointDoesNothing) {
  const HumanoidJoints h = BuildWithoutFootSensors();
  Shift(h.hips, kXAxis);
  for (int k : {-1, m()->numBoneJoints}) {
    m()->PerformFloorContact(k, nullptr, 1, 1);
    EXPECT_FLOAT_EQ(J(h.hips).localMotion[9], 1.0f) << k;
  }
}

// Only the left toe end sinks into the floor: its parent, the toe, is turned down.
TEST_F(FloorContact, LockFixesParentWhenPlantedOrFirmElseGrandparent) {
  struct Case {
    const char* name;
    int HumanoidJoints::*planted;
    float toeRateBelowMax;  // toe probability = the instance's contact rate - this
    bool footFixed;         // the grandparent took the pivot mark
  } cases[] = {
      {"parent is the planted joint", &HumanoidJoints::leftToe, 0.5f, false},
      {"parent is a firm contact", &HumanoidJoints::leftFoot, 0.02f, false},
      {"parent just below firm", &HumanoidJoints::leftFoot, 0.021f, true},
      {"planted on the other side", &HumanoidJoints::rightFoot, 0.5f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    const HumanoidJoints h = BuildWithoutFootSensors();
    Turn(h.leftToe, 0.5f, kXAxis);
    ASSERT_LT(Clearance(J(h.leftToeEnd)), -0.01f);
    ASSERT_NEAR(Clearance(J(h.leftToe)), 0.0f, kTol);
    m()->runtimeMaxContactRate = 0.9f;
    SetRanking({{h.leftToe, m()->runtimeMaxContactRate - c.toeRateBelowMax}});
    float toe[3], foot[3];
    memcpy(toe, J(h.leftToe).position, sizeof(toe));
    memcpy(foot, J(h.leftFoot).position, sizeof(foot));
    const float length = Distance(J(h.leftToeEnd).position, toe);

    m()->PerformFloorContact(h.*c.planted, m()->baseJoint, 1, 1);

    EXPECT_EQ(J(h.leftFoot).contactConstrained, c.footFixed ? 1 : 0);
    EXPECT_EQ(J(h.leftToe).contactConstrained, 1);  // pivot or member of the worked chain
    EXPECT_EQ(J(h.leftToeEnd).belowFloor, 1);
    EXPECT_EQ(J(h.leftToe).belowFloor, 0);
    // Lifted onto the floor by turning the toe about itself.
    EXPECT_NEAR(Clearance(J(h.leftToeEnd)), 0.0f, 1e-4f);
    EXPECT_NEAR(Distance(J(h.leftToeEnd).position, toe), length, kTol);
    EXPECT_NEAR(Distance(J(h.leftToe).position, toe), 0.0f, kTol);
    EXPECT_NEAR(Distance(J(h.leftFoot).position, foot), 0.0f, kTol);
  }
}

// The rate that makes a parent a firm contact is learnt by each character from its own
// frames: another character that stands firmly on the floor, completed and solved in between,
// changes nothing here. Its toe ranks just at the firm mark of this character's own rate.
TEST_F(FloorContact, AnotherCharactersSolveLeavesTheFirmContactMarkAsItWas) {
  const HumanoidJoints h = BuildWithoutFootSensors();
  const float ownRate = 0.9f * m()->contactProbability[0];  // learnt at skeleton completion
  Turn(h.leftToe, 0.5f, kXAxis);
  ASSERT_LT(Clearance(J(h.leftToeEnd)), -0.01f);
  SetRanking({{h.leftToe, ownRate - 0.02f}});

  MocapInstance other;
  BuildStandardHumanoid(*other, HumanoidBase::kReferenceJoint);
  ASSERT_EQ(other->GenerateMotionFromMocapData(0, 0, 0, 0, 0), 1);
  ASSERT_GT(other->contactProbability[0], ownRate + 0.02f) << "the other stands firmer";

  m()->PerformFloorContact(h.leftFoot, m()->baseJoint, 1, 1);
  EXPECT_EQ(J(h.leftToe).contactConstrained, 1) << "the toe is no longer a firm contact";
  EXPECT_EQ(J(h.leftFoot).contactConstrained, 0);
  EXPECT_NEAR(Clearance(J(h.leftToeEnd)), 0.0f, 1e-4f);
}

TEST_F(FloorContact, WithoutLockNothingIsLifted) {
  const HumanoidJoints h = BuildWithoutFootSensors();
  Turn(h.leftToe, 0.5f, kXAxis);
  const float before = Clearance(J(h.leftToeEnd));
  ASSERT_LT(before, -0.01f);
  m()->PerformFloorContact(h.leftFoot, nullptr, 1, 0);
  EXPECT_FLOAT_EQ(Clearance(J(h.leftToeEnd)), before);
  EXPECT_EQ(J(h.leftToeEnd).belowFloor, 0);
  EXPECT_EQ(J(h.leftFoot).contactConstrained, 0);
}

// The left foot is pitched toe-down: the toe (and the toe end below it) sink into the floor.
TEST_F(FloorContact, PenetratingToeIsLiftedByTurningTheFootWithinTheIKLimit) {
  struct Case {
    const char* name;
    float maxIKAngle;  // radians
    bool reachesFloor;
  } cases[] = {
      {"default limit", 0.6108647584915161f, true},
      {"tight limit", 0.02f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    const HumanoidJoints h = BuildWithoutFootSensors();
    qvMaxIKAngle = c.maxIKAngle;
    Turn(h.leftFoot, 0.3f, kXAxis);
    const iQBoneJoint& toe = J(h.leftToe);
    ASSERT_LT(Clearance(toe), -0.02f);
    float foot[3], before[3];
    memcpy(foot, J(h.leftFoot).position, sizeof(foot));
    memcpy(before, toe.position, sizeof(before));
    const float target[3] = {before[0], before[1], toe.sphereRadius};
    SetRanking({{h.leftFoot, 0.999f}});

    m()->PerformFloorContact(h.leftFoot, m()->baseJoint, 1, 1);

    EXPECT_NEAR(Distance(J(h.leftFoot).position, foot), 0.0f, kTol);  // turned about itself
    EXPECT_NEAR(Distance(toe.position, foot), Distance(before, foot), kTol);
    EXPECT_GT(toe.position[2], before[2]);
    EXPECT_LE(AngleBetween(foot, toe.position, target), c.maxIKAngle + 1e-4f);
    if (c.reachesFloor) {
      EXPECT_NEAR(Clearance(toe), 0.0f, 1e-4f);
      EXPECT_GT(Clearance(J(h.leftToeEnd)), -1e-4f);
    } else {
      EXPECT_LT(Clearance(toe), -1e-3f);
    }
  }
}

TEST_F(FloorContact, JointRestingExactlyOnTheFloorIsNotTurned) {
  const HumanoidJoints h = BuildWithoutFootSensors();
  // Bind pose: toe and toe end rest on the floor with clearance 0.
  float foot[12];
  memcpy(foot, J(h.leftFoot).localMotion, sizeof(foot));
  m()->PerformFloorContact(h.leftFoot, nullptr, 1, 1);
  for (int e = 0; e < 12; ++e) EXPECT_FLOAT_EQ(J(h.leftFoot).localMotion[e], foot[e]) << e;
  EXPECT_EQ(J(h.leftToe).belowFloor, 0);
}

// Toe and toe end both sink; the toe end ranks first. Its chain (foot, toe, toe end) is
// longer than the toe's (foot, toe): working the toe first lifts both, while the other way
// round the toe end's chain fixes the toe below the floor.
TEST_F(FloorContact, ChainsAreWorkedShortestFirst) {
  struct Case {
    const char* name;
    bool toeEndRanksFirst;
  } cases[] = {{"toe end ranked first", true}, {"toe ranked first", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    const HumanoidJoints h = BuildWithoutFootSensors();
    Turn(h.leftFoot, 0.3f, kXAxis);
    ASSERT_LT(Clearance(J(h.leftToe)), -0.02f);
    ASSERT_LT(Clearance(J(h.leftToeEnd)), -0.02f);
    if (c.toeEndRanksFirst) {
      SetRanking({{h.leftToeEnd, 0.5f}, {h.leftToe, 0.4f}});
    } else {
      SetRanking({{h.leftToe, 0.5f}, {h.leftToeEnd, 0.4f}});
    }
    m()->runtimeMaxContactRate = 0.9f;  // neither toe joint is a firm contact

    m()->PerformFloorContact(h.leftFoot, m()->baseJoint, 1, 1);

    EXPECT_NEAR(Clearance(J(h.leftToe)), 0.0f, 1e-4f);
    EXPECT_GT(Clearance(J(h.leftToeEnd)), -1e-4f);
  }
}

// A joint in a tree of its own: the walk up from it meets neither a fixed joint nor the root.
TEST_F(FloorContact, ChainWithoutFixedJointOrRootEnds) {
  HumanoidJoints h = quvo::test::AddStandardHumanoidJoints(*m(), HumanoidBase::kReferenceJoint,
                                                           quvo::test::kHumanoidJointCount + 4);
  const float propOffset[3] = {0.6f, 0.6f, 0.3f};
  const float tipOffset[3] = {0.2f, 0.0f, -0.3f};
  const int prop = m()->AddBoneJoint("Prop", nullptr, quvo::test::kUnitM9, propOffset);
  const int tip = m()->AddBoneJoint("PropTip", "Prop", quvo::test::kUnitM9, tipOffset);
  const int alone = m()->AddBoneJoint("Alone", nullptr, quvo::test::kUnitM9, propOffset);
  ASSERT_GE(alone, 0);
  quvo::test::AttachStandardSensors(*m(), h);
  m()->EndSkeleton();
  ASSERT_EQ(J(tip).parent, &J(prop));
  ASSERT_EQ(J(prop).parent, nullptr);
  J(tip).sphereRadius = 0.02f;
  J(alone).sphereRadius = 0.5f;  // sunk: 0.3 up
  ASSERT_LT(Clearance(J(tip)), -0.01f);

  struct Case {
    const char* name;
    int tail;
    iQBoneJoint* parent;  // linked in for the case
  } cases[] = {
      {"separate tree", tip, &J(prop)},
      {"joint that is its own parent", alone, &J(alone)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    iQBoneJoint* const saved = J(c.tail).parent;
    J(c.tail).parent = c.parent;
    for (int j = 0; j < m()->numBoneJoints; ++j) J(j).contactConstrained = J(j).belowFloor = 0;
    J(c.tail).belowFloor = 1;
    m()->PerformConstraints(h.leftFoot, nullptr);  // returns: the walk is bounded
    J(c.tail).parent = saved;
  }
  // The lone tree is still lifted by turning its own top joint.
  EXPECT_NEAR(Clearance(J(tip)), 0.0f, 1e-4f);
  EXPECT_NEAR(J(prop).position[2], 0.3f, kTol);
}

TEST_F(FloorContact, CheckFlyingLooksAtTheValidFlyCheckJoints) {
  struct Case {
    const char* name;
    std::vector<int> leaveOut;
    float lift;              // of the whole body, units
    int replaceSecond;       // 0 keep, 1 an index past the joints, -1 keep with the other foot down
    int expected;
  } cases[] = {
      {"feet resting on the floor", {}, 0.0f, 0, 0},
      {"body lifted", {}, 0.05f, 0, 1},
      {"body sunk", {}, -0.05f, 0, 0},
      {"one foot down", {}, 0.05f, -1, 0},
      {"lifted, second entry out of range", {}, 0.05f, 1, 1},
      {"without feet sensors, lifted", {7, 9}, 0.05f, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    HumanoidJoints h;
    if (c.leaveOut.empty()) {
      h = BuildStandardHumanoid(*m(), HumanoidBase::kReferenceJoint);
    } else {
      h = BuildStandardHumanoid(*m(), HumanoidBase::kReferenceJoint, {7, 9});
    }
    ASSERT_NE(m()->flyCheckJoints, nullptr);
    ASSERT_EQ(m()->flyCheckJoints[0], 2);
    if (c.leaveOut.empty()) {
      EXPECT_EQ(m()->flyCheckJoints[1], h.leftFoot);
      EXPECT_EQ(m()->flyCheckJoints[2], h.rightFoot);
    } else {
      EXPECT_EQ(m()->flyCheckJoints[1], -1);
      EXPECT_EQ(m()->flyCheckJoints[2], -1);
    }
    const float lift[3] = {0.0f, 0.0f, c.lift};
    Shift(h.hips, lift);
    Settle();
    if (c.replaceSecond == 1) m()->flyCheckJoints[2] = m()->numBoneJoints;
    if (c.replaceSecond == -1) J(h.rightFoot).position[2] = J(h.rightFoot).sphereRadius - 0.001f;
    EXPECT_EQ(m()->CheckFlying(), c.expected);
  }
}

TEST_F(FloorContact, CheckFlyingWithoutSkeletonIsNotFlying) { EXPECT_EQ(m()->CheckFlying(), 0); }

TEST_F(FloorContact, GetContactJointsCopiesTheRankingPrefix) {
  BuildWithoutFootSensors();
  const int n = m()->numBoneJoints;
  for (int i = 0; i < n; ++i) {
    m()->contactOrder[i] = n - 1 - i;
    m()->contactProbability[i] = 1.0f - 0.01f * i;
    m()->contactClearance[i] = 0.1f * i;
  }
  struct Case {
    int count;
    int expected;
  } cases[] = {{3, 3}, {n, n}, {n + 5, n}, {0, 0}, {-2, 0}};
  constexpr int kCap = 64;
  ASSERT_LT(n + 5, kCap);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    int joints[kCap];
    float probabilities[kCap], clearances[kCap];
    for (int i = 0; i < kCap; ++i) {
      joints[i] = -7;
      probabilities[i] = clearances[i] = -7.0f;
    }
    EXPECT_EQ(m()->GetContactJoints(joints, probabilities, c.count, clearances), c.expected);
    for (int i = 0; i < kCap; ++i) {
      const bool copied = i < c.expected;
      EXPECT_EQ(joints[i], copied ? n - 1 - i : -7) << i;
      EXPECT_FLOAT_EQ(probabilities[i], copied ? 1.0f - 0.01f * i : -7.0f) << i;
      EXPECT_FLOAT_EQ(clearances[i], copied ? 0.1f * i : -7.0f) << i;
    }
  }
  // Null outputs are skipped; the others are still filled.
  float probabilities[4] = {};
  EXPECT_EQ(m()->GetContactJoints(nullptr, probabilities, 4, nullptr), 4);
  EXPECT_FLOAT_EQ(probabilities[3], 0.97f);
  EXPECT_EQ(m()->GetContactJoints(nullptr, nullptr, 4, nullptr), 4);
}

TEST_F(FloorContact, GetContactJointsWithoutSkeletonCopiesNothing) {
  int joints[2] = {-7, -7};
  EXPECT_EQ(m()->GetContactJoints(joints, nullptr, 2, nullptr), 0);
  EXPECT_EQ(joints[0], -7);
}

TEST(ContactTuning, Defaults) {
  EXPECT_FLOAT_EQ(qvMinContactPointRate0, 0.985f);
  EXPECT_FLOAT_EQ(qvMinContactPointRate1, 0.925f);
}

}  // namespace
