// The per-frame pose solve on the standard humanoid: sensors applied on the bind
// orientation in the dependency order, the spine share, the contact choice and its planting
// (one joint or a blend), the ground frame of the base motion, joint states, and the guards
// for skeletons without a root, fly-check tables without feet, host-edited dependency
// entries and controllers on parentless joints.
#include <gtest/gtest.h>
#include <limits.h>
#include <math.h>
#include <string.h>

#include <initializer_list>
#include <vector>

#include "engine/QvContactTuning.h"
#include "engine/QvTransformDependency.h"
#include "engine/iQuvoManager.h"
#include "math/MathAssertions.h"
#include "math/QvMatrix.h"
#include "math/QvQuaternion.h"
#include "math/QvQuaternionMatrix.h"
#include "math/QvVector.h"
#include "runtime/QvHeap.h"
#include "runtime/QvMemory.h"
#include "support/StandardHumanoid.h"

namespace {

using quvo::test::AddStandardHumanoidJoints;
using quvo::test::AttachStandardSensors;
using quvo::test::BuildStandardHumanoid;
using quvo::test::HumanoidBase;
using quvo::test::HumanoidJoints;
using quvo::test::kHumanoidJointCount;
using quvo::test::kHumanoidSensors;
using quvo::test::kUnitM9;
using quvo::test::MocapInstance;
using quvo::test::StandardSensorJoint;

constexpr float kTol = 1e-5f;
const iQQuaternionData kIdentity = {1.0f, 0.0f, 0.0f, 0.0f};

iQQuaternionData About(float degrees, float x, float y, float z) {
  float axis[3] = {x, y, z};
  QVNormalizeVector3(axis);
  iQQuaternionData q;
  QVAngleAxisToQuaternion(degrees * static_cast<float>(M_PI) / 180.0f, axis, &q);
  return q;
}

iQQuaternionData Times(const iQQuaternionData& a, const iQQuaternionData& b) {
  iQQuaternionData q;
  QVMultiplyQuaternion(&q, &a, &b);
  return q;
}

iQQuaternionData RotationOf(const float* m) {
  iQQuaternionData q;
  QVM9ToQuaternion(m, &q);
  QVNormalizeQuaternion(&q);
  return q;
}

// Radians between two rotations (atan2 of the relative rotation keeps small angles exact).
float AngleBetween(const iQQuaternionData& a, const iQQuaternionData& b) {
  iQQuaternionData inverse = a, d;
  QVInverseQuaternion(&inverse);
  QVMultiplyQuaternion(&d, &inverse, &b);
  return 2.0f * atan2f(sqrtf(d.x * d.x + d.y * d.y + d.z * d.z), fabsf(d.w));
}

// A host sample in library axes: exposed at once, the controller marked updated.
void ApplyTo(iQuvoManager& m, int sensorId, const iQQuaternionData& q) {
  const float rotation[4] = {q.w, q.x, q.y, q.z};
  m.ApplyDeviceData(static_cast<unsigned>(sensorId), rotation, nullptr);
}

// Every process-wide value that a test tunes is put back afterwards, and every scratch buffer
// of the solve must have gone back to the library's heap.
class PoseSolve : public ::testing::Test {
 protected:
  void SetUp() override { memcpy(savedDependency_, qvTransformDependency, sizeof(savedDependency_)); }
  void TearDown() override {
    memcpy(qvTransformDependency, savedDependency_, sizeof(savedDependency_));
    ASSERT_NE(qvLocalHeap, nullptr);
    EXPECT_EQ(qvLocalHeap->CheckEmpty(), 1);
  }

  iQBoneJoint& J(int index) { return m->boneJoints[index]; }
  void Apply(int sensorId, const iQQuaternionData& q) { ApplyTo(*m, sensorId, q); }
  int Solve(unsigned position, unsigned heading, unsigned feet, unsigned multiple, unsigned locator) {
    return m->GenerateMotionFromMocapData(position, heading, feet, multiple, locator);
  }
  // Moves the character's contact sigmoid so that a joint whose sphere is `clearance` above
  // the floor (units) has contact probability p.
  void SetProbabilityAt(float clearance, float p) {
    m->zOffset = clearance + atanhf(2.0f * p - 1.0f) / m->zScale;
  }
  // Probability of a joint in the last ranking (-1 when it is not ranked).
  float RankedProbability(int joint) {
    std::vector<int> order(m->numBoneJoints);
    std::vector<float> p(m->numBoneJoints);
    const int n = m->GetContactJoints(order.data(), p.data(), m->numBoneJoints, nullptr);
    for (int i = 0; i < n; ++i) {
      if (order[i] == joint) return p[i];
    }
    return -1.0f;
  }

