// The locator and the character position on the standard humanoid: choosing the locator
// sensor, the "QuvoLocator" record, moving the skeleton so that the locator point follows
// the reported position, reading the locator back, and putting the character back.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include "engine/QvJointTree.h"
#include "math/QvMatrix.h"
#include "math/QvQuaternionMatrix.h"
#include "support/StandardHumanoid.h"

namespace {

using quvo::test::BuildStandardHumanoid;
using quvo::test::HumanoidBase;
using quvo::test::HumanoidJoints;
using quvo::test::MocapInstance;

constexpr float kTol = 1e-5f;   // skeleton units
constexpr int kSensor18 = 17;   // controller index of the position sensor on the hips

// Reads three consecutive floats, so callers can pass a matrix plus 9 for its translation row or a
// rotation plus 1 to skip the leading w.
void ExpectVec3(const float* actual, float x, float y, float z, float tol = kTol) {
  EXPECT_NEAR(actual[0], x, tol);
  EXPECT_NEAR(actual[1], y, tol);
  EXPECT_NEAR(actual[2], z, tol);
}

// The fixture builds no skeleton in SetUp: some tests need the state before one exists, so each
// test calls Build itself or works on a fresh instance.
class Locator : public ::testing::Test {
 protected:
  HumanoidJoints Build(HumanoidBase base = HumanoidBase::kReferenceJoint) { return BuildStandardHumanoid(m, base); }
  iQBoneJoint& J(int index) { return m.boneJoints[index]; }
  // Writing a joint's localMotion leaves its globals stale. Marking from the base joint reaches
  // the whole tree, so the next pass recomputes every global. A base joint must already exist.
  void Recompute() {
    QVMakeBoneJointDirty(m.baseJoint);
    m.CalculateAllGlobalMatrix();
  }
  // Only the first nine floats are overwritten, so the joint keeps its translation in elements 9
  // to 11 and turns about its own origin.
  void SetRotation(int joint, float angle, const float* axis) {
    iQQuaternionData q;
    QVAngleAxisToQuaternion(angle, axis, &q);
    QVQuaternionToM9(&q, J(joint).localMotion);
    Recompute();
  }

