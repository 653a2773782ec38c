// The per-frame transform update (dirty chains, the driven-joint rule, the locator copy),
// joint states and the matrix accessors behind the motion getters.
#include <gtest/gtest.h>
#include <string.h>

#include "math/QvMatrix.h"
#include "runtime/QvMemory.h"
#include "support/StandardHumanoid.h"

namespace {

using quvo::test::BuildStandardHumanoid;
using quvo::test::HumanoidBase;
using quvo::test::HumanoidJoints;
using quvo::test::kUnitM9;
using quvo::test::MocapInstance;

void ExpectM12Near(const float* actual, const float* expected, const char* what) {
  for (int k = 0; k < 12; ++k) EXPECT_NEAR(actual[k], expected[k], 1e-5f) << what << " element " << k;
}

class HumanoidTransforms : public ::testing::TestWithParam<HumanoidBase> {
 protected:
  void SetUp() override { j = BuildStandardHumanoid(*m, GetParam()); }
  iQBoneJoint& J(int index) { return m->boneJoints[index]; }

  MocapInstance m;
  HumanoidJoints j;
};

TEST_P(HumanoidTransforms, MakeDirtyMarksTheSubtreeAndLaterSiblings) {
  m->MakeTransformDirty(&J(j.leftShoulder));
  for (int i = 0; i < m->numBoneJoints; ++i) {
    const bool expected = m->CheckParent(i, j.leftShoulder) || i == j.leftShoulder ||
                          m->CheckParent(i, j.rightShoulder) || i == j.rightShoulder;
    EXPECT_EQ(J(i).dirty, expected ? 1 : 0) << J(i).name;  // Neck, an earlier sibling, stays clean
  }
  m->MakeTransformDirty(nullptr);
}

TEST_P(HumanoidTransforms, AllGlobalsFollowAChangedLocalDownTheTree) {
  // Turn the chest 90 degrees about z: the left arm then points along +y.
  float* local = J(j.chest).localMotion;
  const float yaw90[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
  memcpy(local, yaw90, sizeof(yaw90));
  m->MakeTransformDirty(&J(j.chest));
  m->CalculateAllGlobalMatrix();
  for (int i = 0; i < m->numBoneJoints; ++i) EXPECT_EQ(J(i).dirty, 0) << J(i).name;
  const float* hand = J(j.leftHand).globalMotion;
  EXPECT_NEAR(hand[9], 0.0f, 1e-5f);
  EXPECT_NEAR(hand[10], 0.73f, 1e-5f);
  EXPECT_NEAR(hand[11], 1.45f, 1e-5f);
  // Every global equals local * parent global.
  for (int i = 0; i < m->numBoneJoints; ++i) {
    const iQBoneJoint& joint = J(i);
    float expected[12];
    if (joint.parent != nullptr) {
      QVMultiplyM12M12(expected, joint.localMotion, joint.parent->globalMotion);
    } else {
      memcpy(expected, joint.localMotion, sizeof(expected));
    }
    ExpectM12Near(joint.globalMotion, expected, joint.name);
  }
  // The legs were not dirty and kept their bind globals.
  ExpectM12Near(J(j.leftFoot).globalMotion, J(j.leftFoot).initialGlobal, "LeftFoot");
}

TEST_P(HumanoidTransforms, ADirtyBaseMovesTheWholeCharacter) {
  const float moved[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 2, 3, 0};
  memcpy(m->baseJoint->localMotion, moved, sizeof(moved));
  m->MakeTransformDirty(m->baseJoint);
  m->CalculateAllGlobalMatrix();
  const float* toe = J(j.rightToeEnd).globalMotion;
  EXPECT_NEAR(toe[9], -0.1f + 2, 1e-5f);
  EXPECT_NEAR(toe[10], -0.18f + 3, 1e-5f);
  EXPECT_NEAR(toe[11], 0.04f, 1e-5f);
}

// Moving the root: with the tree up to date its subtree shifts by the offset carried through
// the base's rotation; with a joint still dirty everything is brought up to date as well.
TEST_P(HumanoidTransforms, MovingTheRootKeepsEveryGlobalTheProductOfItsChain) {
  const float turned[12] = {0, 1, 0, -1, 0, 0, 0, 0, 1, 0.5f, -0.25f, 0};  // 90 degrees about z
  ASSERT_EQ(m->SetBaseInitialMotionDataInMatrix(turned), 1);
  m->MakeTransformDirty(m->baseJoint);
  m->CalculateAllGlobalMatrix();
  const float offset[3] = {0.1f, 0.2f, -0.05f};
  const struct {
    const char* what;
    int dirty;  // a joint left dirty before the move, -1 none
  } cases[] = {{"clean tree", -1}, {"a dirty hand", j.leftHand}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.dirty >= 0) {
      J(c.dirty).localMotion[9] += 0.3f;
      J(c.dirty).dirty = 1;
    }
    const float rootBefore[3] = {J(m->rootJointIndex).localMotion[9], J(m->rootJointIndex).localMotion[10],
                                 J(m->rootJointIndex).localMotion[11]};
    m->MoveRootJoint(offset);
    for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(J(m->rootJointIndex).localMotion[9 + k], rootBefore[k] + offset[k]);
    for (int i = 0; i < m->numBoneJoints; ++i) {
      const iQBoneJoint& joint = J(i);
      EXPECT_EQ(joint.dirty, 0) << joint.name;
      float expected[12];
      if (joint.parent != nullptr) {
        QVMultiplyM12M12(expected, joint.localMotion, joint.parent->globalMotion);
      } else {
        memcpy(expected, joint.localMotion, sizeof(expected));
      }
      ExpectM12Near(joint.globalMotion, expected, joint.name);
    }
  }
}

TEST_P(HumanoidTransforms, BoneGlobalStopsBelowStopAndKeepsDrivenRotations) {
  // Dirty chain Chest .. LeftHand. LeftArm, LeftForeArm and LeftHand carry sensors 3, 2 and
  // 12 (driveType 3); LeftShoulder carries none.
  const float turned[9] = {0, 0, -1, 0, 1, 0, 1, 0, 0};  // the solver's new global rotation of LeftArm
  memcpy(J(j.leftArm).globalMotion, turned, sizeof(turned));
  for (int i : {j.chest, j.leftShoulder, j.leftArm, j.leftForeArm, j.leftHand}) J(i).dirty = 1;
  J(j.leftShoulder).initialLocal[9] = 0.5f;  // only driven joints place themselves by the bind offset

  m->CalculateBoneGlobalMatrix(&J(j.leftHand), &J(j.chest));
  EXPECT_EQ(J(j.chest).dirty, 1);  // stop itself is not recomputed
  for (int i : {j.leftShoulder, j.leftArm, j.leftForeArm, j.leftHand}) EXPECT_EQ(J(i).dirty, 0);
  // Below stop the chain starts from a unit transform: LeftShoulder is its local motion.
  ExpectM12Near(J(j.leftShoulder).globalMotion, J(j.leftShoulder).localMotion, "LeftShoulder");
  // Driven joints keep their rotations; positions are bind offsets through the parent:
  // LeftArm (0.15, 0, 0) + (0.05, 0, 0.15); LeftForeArm (0.28, 0, 0) * turned + LeftArm;
  // LeftHand (0.25, 0, 0) + LeftForeArm.
  const float arm[12] = {0, 0, -1, 0, 1, 0, 1, 0, 0, 0.2f, 0, 0.15f};
  const float foreArm[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0.2f, 0, -0.13f};
  const float hand[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0.45f, 0, -0.13f};
  ExpectM12Near(J(j.leftArm).globalMotion, arm, "LeftArm");
  ExpectM12Near(J(j.leftForeArm).globalMotion, foreArm, "LeftForeArm");
  ExpectM12Near(J(j.leftHand).globalMotion, hand, "LeftHand");
}

TEST_P(HumanoidTransforms, BoneGlobalFromTheNearestCleanAncestor) {
  J(j.leftFoot).localMotion[11] = -0.5f;
  J(j.leftFoot).driveType = 0;
  J(j.leftFoot).dirty = 1;
  J(j.leftToe).dirty = 1;
  m->CalculateBoneGlobalMatrix(&J(j.leftToe), nullptr);
  float expectedFoot[12];
  QVMultiplyM12M12(expectedFoot, J(j.leftFoot).localMotion, J(j.leftLeg).globalMotion);
  ExpectM12Near(J(j.leftFoot).globalMotion, expectedFoot, "LeftFoot");
  EXPECT_NEAR(J(j.leftToe).globalMotion[11], 0.5f - 0.5f - 0.04f, 1e-5f);

  float before[12];
  memcpy(before, J(j.leftToe).globalMotion, sizeof(before));
  J(j.leftToe).localMotion[9] = 9.0f;
  m->CalculateBoneGlobalMatrix(&J(j.leftToe), nullptr);  // not dirty: nothing
  ExpectM12Near(J(j.leftToe).globalMotion, before, "LeftToe");
  m->CalculateBoneGlobalMatrix(nullptr, nullptr);
}

TEST_P(HumanoidTransforms, PositionsTrackGlobalsAndResetClearsVelocities) {
  iQBoneJoint& base = *m->baseJoint;
  const float basePosition[3] = {base.position[0], base.position[1], base.position[2]};
  base.localMotion[9] += 1.0f;
  m->MakeTransformDirty(&base);
  m->CalculateAllGlobalMatrix();
  J(j.head).velocity[0] = 3.0f;
  m->CalculateJointGlobalPosition();
  for (iQBoneJoint* joint : {&J(j.head), &base}) {
    EXPECT_FLOAT_EQ(joint->position[0], joint->previousPosition[0] + 1.0f) << joint->name;
    EXPECT_EQ(joint->position[2], joint->globalMotion[11]);
  }
  // The base is updated once even when it is a joint of the array.
  EXPECT_FLOAT_EQ(base.previousPosition[0], basePosition[0]);

  m->needsReset = 1;
  m->ResetJointStates();
  EXPECT_EQ(m->needsReset, 0);
  for (iQBoneJoint* joint : {&J(j.head), &base}) {
    EXPECT_EQ(joint->previousPosition[0], joint->position[0]);
    EXPECT_EQ(joint->position[0], joint->globalMotion[9]);
    EXPECT_EQ(joint->velocity[0], 0.0f);
  }
}

TEST_P(HumanoidTransforms, MotionAccessorsReportTheRootThroughRootMotion) {
  const int root = m->rootJointIndex;
  ASSERT_EQ(root, j.hips);
  EXPECT_EQ(m->GetJointMotionDataInMatrix(root, 0), m->rootMotionMatrix);
  EXPECT_EQ(m->GetJointMotionDataInMatrix(root, 1), J(root).globalMotion);
  EXPECT_EQ(m->GetJointMotionDataInMatrix(j.head, 0), J(j.head).localMotion);
  EXPECT_EQ(m->GetJointMotionDataInMatrix(j.head, 7), J(j.head).globalMotion);
  EXPECT_EQ(m->GetJointInitialDataInMatrix(root, 0), J(root).initialLocal);
  EXPECT_EQ(m->GetJointInitialDataInMatrix(root, 1), J(root).initialGlobal);
  EXPECT_EQ(m->GetBaseMotionDataInMatrix(), m->baseMotionMatrix);
  for (int bad : {-1, m->numBoneJoints}) {
    EXPECT_EQ(m->GetJointMotionDataInMatrix(bad, 0), nullptr);
    EXPECT_EQ(m->GetJointMotionDataInMatrix(bad, 1), nullptr);
    EXPECT_EQ(m->GetJointInitialDataInMatrix(bad, 1), nullptr);
  }
}

TEST_P(HumanoidTransforms, BaseInitialMotionIsCopiedIntoAllFourMatrices) {
  const float m12[12] = {0, 1, 0, -1, 0, 0, 0, 0, 1, 4, 5, 6};
  EXPECT_EQ(m->SetBaseInitialMotionDataInMatrix(m12), 1);
  const iQBoneJoint& base = *m->baseJoint;
  for (const float* matrix : {base.initialLocal, base.localMotion, base.initialGlobal, base.globalMotion}) {
    ExpectM12Near(matrix, m12, base.name);
  }
  EXPECT_EQ(m->SetBaseInitialMotionDataInMatrix(nullptr), 0);
}

INSTANTIATE_TEST_SUITE_P(BothBases, HumanoidTransforms,
                         ::testing::Values(HumanoidBase::kReferenceJoint, HumanoidBase::kCreatedBase));

TEST(JointTransforms, AccessorsWithoutASkeleton) {
  MocapInstance m;
  EXPECT_EQ(m->GetBaseMotionDataInMatrix(), nullptr);
  EXPECT_EQ(m->GetJointMotionDataInMatrix(0, 0), nullptr);
  EXPECT_EQ(m->GetJointInitialDataInMatrix(0, 0), nullptr);
  const float unit[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_EQ(m->SetBaseInitialMotionDataInMatrix(unit), 0);
  m->CalculateAllGlobalMatrix();
  m->CalculateJointGlobalPosition();
  m->CalculateFloorContactProbability();
  m->ResetJointStates();
}

TEST(JointTransforms, TheLocatorFollowsItsControllersJoint) {
  MocapInstance m;
  const HumanoidJoints j = BuildStandardHumanoid(*m, HumanoidBase::kCreatedBase);
  m->locatorJoint = static_cast<iQBoneJoint*>(QvMalloc(sizeof(iQBoneJoint)));  // the instance frees it
  memset(m->locatorJoint, 0, sizeof(iQBoneJoint));
  m->locatorController = 17;  // sensor 18, on the hips
  iQBoneJoint& hips = m->boneJoints[j.hips];
  hips.localMotion[10] = 0.75f;
  m->MakeTransformDirty(&hips);
  m->CalculateAllGlobalMatrix();
  ExpectM12Near(m->locatorJoint->localMotion, hips.localMotion, "locator local");
  ExpectM12Near(m->locatorJoint->globalMotion, hips.globalMotion, "locator global");
  EXPECT_FLOAT_EQ(m->locatorJoint->globalMotion[10], 0.75f);
}

}  // namespace