  MocapInstance m;

 private:
  int savedDependency_[kQVTransformDependencyLength] = {};
};

// --- Refusals and the bind pose -------------------------------------------------------------

TEST_F(PoseSolve, NoPoseWithoutControllersOrBeforeTheSkeletonIsComplete) {
  EXPECT_EQ(Solve(1, 1, 1, 1, 1), 0);  // no skeleton begun: no controllers

  const HumanoidJoints joints = AddStandardHumanoidJoints(*m, HumanoidBase::kReferenceJoint);
  AttachStandardSensors(*m, joints);
  Apply(6, About(30.0f, 0.0f, 0.0f, 1.0f));
  EXPECT_EQ(Solve(0, 0, 0, 0, 0), 0);  // still being defined: no root yet
  m->EndSkeleton();
  EXPECT_EQ(Solve(0, 0, 0, 0, 0), 1);
  EXPECT_ROTATION_EQ(About(30.0f, 0.0f, 0.0f, 1.0f), RotationOf(J(joints.hips).globalMotion), kTol);
}

// A lone joint at the origin becomes the base with nothing under it: no root joint.
TEST_F(PoseSolve, NoPoseForASkeletonWithNothingUnderItsBase) {
  m->BeginSkeleton(1);
  const float origin[3] = {0.0f, 0.0f, 0.0f};
  const int only = m->AddBoneJoint("Only", nullptr, kUnitM9, origin);
  m->AttachControllerToJoint(6, only);
  m->EndSkeleton();
  ASSERT_EQ(m->rootJointIndex, -1);
  Apply(6, About(30.0f, 0.0f, 0.0f, 1.0f));
  float before[12];
  memcpy(before, J(only).localMotion, sizeof(before));

  EXPECT_EQ(Solve(1, 1, 1, 1, 1), 0);
  EXPECT_EQ(memcmp(before, J(only).localMotion, sizeof(before)), 0);
}

TEST_F(PoseSolve, WithoutUpdatedControllersThePoseIsTheBindPose) {
  for (HumanoidBase base : {HumanoidBase::kReferenceJoint, HumanoidBase::kCreatedBase}) {
    SCOPED_TRACE(base == HumanoidBase::kReferenceJoint ? "reference joint" : "created base");
    BuildStandardHumanoid(*m, base);
    ASSERT_EQ(Solve(0, 0, 0, 0, 0), 1);
    for (int i = 0; i < m->numBoneJoints; ++i) {
      SCOPED_TRACE(J(i).name);
      EXPECT_M12_NEAR(J(i).initialGlobal, J(i).globalMotion, kTol);
    }
    EXPECT_GE(m->lastContactJoint, 0);  // standing on the floor: planted where it stands
  }
}

// --- Sensor application ---------------------------------------------------------------------

TEST_F(PoseSolve, ASensorRotationAppliesInWorldAxesOnTheBindOrientation) {
  float hipsBind[9];
  const iQQuaternionData quarterTurn = About(90.0f, 0.0f, 0.0f, 1.0f);
  QVQuaternionToM9(&quarterTurn, hipsBind);
  const HumanoidJoints joints = BuildStandardHumanoid(*m, HumanoidBase::kReferenceJoint, {}, hipsBind);
  const struct {
    int sensor;
    iQQuaternionData rotation;
  } cases[] = {{6, About(20.0f, 1.0f, 0.0f, 0.0f)}, {1, About(35.0f, 0.0f, 1.0f, 0.0f)},
               {8, About(-25.0f, 1.0f, 0.2f, 0.0f)}, {7, About(40.0f, 1.0f, 0.0f, 0.0f)}};
  for (const auto& c : cases) Apply(c.sensor, c.rotation);

  ASSERT_EQ(Solve(0, 0, 0, 0, 0), 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sensor);
    const iQBoneJoint& joint = J(StandardSensorJoint(joints, c.sensor));
    float r[9], expected[9];
    QVQuaternionToM9(&c.rotation, r);
    QVMultiplyM9M9(expected, joint.initialGlobal, r);
    EXPECT_M9_NEAR(expected, joint.globalMotion, kTol);
  }
  // Joints without a sensor keep their bind rotation relative to their parent.
  for (int j : {joints.spine, joints.neck, joints.leftShoulder, joints.leftToe}) {
    EXPECT_ROTATION_EQ(RotationOf(J(j).initialLocal), RotationOf(J(j).localMotion), kTol) << J(j).name;
  }
}