  MocapInstance instance_;
  // A reference into instance_, which must stay declared above it because members are initialized
  // in declaration order.
  iQuvoManager& m = *instance_;
};

// Ids 1 to 51 select controller id - 1 once the top byte is dropped: 0x7F000012 becomes 0x12,
// which is 18, hence controller 17. 0x01000000 becomes 0 and 0xFFFFFFFF becomes 16777215, both out
// of range and ignored.
TEST_F(Locator, SetLocatorTakesTheLow24BitsOfTheSensorId) {
  Build();
  struct Case {
    unsigned id;
    int controller;  // -1: ignored, the earlier choice stays
  } cases[] = {
      {18, 17}, {0x7F000012u, 17}, {1, 0}, {51, 50}, {52, -1}, {0, -1}, {0x01000000u, -1}, {0xFFFFFFFFu, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // Sensor 6 is chosen anew in each round, so an ignored id shows as controller 5 with the same
    // record pointer and not as a leftover of the previous case.
    m.SetLocator(6, 0.5f);
    const iQBoneJoint* earlier = m.locatorJoint;
    ASSERT_NE(earlier, nullptr);
    m.SetLocator(c.id, 0.5f);
    if (c.controller < 0) {
      EXPECT_EQ(m.locatorController, 5);
      EXPECT_EQ(m.locatorJoint, earlier);
      continue;
    }
    EXPECT_EQ(m.locatorController, c.controller);
    const iQBoneJoint* record = m.locatorJoint;
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->id, c.controller);
    EXPECT_STREQ(record->name, "QuvoLocator");
    EXPECT_STREQ(record->parentName, "NULL");
    EXPECT_EQ(record->driveType, 6);
    EXPECT_FLOAT_EQ(record->sphereRadius, 0.0f);
    EXPECT_FLOAT_EQ(record->contactProbability, 1.0f);
    EXPECT_EQ(record->firstChild, nullptr);
    EXPECT_EQ(record->nextSibling, nullptr);
  }
}

TEST_F(Locator, RecordOfAnAttachedSensorFollowsItsJoint) {
  const HumanoidJoints h = Build();
  m.SetLocator(18, 0.25f);
  const iQBoneJoint& record = *m.locatorJoint;
  // The record hangs beside the hips, under the same parent, so its local matrix means the same as
  // the hips' own local matrix.
  EXPECT_EQ(record.parent, J(h.hips).parent);
  for (int e = 0; e < 12; ++e) {
    EXPECT_FLOAT_EQ(record.initialLocal[e], J(h.hips).initialLocal[e]) << e;
    EXPECT_FLOAT_EQ(record.initialGlobal[e], J(h.hips).initialGlobal[e]) << e;
  }
  const iQControllerData& c = m.controllers[kSensor18];
  ExpectVec3(c.locatorBindPoint, 0.0f, 0.0f, 0.25f);
  // The same point seen from the hips' bind pose: 0.25 above the ground is 0.75 below a joint
  // standing at 1.0.
  ExpectVec3(c.locatorJointPoint, 0.0f, 0.0f, 0.25f - 1.0f);  // the hips stand 1.0 up
}

// Sensor 51 sits on no joint. The height of 0.9 then has no effect on the read-out, and the
// skeleton is not moved.
TEST_F(Locator, UnattachedSensorGivesAUnitRecordThatNeverMoves) {
  const HumanoidJoints h = Build();
  m.SetLocator(51, 0.9f);
  float root[12];
  memcpy(root, J(h.hips).localMotion, sizeof(root));
  for (unsigned global : {0u, 1u}) {
    // The -7 fill proves that the call writes every component, since a skipped one would keep the
    // fill value.
    float rotation[4] = {-7.0f, -7.0f, -7.0f, -7.0f}, position[3] = {-7.0f, -7.0f, -7.0f};
    EXPECT_EQ(m.GetLocatorMotionData(rotation, position, global), 1);
    ExpectVec3(position, 0.0f, 0.0f, 0.0f);
    EXPECT_FLOAT_EQ(rotation[0], 1.0f);
    ExpectVec3(rotation + 1, 0.0f, 0.0f, 0.0f);
  }
  EXPECT_EQ(m.PerformLocator(nullptr), 0);
  for (int e = 0; e < 12; ++e) EXPECT_FLOAT_EQ(J(h.hips).localMotion[e], root[e]) << e;
}

// A refused read returns 0 and leaves the caller's array as it was, so callers must look at the
// result before using the position.
TEST_F(Locator, ReadOutBeforeAnyLocatorIsRefused) {
  Build();
  float position[3] = {-7.0f, -7.0f, -7.0f};
  EXPECT_EQ(m.GetLocatorMotionData(nullptr, position, 1), 0);
  EXPECT_FLOAT_EQ(position[0], -7.0f);
}

// Each case takes away one precondition. PerformLocator has to return 0 for all of them, and where
// a skeleton exists the hips must still stand at their bind height of 1.0.
TEST_F(Locator, PerformLocatorNeedsAnAttachedSensorWithAPosition) {
  struct Case {
    const char* name;
    bool skeleton;
    unsigned sensor;  // 0: no SetLocator
  } cases[] = {
      {"no locator", true, 0},
      {"unattached sensor", true, 51},
      {"sensor without position", true, 8},
      {"no skeleton", false, 18},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MocapInstance fresh;
    iQuvoManager& f = *fresh;
    HumanoidJoints h;
    if (c.skeleton) h = BuildStandardHumanoid(f, HumanoidBase::kReferenceJoint);
    if (c.sensor != 0) f.SetLocator(c.sensor, 0.5f);
    EXPECT_EQ(f.PerformLocator(nullptr), 0);
    if (c.skeleton) ExpectVec3(f.boneJoints[h.hips].localMotion + 9, 0.0f, 0.0f, 1.0f);
  }
}

// With a reported position of zero the locator point must land on the hips' bind position. The
// point starts at 0.3 and the target is 1.0, so the root rises by 0.7, from 1.0 to 1.7.
TEST_F(Locator, LocatorInTheBindPoseMovesTheRootByJointBindMinusHeight) {
  const HumanoidJoints h = Build();
  m.SetLocator(18, 0.3f);
  float* p = m.controllers[kSensor18].position;
  ASSERT_NE(p, nullptr);
  p[0] = p[1] = p[2] = 0.0f;
  EXPECT_EQ(m.PerformLocator(m.baseJoint), 1);
  // Hips bind position (0, 0, 1) minus (0, 0, 0.3), on top of the bind offset (0, 0, 1).
  ExpectVec3(J(h.hips).localMotion + 9, 0.0f, 0.0f, 1.7f);
  // Global equals local here because the base is at the origin with a unit rotation. No recompute
  // is called first, so PerformLocator itself must leave the globals up to date.
  ExpectVec3(J(h.hips).globalMotion + 9, 0.0f, 0.0f, 1.7f);
}

// After PerformLocator the locator point stands at base offset + joint bind position +
// fileScale * reported position, whatever the joint's rotation.
TEST_F(Locator, LocatorPointFollowsTheReportedPosition) {
  const float kZ[3] = {0.0f, 0.0f, 1.0f};
  struct Case {
    const char* name;
    HumanoidBase base;
    float baseOffset[3];
    float reported[3];
    float fileScale;
    float hipsTurn;  // radians about z
    float height;
  } cases[] = {
      {"reference base", HumanoidBase::kReferenceJoint, {0, 0, 0}, {0.4f, -0.2f, 0.1f}, 1.0f, 0.0f, 0.9f},
      {"file scale", HumanoidBase::kReferenceJoint, {0, 0, 0}, {0.4f, -0.2f, 0.1f}, 2.5f, 0.0f, 0.9f},
      {"turned hips", HumanoidBase::kReferenceJoint, {0, 0, 0}, {-0.3f, 0.6f, 0.0f}, 1.0f, 0.7f, 0.2f},
      {"shifted base", HumanoidBase::kReferenceJoint, {0.5f, -0.25f, 0}, {0.1f, 0.1f, 0}, 1.0f, 0.7f, 0.0f},
      {"created base", HumanoidBase::kCreatedBase, {0, 0, 0}, {1.0f, 2.0f, 0.0f}, 1.0f, -1.2f, 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MocapInstance fresh;
    iQuvoManager& f = *fresh;
    const HumanoidJoints h = BuildStandardHumanoid(f, c.base);
    float base[12];
    memcpy(base, f.baseJoint->initialLocal, sizeof(base));
    for (int k = 0; k < 3; ++k) base[9 + k] += c.baseOffset[k];
    // The shifted base is installed before SetLocator and before the pose is computed, so both
    // work with the new base matrices.
    ASSERT_EQ(f.SetBaseInitialMotionDataInMatrix(base), 1);
    f.SetLocator(18, c.height);
    f.fileScale = c.fileScale;
    memcpy(f.controllers[kSensor18].position, c.reported, sizeof(c.reported));
    iQQuaternionData q;
    QVAngleAxisToQuaternion(c.hipsTurn, kZ, &q);
    float turn[9];
    QVQuaternionToM9(&q, turn);
    iQBoneJoint& hips = f.boneJoints[h.hips];
    // Nine floats are copied, which keeps the hips' offset. The recompute that follows gives the
    // turned pose from which PerformLocator starts.
    memcpy(hips.localMotion, turn, sizeof(turn));
    QVMakeBoneJointDirty(f.baseJoint);
    f.CalculateAllGlobalMatrix();

    EXPECT_EQ(f.PerformLocator(nullptr), 1);

    float expected[3];
    for (int k = 0; k < 3; ++k) {
      // In the file scale case this gives (0 + 2.5 * 0.4, 0 - 2.5 * 0.2, 1 + 2.5 * 0.1), that is
      // (1.0, -0.5, 1.25). The scale applies to the reported part only, not to the bind position.
      expected[k] = base[9 + k] + hips.initialGlobal[9 + k] + c.fileScale * c.reported[k];
    }
    float position[3], rotation[4];
    ASSERT_EQ(f.GetLocatorMotionData(rotation, position, 1), 1);
    ExpectVec3(position, expected[0], expected[1], expected[2], 1e-4f);
    for (int e = 0; e < 9; ++e) EXPECT_NEAR(hips.globalMotion[e], turn[e], kTol) << e;  // only moved
    // The returned rotation has w first. A quaternion and its negative describe the same rotation,
    // so the absolute dot product is compared with 1 and not the single components.
    const float dot = rotation[0] * q.w + rotation[1] * q.x + rotation[2] * q.y + rotation[3] * q.z;
    EXPECT_NEAR(fabsf(dot), 1.0f, kTol);  // the hips' rotation, up to the sign
  }
}

// The same point is read in both terms. From the thigh the bind point lies at (-0.1, 0, -0.95);
// turning that by 0.4 about x gives a world position of roughly (0, 0.370, 0.075).
TEST_F(Locator, ReadOutInLocalAndWorldTerms) {
  const HumanoidJoints h = Build();
  m.SetLocator(8, 0.0f);  // the left thigh: (0.1, 0, 0.95) in the bind pose
  const float kX[3] = {1.0f, 0.0f, 0.0f};
  SetRotation(h.leftUpLeg, 0.4f, kX);
  float world[3], local[3], rotation[4];
  ASSERT_EQ(m.GetLocatorMotionData(rotation, world, 1), 1);
  // Either output may be null. The rotation is skipped here, and the last check passes null for
  // both and still gets 1.
  ASSERT_EQ(m.GetLocatorMotionData(nullptr, local, 0), 1);
  // The bind-pose point (0, 0, 0), carried by the thigh's turn about itself.
  ExpectVec3(world, 0.0f, 0.95f * sinf(0.4f), 0.95f - 0.95f * cosf(0.4f));
  // Relative to the hips: the thigh's offset (0.1, 0, -0.05) plus the turned point.
  ExpectVec3(local, 0.0f, 0.95f * sinf(0.4f), -0.05f - 0.95f * cosf(0.4f));
  // A quaternion holds half the angle, so the turn of 0.4 about x reads as cos(0.2) and sin(0.2).
  EXPECT_NEAR(rotation[0], cosf(0.2f), kTol);
  EXPECT_NEAR(rotation[1], sinf(0.2f), kTol);
  EXPECT_NEAR(rotation[2], 0.0f, kTol);
  EXPECT_NEAR(rotation[3], 0.0f, kTol);
  EXPECT_EQ(m.GetLocatorMotionData(nullptr, nullptr, 1), 1);
}

// No base joint exists before EndSkeleton; the record is made without it.
TEST_F(Locator, SetLocatorBeforeTheSkeletonIsCompleted) {
  // The locator is chosen three times, once per stage: with no joints, with joints and sensors but
  // no base, and with the finished skeleton. The result grows from a unit record to the full
  // locator point.
  m.SetLocator(18, 0.5f);  // no controllers yet
  ASSERT_NE(m.locatorJoint, nullptr);
  float position[3];
  EXPECT_EQ(m.GetLocatorMotionData(nullptr, position, 1), 1);
  ExpectVec3(position, 0.0f, 0.0f, 0.0f);

  const HumanoidJoints h = quvo::test::AddStandardHumanoidJoints(m, HumanoidBase::kReferenceJoint);
  quvo::test::AttachStandardSensors(m, h);
  ASSERT_EQ(m.baseJoint, nullptr);
  m.SetLocator(18, 0.5f);
  ASSERT_NE(m.locatorJoint, nullptr);
  EXPECT_EQ(m.GetLocatorMotionData(nullptr, position, 1), 1);
  // Without a base joint the record still takes over the hips' bind global.
  for (int e = 0; e < 12; ++e) EXPECT_FLOAT_EQ(m.locatorJoint->globalMotion[e], J(h.hips).initialGlobal[e]);

  m.EndSkeleton();
  m.SetLocator(18, 0.5f);
  EXPECT_EQ(m.GetLocatorMotionData(nullptr, position, 1), 1);
  ExpectVec3(position, 0.0f, 0.0f, 0.5f);
}

// Both flags are tried in all four combinations. Whatever they are, the call must leave globals,
// the two motion matrices, positions and velocities consistent with the resulting locals.
TEST_F(Locator, ResetCharacterPositionPutsBaseAndRootBack) {
  struct Case {
    unsigned resetBase, resetRoot;
  } cases[] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  const float kBaseShift[3] = {0.3f, -0.1f, 0.05f};
  const float kRootShift[3] = {0.2f, -0.4f, 0.1f};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "base " << c.resetBase << " root " << c.resetRoot);
    MocapInstance fresh;
    iQuvoManager& f = *fresh;
    const HumanoidJoints h = BuildStandardHumanoid(f, HumanoidBase::kReferenceJoint);
    iQBoneJoint& base = *f.baseJoint;
    iQBoneJoint& root = f.boneJoints[h.hips];
    for (int k = 0; k < 3; ++k) {
      base.localMotion[9 + k] += kBaseShift[k];
      root.localMotion[9 + k] += kRootShift[k];
    }
    QVMakeBoneJointDirty(f.baseJoint);
    f.CalculateAllGlobalMatrix();
    f.CalculateJointGlobalPosition();
    // Each call moves position into previousPosition first. After the second one both hold the
    // shifted place, so a reset that refreshed only position would leave a stale previous value
    // and fail below.
    f.CalculateJointGlobalPosition();
    f.boneJoints[h.leftFoot].velocity[0] = 0.5f;

    f.ResetCharacterPosition(c.resetBase, c.resetRoot);

    // A factor of 0 removes the shift where that part is reset, and 1 keeps it.
    const float b = c.resetBase != 0 ? 0.0f : 1.0f, r = c.resetRoot != 0 ? 0.0f : 1.0f;
    ExpectVec3(base.localMotion + 9, b * kBaseShift[0], b * kBaseShift[1], b * kBaseShift[2]);
    // The root's height is kept in every case: only x and y return to the bind offset, so z stays
    // at 1.0 + 0.1 = 1.1 even when the root is reset.
    ExpectVec3(root.localMotion + 9, r * kRootShift[0], r * kRootShift[1], 1.0f + kRootShift[2]);
    for (int k = 0; k < 3; ++k) {
      // A plain sum is enough because the base has a unit rotation in this test.
      EXPECT_NEAR(root.globalMotion[9 + k], base.localMotion[9 + k] + root.localMotion[9 + k], kTol);
    }
    for (int e = 0; e < 12; ++e) {
      EXPECT_FLOAT_EQ(f.rootMotionMatrix[e], root.localMotion[e]) << e;
      EXPECT_FLOAT_EQ(f.baseMotionMatrix[e], base.localMotion[e]) << e;
    }
    for (int j = 0; j < f.numBoneJoints; ++j) {
      const iQBoneJoint& joint = f.boneJoints[j];
      for (int k = 0; k < 3; ++k) {
        EXPECT_FLOAT_EQ(joint.position[k], joint.globalMotion[9 + k]) << j;
        EXPECT_FLOAT_EQ(joint.previousPosition[k], joint.position[k]) << j;
        EXPECT_FLOAT_EQ(joint.velocity[k], 0.0f) << j;
      }
    }
  }
}

// With no joints the call must leave the root motion matrix at unit, checked through one diagonal
// and one translation element.
TEST_F(Locator, ResetCharacterPositionWithoutSkeletonDoesNothing) {
  m.ResetCharacterPosition(1, 1);
  EXPECT_FLOAT_EQ(m.rootMotionMatrix[0], 1.0f);
  EXPECT_FLOAT_EQ(m.rootMotionMatrix[9], 0.0f);
}

}  // namespace