TEST_F(PoseSolve, SensorsFourteenAndFifteenNeverDriveAJoint) {
  const HumanoidJoints joints = BuildStandardHumanoid(*m, HumanoidBase::kReferenceJoint);
  m->AttachControllerToJoint(14, joints.neck);
  m->AttachControllerToJoint(15, joints.leftShoulder);
  m->AttachControllerToJoint(19, joints.rightShoulder);  // listed, for comparison
  const iQQuaternionData q = About(30.0f, 0.0f, 1.0f, 0.0f);
  for (int id : {14, 15, 19}) Apply(id, q);

  ASSERT_EQ(Solve(0, 0, 0, 0, 0), 1);
  EXPECT_ROTATION_EQ(kIdentity, RotationOf(J(joints.neck).localMotion), kTol);
  EXPECT_ROTATION_EQ(kIdentity, RotationOf(J(joints.leftShoulder).localMotion), kTol);
  EXPECT_EQ(m->controllers[13].updated, 1);  // never visited, so never consumed
  EXPECT_EQ(m->controllers[14].updated, 1);
  EXPECT_ROTATION_EQ(q, RotationOf(J(joints.rightShoulder).globalMotion), kTol);
  EXPECT_EQ(m->controllers[18].updated, 0);
}

// A host may rewrite the exported order; entries that are no sensor id are passed over.
TEST_F(PoseSolve, DependencyEntriesOutsideTheSensorIdsAreSkipped) {
  const HumanoidJoints joints = BuildStandardHumanoid(*m, HumanoidBase::kReferenceJoint);
  const iQQuaternionData hips = About(25.0f, 0.0f, 0.0f, 1.0f);
  const iQQuaternionData chest = About(15.0f, 1.0f, 0.0f, 0.0f);
  for (int entry : {0, -1, 52, 1000, INT_MIN, INT_MAX}) {
    SCOPED_TRACE(entry);
    qvTransformDependency[0] = entry;  // was 6, the hips
    Apply(6, hips);
    Apply(1, chest);
    ASSERT_EQ(Solve(0, 0, 0, 0, 0), 1);
    EXPECT_ROTATION_EQ(kIdentity, RotationOf(J(joints.hips).localMotion), kTol);
    EXPECT_ROTATION_EQ(chest, RotationOf(J(joints.chest).globalMotion), kTol);
    m->controllers[5].updated = 0;
  }
}

// The solve keeps the controllers it visits from frame to frame: a rewritten entry, and a
// controller attached between two frames, count from the next frame on.
TEST_F(PoseSolve, ARewrittenOrderAndALateAttachmentTakeEffectOnTheNextFrame) {
  const HumanoidJoints joints = BuildStandardHumanoid(*m, HumanoidBase::kReferenceJoint);
  const iQQuaternionData hips = About(25.0f, 0.0f, 0.0f, 1.0f);
  const iQQuaternionData neck = About(35.0f, 0.0f, 1.0f, 0.0f);
  struct Frame {
    const char* what;
    int firstEntry;  // qvTransformDependency[0], the hips' entry (6)
    int lastEntry;   // qvTransformDependency[50], a blank (0)
    bool attachNeck;  // sensor 14 on the neck before the frame
    bool hipsDriven;
    bool neckDriven;
  };
  const Frame frames[] = {
      {"as shipped", 6, 0, false, true, false},
      {"hips' entry blanked", 0, 0, false, false, false},
      {"hips' entry back", 6, 0, false, true, false},
      {"14 listed, not attached", 6, 14, false, true, false},
      {"14 attached", 6, 14, true, true, true},
      {"14 no longer listed", 6, 0, true, true, false},
  };
  for (const Frame& f : frames) {
    SCOPED_TRACE(f.what);
    qvTransformDependency[0] = f.firstEntry;
    qvTransformDependency[kQVTransformDependencyLength - 1] = f.lastEntry;
    if (f.attachNeck) m->AttachControllerToJoint(14, joints.neck);
    Apply(6, hips);
    Apply(14, neck);
    ASSERT_EQ(Solve(0, 0, 0, 0, 0), 1);
    EXPECT_ROTATION_EQ(f.hipsDriven ? hips : kIdentity, RotationOf(J(joints.hips).globalMotion), kTol);
    EXPECT_ROTATION_EQ(f.neckDriven ? neck : RotationOf(J(joints.neck).initialLocal),
                       RotationOf(f.neckDriven ? J(joints.neck).globalMotion : J(joints.neck).localMotion), kTol);
    m->controllers[5].updated = 0;
    m->controllers[13].updated = 0;
  }
}

// The base joint inside the array and a second parentless joint off the origin: both hang
// from nothing, so their local transform is their global one.
TEST_F(PoseSolve, AControllerOnAParentlessJointTakesTheUnitAsParent) {
  const HumanoidJoints joints =
      AddStandardHumanoidJoints(*m, HumanoidBase::kReferenceJoint, kHumanoidJointCount + 2);
  const float propOffset[3] = {0.5f, 0.2f, 0.3f};
  const int prop = m->AddBoneJoint("Prop", nullptr, kUnitM9, propOffset);
  AttachStandardSensors(*m, joints);
  m->AttachControllerToJoint(19, joints.reference);
  m->AttachControllerToJoint(20, prop);
  m->EndSkeleton();
  ASSERT_EQ(m->baseJoint, &J(joints.reference));
  ASSERT_EQ(J(prop).parent, nullptr);
  const iQQuaternionData onBase = About(30.0f, 0.0f, 0.0f, 1.0f);
  const iQQuaternionData onProp = About(50.0f, 1.0f, 0.0f, 0.0f);
  Apply(19, onBase);
  Apply(20, onProp);

  ASSERT_EQ(Solve(1, 1, 1, 1, 0), 1);
  EXPECT_ROTATION_EQ(onProp, RotationOf(J(prop).globalMotion), kTol);
  EXPECT_FLOAT3_NEAR(propOffset, J(prop).globalMotion + 9, kTol);
  EXPECT_M12_NEAR(J(prop).globalMotion, J(prop).localMotion, kTol);
  EXPECT_ROTATION_EQ(onBase, RotationOf(J(joints.reference).globalMotion), kTol);
  EXPECT_M12_NEAR(J(joints.reference).globalMotion, J(joints.reference).localMotion, kTol);
  for (int i = 0; i < m->numBoneJoints; ++i) {
    for (int k = 0; k < 12; ++k) ASSERT_TRUE(isfinite(J(i).globalMotion[k])) << J(i).name;
  }
}

TEST_F(PoseSolve, ASecondSolveWithoutAcquisitionGivesTheBindRotations) {
  const HumanoidJoints joints = BuildStandardHumanoid(*m, HumanoidBase::kReferenceJoint);
  for (const auto& def : kHumanoidSensors) Apply(def.sensorId, About(10.0f + def.sensorId, 0.0f, 1.0f, 1.0f));
  ASSERT_EQ(Solve(0, 0, 0, 0, 0), 1);
  EXPECT_GT(AngleBetween(kIdentity, RotationOf(J(joints.chest).globalMotion)), 0.1f);

  ASSERT_EQ(Solve(0, 0, 0, 0, 0), 1);
  for (const auto& def : kHumanoidSensors) {
    const int j = StandardSensorJoint(joints, def.sensorId);
    EXPECT_ROTATION_EQ(RotationOf(J(j).initialLocal), RotationOf(J(j).localMotion), kTol) << J(j).name;
  }
  for (int c = 0; c < m->numControllers; ++c) EXPECT_EQ(m->controllers[c].updated, 0) << c;
}

// --- Spine share ----------------------------------------------------------------------------

// With the hips and spine unturned the two shares turn about the same axis, so the chest keeps
// facing as its sensor says whatever the weight: w of the turn stays with the chest, the
// rest moves to the spine.
TEST_F(PoseSolve, TheSpineWeightSharesTheChestTurnWithItsParent) {
  const HumanoidJoints joints = BuildStandardHumanoid(*m, HumanoidBase::kReferenceJoint);
  const float turn = 40.0f;  // degrees
  const iQQuaternionData sensor = About(turn, 1.0f, 0.0f, 0.0f);
  for (float w : {1.0f, 0.75f, 0.5f, 0.0f}) {
    SCOPED_TRACE(w);
    m->SetSpineMotionWeight(w);
    Apply(1, sensor);
    ASSERT_EQ(Solve(0, 0, 0, 0, 0), 1);
    EXPECT_ROTATION_EQ(About(turn * w, 1.0f, 0.0f, 0.0f), RotationOf(J(joints.chest).localMotion), kTol);
    EXPECT_ROTATION_EQ(About(turn * (1.0f - w), 1.0f, 0.0f, 0.0f), RotationOf(J(joints.spine).localMotion), kTol);
    EXPECT_ROTATION_EQ(sensor, RotationOf(J(joints.chest).globalMotion), kTol);
    if (w == 1.0f) {
      // Untouched: the spine's rotation is its bind rotation to the last bit.
      EXPECT_EQ(memcmp(J(joints.spine).initialLocal, J(joints.spine).localMotion, 9 * sizeof(float)), 0);
    }
  }
}

TEST_F(PoseSolve, TheSpineShareNeedsAChestJointWithAChild) {
  const HumanoidJoints joints = AddStandardHumanoidJoints(*m, HumanoidBase::kReferenceJoint);
  AttachStandardSensors(*m, joints, {1});
  m->AttachControllerToJoint(1, joints.headEnd);  // a leaf: no child joint
  m->EndSkeleton();
  m->SetSpineMotionWeight(0.0f);
  const iQQuaternionData sensor = About(40.0f, 1.0f, 0.0f, 0.0f);
  Apply(1, sensor);
  ASSERT_EQ(Solve(0, 0, 0, 0, 0), 1);
  EXPECT_ROTATION_EQ(sensor, RotationOf(J(joints.headEnd).globalMotion), kTol);
  EXPECT_ROTATION_EQ(kIdentity, RotationOf(J(joints.head).localMotion), kTol);
}

// --- Contact choice -------------------------------------------------------------------------

TEST_F(PoseSolve, TheContactCountFollowsTheRanking) {
  BuildStandardHumanoid(*m, HumanoidBase::kReferenceJoint);
  const struct {
    std::vector<float> best;  // the head of the sorted ranking, zeros after it
    unsigned multiple;
    int expected;
  } cases[] = {
      {{0.95f}, 0, 1},    // nothing firm: the best still counts from 0.925 on
      {{0.90f}, 0, 0},
      {{0.925f}, 0, 1},
      {{0.9249f}, 0, 0},
      {{0.985f, 0.985f}, 0, 1},  // one contact without multiple contacts
      {{0.985f, 0.985f, 0.5f}, 1, 2},
      {{0.99f, 0.99f, 0.99f, 0.99f, 0.99f, 0.99f}, 1, 4},  // six firm joints: four used
      {{0.99f, 0.95f, 0.95f}, 1, 1},
      {{0.95f, 0.95f}, 1, 1},
      {{0.90f, 0.90f}, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.best[0] << " x" << c.best.size() << " multiple " << c.multiple);
    for (int i = 0; i < m->numBoneJoints; ++i) {
      m->contactProbability[i] = i < static_cast<int>(c.best.size()) ? c.best[i] : 0.0f;
    }
    EXPECT_EQ(m->CountFloorContacts(c.multiple), c.expected);
  }
}

// The feet and toes stand on the floor (clearance 0); the sigmoid is moved so that they have
// the probability of the case. Last frame's contact is one of them, so putting it back on
// the floor changes nothing.
TEST_F(PoseSolve, TheBestJointIsPlantedFromTheFallbackProbabilityOn) {
  const struct {
    float onFloor;
    bool planted;
  } cases[] = {{0.99f, true}, {0.95f, true}, {0.90f, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.onFloor);
    const HumanoidJoints joints = BuildStandardHumanoid(*m, HumanoidBase::kReferenceJoint);
    SetProbabilityAt(0.0f, c.onFloor);
    m->lastContactJoint = joints.leftFoot;
    ASSERT_EQ(Solve(0, 0, 0, 0, 0), 1);
    float best = 0.0f;
    m->GetContactJoints(nullptr, &best, 1, nullptr);
    EXPECT_NEAR(best, c.onFloor, 1e-3f);
    if (c.planted) {
      const int k = m->lastContactJoint;
      EXPECT_TRUE(k == joints.leftFoot || k == joints.rightFoot || k == joints.leftToe || k == joints.rightToe) << k;
    } else {
      EXPECT_EQ(m->lastContactJoint, -1);
    }
  }
}

// A created base keeps its local motion: lifted 1 mm, the character is brought down onto the
// floor only when the best probability qualifies.
TEST_F(PoseSolve, PlantingPutsTheContactOnTheFloor) {
  const float lift = 0.001f;
  for (const auto& c : {std::make_pair(0.95f, true), std::make_pair(0.90f, false)}) {
    SCOPED_TRACE(c.first);
    const HumanoidJoints joints = BuildStandardHumanoid(*m, HumanoidBase::kCreatedBase);
    SetProbabilityAt(lift, c.first);
    m->baseJoint->localMotion[11] = lift;
    ASSERT_EQ(Solve(0, 0, 0, 0, 0), 1);
    const float hipsHeight = J(joints.hips).globalMotion[11];
    if (c.second) {
      ASSERT_GE(m->lastContactJoint, 0);
      const iQBoneJoint& k = J(m->lastContactJoint);
      EXPECT_NEAR(k.position[2], k.sphereRadius, kTol);
      EXPECT_NEAR(hipsHeight, 1.0f, kTol);
    } else {
      EXPECT_EQ(m->lastContactJoint, -1);
      EXPECT_NEAR(hipsHeight, 1.0f + lift, kTol);
    }
  }
}

// The right foot is lifted (thigh forward, shin upright) with its toe dipped into the floor,
// so only the left foot can be firm. A firm foot takes the toes out of the choice, both of
// them; without one the dipped toe is the best contact.
TEST_F(PoseSolve, AFirmFootExcludesBothToes) {
  for (const auto& c : {std::make_pair(0.99f, true), std::make_pair(0.95f, false)}) {
    SCOPED_TRACE(c.first);
    const HumanoidJoints joints = BuildStandardHumanoid(*m, HumanoidBase::kReferenceJoint);
    SetProbabilityAt(0.0f, c.first);
    Apply(10, About(-30.0f, 1.0f, 0.0f, 0.0f));
    Apply(9, kIdentity);
    Apply(17, About(45.0f, 1.0f, 0.0f, 0.0f));
    ASSERT_EQ(Solve(0, 0, 0, 0, 0), 1);
    if (c.second) {
      EXPECT_EQ(RankedProbability(joints.leftToe), 0.0f);
      EXPECT_EQ(RankedProbability(joints.rightToe), 0.0f);
      EXPECT_EQ(m->lastContactJoint, joints.leftFoot);
    } else {
      EXPECT_GT(RankedProbability(joints.rightToe), RankedProbability(joints.leftFoot));
      EXPECT_GT(RankedProbability(joints.leftToe), 0.9f);
      EXPECT_EQ(m->lastContactJoint, joints.rightToe);
    }
  }
}

// The same pose solved with one contact and with the blend: the pelvis rolls the left foot
// 1 cm lower than the right, the shins tilt the toes into the floor, and without foot
// sensors the foot constraints lift them, differently for each planted foot.
TEST_F(PoseSolve, InABlendTheJointsBelowTheFirstContactTakeItsRotations) {
  auto pose = [](iQuvoManager& instance) {
    const HumanoidJoints joints = BuildStandardHumanoid(instance, HumanoidBase::kReferenceJoint, {16, 17});
    ApplyTo(instance, 6, About(3.0f, 0.0f, 1.0f, 0.0f));
    ApplyTo(instance, 7, About(10.0f, 1.0f, 0.0f, 0.0f));
    ApplyTo(instance, 9, About(10.0f, 1.0f, 0.0f, 0.0f));
    return joints;
  };
  MocapInstance single;
  pose(*single);
  ASSERT_EQ(single->GenerateMotionFromMocapData(0, 0, 1, 0, 0), 1);
  std::vector<iQQuaternionData> alone(single->numBoneJoints);
  for (int j = 0; j < single->numBoneJoints; ++j) alone[j] = RotationOf(single->boneJoints[j].localMotion);

  const HumanoidJoints joints = pose(*m);
  ASSERT_EQ(Solve(0, 0, 1, 1, 0), 1);
  ASSERT_EQ(m->CountFloorContacts(1), 2);
  const int first = m->lastContactJoint;
  const int second = m->contactOrder[1];
  EXPECT_EQ(first, joints.leftFoot);
  EXPECT_EQ(second, joints.rightFoot);
  EXPECT_EQ(first, single->lastContactJoint);
  for (int j = 0; j < m->numBoneJoints; ++j) {
    if (j != first && !m->CheckParent(j, first)) continue;
    EXPECT_ROTATION_EQ(alone[j], RotationOf(J(j).localMotion), 1e-6) << J(j).name;
  }
  // The second contact's own joint took the second pose, not the first.
  EXPECT_GT(AngleBetween(alone[second], RotationOf(J(second).localMotion)), 1e-3f);
}

// --- Contact gate ---------------------------------------------------------------------------

// Without forced contact the fly-check joints (the feet, children of sensors 7 and 9) decide
// whether the character is airborne. Without those sensors the table holds no joint, and the
// gate must not take the character for airborne (nor read joint -1).
TEST_F(PoseSolve, WithoutForcedContactOnlyAnAirborneCharacterSkipsTheContact) {
  const struct {
    std::initializer_list<int> leaveOut;
    float lift;  // units, the whole character
    bool contactRuns;
    bool planted;
  } cases[] = {
      {{}, 0.0f, true, true},
      {{}, 0.5f, false, false},
      {{7, 9}, 0.0f, true, true},
      {{7, 9}, 0.5f, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "feet " << (c.leaveOut.size() == 0) << " lift " << c.lift);
    const HumanoidJoints joints = BuildStandardHumanoid(*m, HumanoidBase::kReferenceJoint, c.leaveOut);
    m->TwiddleFloorContact(0);
    J(joints.reference).initialLocal[11] = c.lift;
    ASSERT_EQ(Solve(0, 0, 0, 0, 0), 1);
    float best = 0.0f;
    m->GetContactJoints(nullptr, &best, 1, nullptr);
    // The skeleton's own ranking (feet on the floor) stays when the contact step is skipped.
    if (c.contactRuns && c.lift > 0.0f) {
      EXPECT_LT(best, 0.5f);
    } else {
      EXPECT_GT(best, 0.98f);
    }
    EXPECT_EQ(m->lastContactJoint >= 0, c.planted);
    EXPECT_NEAR(J(joints.hips).globalMotion[11], 1.0f + (c.planted ? 0.0f : c.lift), kTol);
  }
}

// Positions left over from elsewhere would pin the contact there; a pending reset makes the
// contact start from the pose of this frame.
TEST_F(PoseSolve, APendingResetComesBeforeTheContact) {
  for (int reset : {0, 1}) {
    SCOPED_TRACE(reset);
    const HumanoidJoints joints = BuildStandardHumanoid(*m, HumanoidBase::kReferenceJoint);
    for (int i = 0; i < m->numBoneJoints; ++i) J(i).position[0] += 5.0f;
    m->needsReset = reset;
    ASSERT_EQ(Solve(0, 0, 0, 0, 0), 1);
    EXPECT_EQ(m->needsReset, 0);
    EXPECT_NEAR(J(joints.hips).globalMotion[9], reset != 0 ? 0.0f : 5.0f, kTol);
  }
}

// --- Base motion ----------------------------------------------------------------------------

// The base sits off the origin and the contact keeps the feet at their bind place, so the
// root and the base stand at different places on the ground.
TEST_F(PoseSolve, TheGroundFrameTurnsTheReferenceFacingIntoTheRoots) {
  const struct {
    float yaw, pitch;  // degrees of the hips sensor: yaw about z after pitch about x
    unsigned position, heading;
  } cases[] = {
      {0.0f, 0.0f, 1, 1},   {90.0f, 0.0f, 1, 1}, {-90.0f, 0.0f, 1, 1}, {30.0f, 20.0f, 1, 1},
      {180.0f, 0.0f, 1, 1},  // facing +y: the axis of the degenerate cross is z
      {60.0f, 0.0f, 1, 0},  {60.0f, 0.0f, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "yaw " << c.yaw << " pitch " << c.pitch << " flags " << c.position
                                      << c.heading);
    const HumanoidJoints joints = BuildStandardHumanoid(*m, HumanoidBase::kReferenceJoint);
    J(joints.reference).initialLocal[9] = 0.3f;
    J(joints.reference).initialLocal[10] = -0.2f;
    const iQQuaternionData yaw = About(c.yaw, 0.0f, 0.0f, 1.0f);
    Apply(6, Times(yaw, About(c.pitch, 1.0f, 0.0f, 0.0f)));
    ASSERT_EQ(Solve(c.position, c.heading, 0, 0, 0), 1);

    const iQBoneJoint& root = J(joints.hips);
    float expected[12];
    QVSetM12Unit(expected);
    if (c.heading != 0) QVQuaternionToM9(&yaw, expected);
    const float* origin = c.position != 0 ? root.globalMotion : m->baseJoint->globalMotion;
    expected[9] = origin[9];
    expected[10] = origin[10];
    EXPECT_M12_NEAR(expected, m->baseMotionMatrix, kTol);
    // The root is reported relative to the ground frame.
    float rebuilt[12];
    QVMultiplyM12M12(rebuilt, m->rootMotionMatrix, m->baseMotionMatrix);
    EXPECT_M12_NEAR(root.globalMotion, rebuilt, kTol);
    EXPECT_M12_NEAR(root.localMotion, m->rootMotionMatrix, 0.0f);
  }
}

TEST_F(PoseSolve, WithoutExtractionTheRootAndBaseReportTheirLocalMotion) {
  const HumanoidJoints joints = BuildStandardHumanoid(*m, HumanoidBase::kCreatedBase);
  m->baseJoint->localMotion[9] = 0.25f;
  Apply(6, About(60.0f, 0.0f, 0.0f, 1.0f));
  ASSERT_EQ(Solve(0, 0, 0, 0, 0), 1);
  EXPECT_M12_NEAR(J(joints.hips).localMotion, m->rootMotionMatrix, 0.0f);
  EXPECT_M12_NEAR(m->baseJoint->localMotion, m->baseMotionMatrix, 0.0f);
}

// --- Joint states, locator and recording hooks ----------------------------------------------

TEST_F(PoseSolve, JointStatesAreTheFramesPositionAndDisplacement) {
  const HumanoidJoints joints = BuildStandardHumanoid(*m, HumanoidBase::kReferenceJoint);
  ASSERT_EQ(Solve(0, 0, 0, 0, 0), 1);
  float before[3];
  m->GetBoneJointGlobalState(joints.head, before, nullptr);
  Apply(6, About(30.0f, 1.0f, 0.0f, 0.0f));  // the hips pitch: the head swings
  ASSERT_EQ(Solve(0, 0, 0, 0, 0), 1);

  float position[3], velocity[3];
  m->GetBoneJointGlobalState(joints.head, position, velocity);
  EXPECT_FLOAT3_NEAR(J(joints.head).globalMotion + 9, position, 0.0f);
  const float moved[3] = {position[0] - before[0], position[1] - before[1], position[2] - before[2]};
  EXPECT_FLOAT3_NEAR(moved, velocity, kTol);
  EXPECT_GT(fabsf(velocity[1]), 0.1f);

  for (int invalid : {-1, m->numBoneJoints}) {
    float p[3] = {7.0f, 7.0f, 7.0f}, v[3] = {7.0f, 7.0f, 7.0f};
    m->GetBoneJointGlobalState(invalid, p, v);
    EXPECT_EQ(p[0], 7.0f);
    EXPECT_EQ(v[2], 7.0f);
  }
  m->GetBoneJointGlobalState(joints.head, nullptr, nullptr);  // both outputs may be null
}

TEST_F(PoseSolve, TheLocatorPointGoesToTheDebugValues) {
  BuildStandardHumanoid(*m, HumanoidBase::kReferenceJoint);
  m->SetLocator(18, 1.0f);
  const float rotation[4] = {1.0f, 0.0f, 0.0f, 0.0f};
  const float position[3] = {0.2f, -0.1f, 0.0f};
  m->ApplyDeviceData(18, rotation, position);
  for (unsigned locator : {0u, 1u}) {
    SCOPED_TRACE(locator);
    memset(m->debugData, 0, sizeof(m->debugData));
    ASSERT_EQ(Solve(0, 0, 0, 0, locator), 1);
    if (locator != 0) {
      // Where the locator put its point, before the contact moved the skeleton again.
      const float expected[3] = {0.2f, -0.1f, 1.0f};
      EXPECT_FLOAT3_NEAR(expected, m->debugData, kTol);
    } else {
      const float zero[3] = {0.0f, 0.0f, 0.0f};
      EXPECT_FLOAT3_NEAR(zero, m->debugData, 0.0f);
    }
  }
}

TEST_F(PoseSolve, EverySolvedFrameIsRecordedWhileARecordingRuns) {
  BuildStandardHumanoid(*m, HumanoidBase::kReferenceJoint);
  ASSERT_EQ(Solve(0, 0, 0, 0, 0), 1);
  ASSERT_EQ(m->StartRecordMotionData("pose_solve_never_written.bvh", 60.0f, 1), 1);
  ASSERT_EQ(Solve(0, 0, 0, 0, 0), 1);
  ASSERT_EQ(Solve(0, 0, 0, 0, 0), 1);
  EXPECT_EQ(m->motionRecordFrames, 2);
  m->DropMotionRecording();
}

}  // namespace
