// Skeleton definition: joint slots, parent linking, the base and root, the depth-first list,
// bind-pose globals, child distances, the base axis, and the defined outcome of broken
// definitions (loops, unfilled slots, no joint under the base).
#include <gtest/gtest.h>
#include <math.h>

#include <string>
#include <vector>

#include "engine/QvSkeletonTuning.h"
#include "math/QvInverseKinematics.h"
#include "support/StandardHumanoid.h"

namespace {

using quvo::test::AddStandardHumanoidJoints;
using quvo::test::BuildStandardHumanoid;
using quvo::test::HumanoidBase;
using quvo::test::HumanoidJoints;
using quvo::test::kHumanoidJointCount;
using quvo::test::kUnitM9;
using quvo::test::MocapInstance;

// Fills a row-major 3x3 rotation about z for row vectors: row 0 is where x goes. For 90 degrees
// the rows are (0, 1, 0), (-1, 0, 0), (0, 0, 1). Cosine of a float 90 degrees is not exactly 0, so
// results built on it are compared with a tolerance.
void YawM9(float degrees, float* m9) {
  const float a = degrees * 3.14159265358979f / 180.0f;
  const float c = cosf(a), s = sinf(a);
  const float m[9] = {c, s, 0.0f, -s, c, 0.0f, 0.0f, 0.0f, 1.0f};
  for (int i = 0; i < 9; ++i) m9[i] = m[i];
}

// Returns what AddBoneJoint returns: the slot index, or -1 when the joint is refused. A null
// parent asks for a parentless joint, and the rotation is the identity unless one is passed.
int Add(iQuvoManager& m, const char* name, const char* parent, float x, float y, float z,
        const float* m9 = kUnitM9) {
  const float offset[3] = {x, y, z};
  return m.AddBoneJoint(name, parent, m9, offset);
}

// Reads the list up to its first null entry or numBoneJoints, whichever comes first. The list
// pointer itself is not checked, so call this only after an EndSkeleton that found a root.
std::vector<std::string> DepthFirstNames(const iQuvoManager& m) {
  std::vector<std::string> names;
  for (int i = 0; i < m.numBoneJoints && m.depthFirstJoints[i] != nullptr; ++i) {
    names.push_back(m.depthFirstJoints[i]->name);
  }
  return names;
}

// Parents come before their children and siblings follow in array order. The base is not part of
// the list, so the same 24 names hold whether the base is a joint of the array or a created one.
const std::vector<std::string> kHumanoidPreOrder = {
    "Hips",     "Spine",       "Chest",      "Neck",       "Head",         "HeadEnd",   "LeftShoulder",
    "LeftArm",  "LeftForeArm", "LeftHand",   "RightShoulder", "RightArm",  "RightForeArm", "RightHand",
    "LeftUpLeg", "LeftLeg",    "LeftFoot",   "LeftToe",    "LeftToeEnd",   "RightUpLeg", "RightLeg",
    "RightFoot", "RightToe",   "RightToeEnd"};

TEST(SkeletonJoints, AddBoneJointFillsSlotsInOrderAndOnlyDuringADefinition) {
  MocapInstance m;
  EXPECT_EQ(Add(*m, "A", nullptr, 0, 0, 1), -1);  // no joint array yet
  EXPECT_EQ(m->BeginSkeleton(2), 1);
  EXPECT_EQ(qvBeCreatingSkeleton, 1);
  EXPECT_EQ(m->numControllers, 51);
  // A rotation that differs from its transpose, so a copy that swapped rows and columns would fail
  // the comparison below.
  const float m9[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
  EXPECT_EQ(Add(*m, "A", nullptr, 1, 2, 3, m9), 0);
  EXPECT_EQ(Add(*m, "B", "A", 4, 5, 6), 1);
  EXPECT_EQ(Add(*m, "C", "A", 0, 0, 0), -1);  // every slot used

  const iQBoneJoint& a = m->boneJoints[0];
  EXPECT_EQ(a.id, 0);
  EXPECT_STREQ(a.name, "A");
  // A null parent is stored as the text "NULL", not as an empty name.
  EXPECT_STREQ(a.parentName, "NULL");
  EXPECT_STREQ(m->boneJoints[1].parentName, "A");
  // A transform is twelve floats: nine of rotation by rows, then the translation in 9 to 11. The
  // animated local transform starts out equal to the bind one.
  const float expected[12] = {0, 1, 0, -1, 0, 0, 0, 0, 1, 1, 2, 3};
  for (int k = 0; k < 12; ++k) {
    EXPECT_EQ(a.initialLocal[k], expected[k]) << k;
    EXPECT_EQ(a.localMotion[k], expected[k]) << k;
  }
  EXPECT_EQ(a.dirty, 1);
  // -1 marks a radius that has not been set, as distinct from a radius of 0.
  EXPECT_EQ(a.sphereRadius, -1.0f);
  EXPECT_EQ(a.parent, nullptr);  // parents are resolved only when the skeleton is closed

  m->EndSkeleton();
  EXPECT_EQ(qvBeCreatingSkeleton, 0);
  // Three slots are free this time, so the refusal after EndSkeleton can only come from the closed
  // definition, not from a full array.
  EXPECT_EQ(m->BeginSkeleton(3), 1);
  m->EndSkeleton();
  EXPECT_EQ(Add(*m, "D", nullptr, 0, 0, 1), -1);  // closed
}

TEST(SkeletonJoints, NamesAreCutTo63CharactersAndLongParentNamesStillLink) {
  MocapInstance m;
  m->BeginSkeleton(2);
  // 75 characters, 12 more than a stored name holds. The joint's own name and the child's parent
  // name are cut at the same place, so they still compare equal when links are resolved.
  const std::string longName = "Joint" + std::string(70, 'x');
  ASSERT_EQ(Add(*m, longName.c_str(), nullptr, 0, 0, 1), 0);
  ASSERT_EQ(Add(*m, "Child", longName.c_str(), 0, 0, 1), 1);
  EXPECT_EQ(strlen(m->boneJoints[0].name), 63u);
  EXPECT_EQ(strlen(m->boneJoints[1].parentName), 63u);
  m->EndSkeleton();
  EXPECT_EQ(m->boneJoints[1].parent, &m->boneJoints[0]);
}

TEST(SkeletonBase, ParentlessJointAtTheOriginBecomesTheBase) {
  MocapInstance m;
  const HumanoidJoints j = BuildStandardHumanoid(*m, HumanoidBase::kReferenceJoint);
  // The reference joint takes a slot of its own, so the count is one above the humanoid's.
  EXPECT_EQ(j.count, kHumanoidJointCount + 1);
  EXPECT_EQ(m->baseJoint, &m->boneJoints[j.reference]);
  EXPECT_EQ(m->rootJointIndex, j.hips);  // the base's first child, not the base
  EXPECT_EQ(m->boneJoints[j.hips].parent, m->baseJoint);
  EXPECT_STREQ(m->boneJoints[j.hips].parentName, "Reference");
  EXPECT_EQ(DepthFirstNames(*m), kHumanoidPreOrder);
}

TEST(SkeletonBase, TopJointWithAnOffsetGetsACreatedQuvoBase) {
  MocapInstance m;
  const HumanoidJoints j = BuildStandardHumanoid(*m, HumanoidBase::kCreatedBase);
  EXPECT_EQ(j.count, kHumanoidJointCount);
  const iQBoneJoint* base = m->baseJoint;
  ASSERT_NE(base, nullptr);
  // The created base lives outside the joint array, so pointer arithmetic against boneJoints must
  // not be used to get its index; its id of -1 is no index either.
  EXPECT_TRUE(base < m->boneJoints || base >= m->boneJoints + m->numBoneJoints);
  EXPECT_STREQ(base->name, "QuvoBase");
  EXPECT_STREQ(base->parentName, "NULL");
  EXPECT_EQ(base->id, -1);
  EXPECT_EQ(base->driveType, 6);
  EXPECT_EQ(base->sphereRadius, 0.0f);
  EXPECT_EQ(base->contactProbability, 1.0f);
  EXPECT_EQ(base->parent, nullptr);
  EXPECT_EQ(base->nextSibling, nullptr);
  EXPECT_EQ(base->firstChild, &m->boneJoints[j.hips]);
  EXPECT_EQ(m->rootJointIndex, j.hips);
  // The joint was added with a null parent; hanging it from the created base also rewrites its
  // stored parent name.
  EXPECT_STREQ(m->boneJoints[j.hips].parentName, "QuvoBase");
  EXPECT_EQ(DepthFirstNames(*m), kHumanoidPreOrder);
}

// Shows which joints a created base adopts. Top is the first parentless joint in array order
// although it sits in slot 1. Stray, whose parent name matches nothing, and Loose stay outside the
// tree, so the depth-first list never reaches them.
TEST(SkeletonBase, OnlyTheFirstParentlessJointHangsFromACreatedBase) {
  MocapInstance m;
  m->BeginSkeleton(4);
  Add(*m, "Child", "Top", 0, 0, 1);
  Add(*m, "Top", nullptr, 0, 0, 1);
  Add(*m, "Stray", "Nowhere", 0, 0, 2);
  Add(*m, "Loose", nullptr, 1, 0, 0);
  m->EndSkeleton();
  EXPECT_EQ(m->rootJointIndex, 1);
  EXPECT_EQ(m->boneJoints[1].parent, m->baseJoint);
  EXPECT_EQ(m->boneJoints[0].parent, &m->boneJoints[1]);
  EXPECT_EQ(m->boneJoints[2].parent, nullptr);
  // An unresolved parent name is kept as given; only the pointer stays null.
  EXPECT_STREQ(m->boneJoints[2].parentName, "Nowhere");
  EXPECT_EQ(m->boneJoints[3].parent, nullptr);
  EXPECT_EQ(DepthFirstNames(*m), (std::vector<std::string>{"Top", "Child"}));
}

// The lookup picks a bucket from the characters before it compares names without regard to case.
// In ASCII 'h' + 'I' is 104 + 73 and 'H' + 'i' is 72 + 105, both 177, while "HIPS" sums to 96 less
// than "Hips".
TEST(SkeletonLinks, ParentNamesIgnoreCaseOnlyWithinTheirHashBucket) {
  MocapInstance m;
  m->BeginSkeleton(4);
  Add(*m, "Hips", nullptr, 0, 0, 1);
  Add(*m, "A", "HIPS", 0, 0, 1);  // another bucket: no link
  Add(*m, "B", "hIps", 0, 0, 1);  // 'h' + 'I' count as much as 'H' + 'i': same bucket, links
  Add(*m, "C", "Hips", 0, 0, 1);
  m->EndSkeleton();
  EXPECT_EQ(m->boneJoints[1].parent, nullptr);
  EXPECT_EQ(m->boneJoints[2].parent, &m->boneJoints[0]);
  EXPECT_EQ(m->boneJoints[3].parent, &m->boneJoints[0]);
  // Children in array order.
  EXPECT_EQ(m->boneJoints[0].firstChild, &m->boneJoints[2]);
  // Joint 1 did not link, so the child chain of joint 0 runs from slot 2 to slot 3 without it.
  EXPECT_EQ(m->boneJoints[2].nextSibling, &m->boneJoints[3]);
}

// Slot order here is Hand, Arm, Top, Finger, so neither linking nor the bind globals may rely on a
// parent having the lower index.
TEST(SkeletonLinks, JointsMayBeAddedBeforeTheirParents) {
  MocapInstance m;
  m->BeginSkeleton(4);
  Add(*m, "Hand", "Arm", 0.3f, 0, 0);
  Add(*m, "Arm", "Top", 0.2f, 0, 0);
  Add(*m, "Top", nullptr, 0, 0, 1);
  Add(*m, "Finger", "Hand", 0.1f, 0, 0);
  m->EndSkeleton();
  EXPECT_EQ(m->rootJointIndex, 2);
  EXPECT_EQ(DepthFirstNames(*m), (std::vector<std::string>{"Top", "Arm", "Hand", "Finger"}));
  // Offsets add up along the chain: 0.2 + 0.3 + 0.1 = 0.6 in x, with z coming from Top alone.
  EXPECT_FLOAT_EQ(m->boneJoints[3].initialGlobal[9], 0.6f);
  EXPECT_FLOAT_EQ(m->boneJoints[3].initialGlobal[11], 1.0f);
}

// A joint naming itself or one of its descendants as parent would make every upward walk
// endless; that link is refused and the joint stays parentless.
TEST(SkeletonLinks, LinksThatWouldCloseALoopAreRefused) {
  // Links are made in array order, so it is the last link of each loop that is refused: A goes
  // under B first, and B then finds that A already descends from it.
  MocapInstance m;
  m->BeginSkeleton(9);
  Add(*m, "Top", nullptr, 0, 0, 1);       // 0
  Add(*m, "Self", "Self", 0, 0, 1);       // 1: names itself
  Add(*m, "A", "B", 0, 0, 1);             // 2: A under B
  Add(*m, "B", "A", 0, 0, 1);             // 3: would close A-B
  Add(*m, "X", "Y", 0, 0, 1);             // 4
  Add(*m, "Y", "Z", 0, 0, 1);             // 5
  Add(*m, "Z", "X", 0, 0, 1);             // 6: would close X-Y-Z
  Add(*m, "Spine", "Top", 0, 0, 1);       // 7
  Add(*m, "Chest", "Spine", 0, 0, 1);     // 8
  m->EndSkeleton();
  iQBoneJoint* j = m->boneJoints;
  EXPECT_EQ(j[1].parent, nullptr);
  EXPECT_EQ(j[1].firstChild, nullptr);
  EXPECT_EQ(j[2].parent, &j[3]);
  EXPECT_EQ(j[3].parent, nullptr);
  EXPECT_EQ(j[4].parent, &j[5]);
  EXPECT_EQ(j[5].parent, &j[6]);
  EXPECT_EQ(j[6].parent, nullptr);
  // The arguments are joint, then ancestor. B is above A but not the reverse, and X reaches Z
  // through two links.
  EXPECT_TRUE(m->CheckParent(2, 3));
  EXPECT_FALSE(m->CheckParent(3, 2));
  EXPECT_TRUE(m->CheckParent(4, 6));
  EXPECT_EQ(m->rootJointIndex, 0);
  EXPECT_EQ(DepthFirstNames(*m), (std::vector<std::string>{"Top", "Spine", "Chest"}));

  // The walks over the refused joints end.
  m->MakeTransformDirty(&j[3]);
  m->MakeTransformDirty(&j[6]);
  m->CalculateAllGlobalMatrix();
  // The update clears the flag on every joint, including those that do not hang from the base and
  // are missing from the depth-first list.
  for (int i = 0; i < m->numBoneJoints; ++i) EXPECT_EQ(j[i].dirty, 0) << i;
  // Each of the three offsets adds 1 in z: Z at 1, Y at 2, X at 3.
  EXPECT_FLOAT_EQ(j[4].globalMotion[11], 3.0f);  // X under Y under Z
}

// Refusing the last link decides the root. Top and Mid are linked by the time Leaf asks for Mid,
// so Leaf stays parentless, and as its offset is not zero it is hung from a created base and
// becomes the root in slot 2.
TEST(SkeletonLinks, ALoopThroughTheTopJointLeavesTheLastLinkOpen) {
  MocapInstance m;
  m->BeginSkeleton(3);
  Add(*m, "Top", "Leaf", 0, 0, 1);
  Add(*m, "Mid", "Top", 0, 0, 1);
  Add(*m, "Leaf", "Mid", 0, 0, 1);  // closes Top-Mid-Leaf: refused
  m->EndSkeleton();
  EXPECT_EQ(m->boneJoints[0].parent, &m->boneJoints[2]);
  EXPECT_EQ(m->boneJoints[1].parent, &m->boneJoints[0]);
  EXPECT_EQ(m->boneJoints[2].parent, m->baseJoint);  // the only parentless joint
  EXPECT_EQ(m->rootJointIndex, 2);
  EXPECT_EQ(DepthFirstNames(*m), (std::vector<std::string>{"Leaf", "Top", "Mid"}));
}

TEST(SkeletonGlobals, BindGlobalsAreLocalTimesParentGlobal) {
  MocapInstance m;
  m->BeginSkeleton(3);
  float yaw90[9];
  YawM9(90.0f, yaw90);
  // Row-vector convention: row 0 of a rotation about x by 90 degrees is x, row 1 is z, row 2 is -y.
  const float roll90[9] = {1, 0, 0, 0, 0, 1, 0, -1, 0};
  // Two turns about different axes do not commute, which fixes the order of the product. Row 0 of
  // roll90 * yaw90 is (0, 1, 0); multiplied the other way round it would be (0, 0, 1).
  Add(*m, "Top", nullptr, 1, 2, 3, yaw90);
  Add(*m, "Mid", "Top", 1, 0, 0, roll90);
  Add(*m, "End", "Mid", 0, 1, 0);
  m->EndSkeleton();
  // Top: its own transform.
  const float top[12] = {0, 1, 0, -1, 0, 0, 0, 0, 1, 1, 2, 3};
  // Mid: rotation roll90 * yaw90, position (1, 0, 0) * yaw90 + (1, 2, 3) = (1, 3, 3).
  const float mid[12] = {0, 1, 0, 0, 0, 1, 1, 0, 0, 1, 3, 3};
  // End: rotation of Mid, position (0, 1, 0) * Mid + (1, 3, 3) = (1, 3, 4).
  const float end[12] = {0, 1, 0, 0, 0, 1, 1, 0, 0, 1, 3, 4};
  const float* expected[3] = {top, mid, end};
  for (int j = 0; j < 3; ++j) {
    for (int k = 0; k < 12; ++k) {
      EXPECT_NEAR(m->boneJoints[j].initialGlobal[k], expected[j][k], 1e-6f) << j << " " << k;
      EXPECT_NEAR(m->boneJoints[j].globalMotion[k], expected[j][k], 1e-6f) << j << " " << k;
    }
    EXPECT_EQ(m->boneJoints[j].dirty, 0);
    for (int k = 0; k < 3; ++k) {
      // Exact comparison: the position must be the very translation of the global matrix. The
      // previous position starts equal to it and the velocity at 0, so the bind pose carries no
      // motion.
      EXPECT_EQ(m->boneJoints[j].position[k], m->boneJoints[j].globalMotion[9 + k]);
      EXPECT_EQ(m->boneJoints[j].previousPosition[k], m->boneJoints[j].globalMotion[9 + k]);
      EXPECT_EQ(m->boneJoints[j].velocity[k], 0.0f);
    }
  }
  EXPECT_EQ(m->needsReset, 0);
}

// Left is +x and the toes point towards -y. The offsets are summed down each chain, so the heights
// are compared within 1e-5 rather than exactly.
TEST(SkeletonGlobals, HumanoidBindHeights) {
  MocapInstance m;
  const HumanoidJoints j = BuildStandardHumanoid(*m, HumanoidBase::kCreatedBase);
  struct Case {
    int joint;
    float x, y, z;
  } cases[] = {
      {j.hips, 0, 0, 1.0f},          {j.headEnd, 0, 0, 1.8f},          {j.leftHand, 0.73f, 0, 1.45f},
      {j.rightHand, -0.73f, 0, 1.45f}, {j.leftFoot, 0.1f, 0, 0.08f},    {j.rightToeEnd, -0.1f, -0.18f, 0.04f},
  };
  for (const Case& c : cases) {
    const float* g = m->boneJoints[c.joint].initialGlobal;
    EXPECT_NEAR(g[9], c.x, 1e-5f) << m->boneJoints[c.joint].name;
    EXPECT_NEAR(g[10], c.y, 1e-5f) << m->boneJoints[c.joint].name;
    EXPECT_NEAR(g[11], c.z, 1e-5f) << m->boneJoints[c.joint].name;
  }
}

// A joint's distance comes from one child, the last in array order. Top has children at 5 and 1
// and keeps 1; taking the largest would give 5.
TEST(SkeletonGlobals, ChildDistanceIsHorizontalAndTheLastChildWins) {
  MocapInstance m;
  m->BeginSkeleton(5);
  Add(*m, "Top", nullptr, 0, 0, 1);
  Add(*m, "Far", "Top", 3, 4, 7);     // 5 horizontally; z does not count
  Add(*m, "Near", "Top", 0.6f, 0.8f, 0);  // 1: the last child in array order
  Add(*m, "Leaf", "Far", 0, 0, -2);
  Add(*m, "Side", "Leaf", 0, 2, 0);
  m->EndSkeleton();
  EXPECT_FLOAT_EQ(m->boneJoints[0].childDistance, 1.0f);
  // Far does have a child, but it lies straight below, so its horizontal distance is 0, the same
  // value a joint without children has.
  EXPECT_FLOAT_EQ(m->boneJoints[1].childDistance, 0.0f);
  EXPECT_FLOAT_EQ(m->boneJoints[3].childDistance, 2.0f);
  EXPECT_FLOAT_EQ(m->boneJoints[2].childDistance, 0.0f);  // a leaf
}

TEST(SkeletonBaseAxis, IsTheBasesBackwardAxisInTheRootFrame) {
  // Yaw of the base and of the root's bind rotation, degrees; the result depends only on
  // the root's own turn b: (0, -1, 0) turned back by b = (-sin b, -cos b, 0).
  struct Case {
    bool createdBase;
    float baseYaw, rootYaw;
  } cases[] = {{false, 0, 0}, {false, 90, 0}, {false, 0, 90}, {false, 30, 45}, {true, 0, 0}, {true, 0, -60}};
  // The base's yaw drops out because the root inherits it too: 90 on the base alone still gives
  // (0, -1, 0). A root turned by -60 gives (0.866, -0.5, 0).
  for (const Case& c : cases) {
    MocapInstance m;
    float baseM9[9], rootM9[9];
    YawM9(c.baseYaw, baseM9);
    YawM9(c.rootYaw, rootM9);
    m->BeginSkeleton(3);
    // Without the reference joint, Hips is parentless with an offset of 1 in z and gets a created
    // base. The base yaw of the case is then not used.
    if (!c.createdBase) Add(*m, "Reference", nullptr, 0, 0, 0, baseM9);
    Add(*m, "Hips", c.createdBase ? nullptr : "Reference", 0, 0, 1, rootM9);
    Add(*m, "Spine", "Hips", 0, 0, 0.2f);
    m->EndSkeleton();
    ASSERT_GE(m->rootJointIndex, 0);
    const float b = c.rootYaw * 3.14159265358979f / 180.0f;
    EXPECT_NEAR(m->baseAxis[0], -sinf(b), 1e-5f) << c.baseYaw << " " << c.rootYaw;
    EXPECT_NEAR(m->baseAxis[1], -cosf(b), 1e-5f) << c.baseYaw << " " << c.rootYaw;
    EXPECT_NEAR(m->baseAxis[2], 0.0f, 1e-6f);
  }
}

TEST(SkeletonBaseAxis, HumanoidWithARotatedHips) {
  MocapInstance m;
  float yaw[9];
  YawM9(90.0f, yaw);
  // Empty braces leave out no sensor, and the last argument is the bind rotation of the hips. With
  // b = 90 the axis (-sin b, -cos b, 0) is (-1, 0, 0).
  BuildStandardHumanoid(*m, HumanoidBase::kReferenceJoint, {}, yaw);
  EXPECT_NEAR(m->baseAxis[0], -1.0f, 1e-6f);
  EXPECT_NEAR(m->baseAxis[1], 0.0f, 1e-6f);
}

// A base with no joint under it leaves no root: the definition closes, nothing derived
// from a root is built, and every later call stays safe.
TEST(SkeletonBroken, NoJointUnderTheBaseLeavesAnUnusableSkeleton) {
  struct Case {
    const char* what;
    int capacity;
    bool addLoneBase;
  } cases[] = {{"lone joint at the origin", 2, true}, {"no joints at all", 0, false}, {"only free slots", 3, false}};
  // Three ways to end up without a root: a base whose only companion names an absent parent, an
  // array of no slots, and slots that were never filled.
  for (const Case& c : cases) {
    MocapInstance m;
    m->BeginSkeleton(c.capacity);
    if (c.addLoneBase) {
      Add(*m, "Reference", nullptr, 0, 0, 0);
      Add(*m, "Stray", "Missing", 0, 0, 1);
    }
    m->AttachControllerToJoint(7, 0);
    // These are process-wide and may hold values left by earlier tests, so they are compared with
    // a snapshot taken just before EndSkeleton, not with constants.
    const float zOffset = qvZOffset, zScale = qvZScale, ikError = qvIKError;
    m->EndSkeleton();
    EXPECT_EQ(m->rootJointIndex, -1) << c.what;
    EXPECT_EQ(qvBeCreatingSkeleton, 0) << c.what;
    EXPECT_EQ(m->depthFirstJoints, nullptr) << c.what;
    EXPECT_EQ(m->flyCheckJoints, nullptr) << c.what;
    EXPECT_EQ(m->numContactJoints, 0) << c.what;
    EXPECT_EQ(qvZOffset, zOffset);
    EXPECT_EQ(qvZScale, zScale);
    EXPECT_EQ(qvIKError, ikError);
    EXPECT_EQ(Add(*m, "Late", nullptr, 0, 0, 1), -1) << c.what;

    // These calls must cope with a null depth-first list and, in the case of capacity 0, with no
    // joints at all.
    m->CalculateAllGlobalMatrix();
    m->CalculateJointGlobalPosition();
    m->CalculateFloorContactProbability();
    m->ResetJointStates();
    EXPECT_EQ(m->GetJointMotionDataInMatrix(-1, 0), nullptr);
    // A free slot still has a local matrix to hand out; with capacity 0 there is no slot 0 to ask
    // for.
    if (c.capacity > 0) {
      EXPECT_EQ(m->GetJointMotionDataInMatrix(0, 0), m->boneJoints[0].localMotion);
    }
    m->EndSkeleton();  // already closed: nothing
  }
}

TEST(SkeletonBroken, UnfilledSlotsAreNeverTakenAsBaseOrRoot) {
  MocapInstance m;
  // A larger capacity than the humanoid needs: the free slots sit after it.
  const HumanoidJoints j = AddStandardHumanoidJoints(*m, HumanoidBase::kCreatedBase, kHumanoidJointCount + 3);
  quvo::test::AttachStandardSensors(*m, j);
  m->EndSkeleton();
  EXPECT_EQ(m->rootJointIndex, j.hips);
  EXPECT_STREQ(m->baseJoint->name, "QuvoBase");
  EXPECT_EQ(DepthFirstNames(*m), kHumanoidPreOrder);
  // numBoneJoints is the capacity given to BeginSkeleton, not the number of joints added. Code
  // that loops over it meets free slots, recognisable by an id of -1, and null entries at the end
  // of the depth-first list.
  for (int i = kHumanoidJointCount; i < m->numBoneJoints; ++i) {
    EXPECT_EQ(m->boneJoints[i].id, -1);
    EXPECT_EQ(m->boneJoints[i].parent, nullptr);
    EXPECT_EQ(m->depthFirstJoints[i], nullptr);
    EXPECT_EQ(m->boneJoints[i].controllerAffected, 0);
  }
  // 1.5 * 1.8 / 40 = 0.0675, the offset of the humanoid alone: the free slots do not change the
  // measured height.
  EXPECT_NEAR(m->zOffset, 0.0675f, 1e-6f);
}

// The depth-first list is made anew for every skeleton, sized to its joint count.
TEST(SkeletonBroken, RedefiningWithMoreJointsGetsAFreshDepthFirstList) {
  MocapInstance m;
  m->BeginSkeleton(2);
  Add(*m, "Top", nullptr, 0, 0, 1);
  Add(*m, "Child", "Top", 0, 0, 1);
  m->EndSkeleton();
  ASSERT_NE(m->depthFirstJoints, nullptr);
  // Goes from a list of 2 entries to one of 25; a list kept from the first skeleton would be
  // overrun.
  BuildStandardHumanoid(*m, HumanoidBase::kReferenceJoint);
  EXPECT_EQ(DepthFirstNames(*m), kHumanoidPreOrder);
  EXPECT_EQ(m->depthFirstJoints[kHumanoidJointCount], nullptr);  // the last entry: the base is not listed
  // Now every slot holds a listed joint, so there is no closing null and a reader must stop at
  // numBoneJoints.
  BuildStandardHumanoid(*m, HumanoidBase::kCreatedBase);
  EXPECT_EQ(DepthFirstNames(*m), kHumanoidPreOrder);
}

TEST(SkeletonBroken, BeginSkeletonForgetsTheTablesOfThePreviousSkeleton) {
  MocapInstance m;
  BuildStandardHumanoid(*m, HumanoidBase::kCreatedBase);
  ASSERT_GT(m->numContactJoints, 0);
  // Set by hand so that the reset can be seen; 20 would also lie outside the two joints of the
  // next skeleton.
  m->lastContactJoint = 20;
  m->BeginSkeleton(2);
  // The old tables are dropped when the new definition begins, not when it ends, so nothing refers
  // to the previous joints while new ones are added.
  EXPECT_EQ(m->baseJoint, nullptr);
  EXPECT_EQ(m->depthFirstJoints, nullptr);
  EXPECT_EQ(m->flyCheckJoints, nullptr);
  EXPECT_EQ(m->numContactJoints, 0);
  EXPECT_EQ(m->footJoints[0], -1);
  EXPECT_EQ(m->toeJoints[1], -1);
  EXPECT_EQ(m->lastContactJoint, -1);
  EXPECT_EQ(m->rootJointIndex, -1);
  for (int i = 0; i < 51; ++i) EXPECT_EQ(m->controllers[i].jointIndex, -1);
  EXPECT_EQ(Add(*m, "Hips", nullptr, 0, 0, 1), 0);  // the old names are forgotten
  EXPECT_EQ(Add(*m, "Spine", "Hips", 0, 0, 1), 1);
  m->EndSkeleton();
  // The previous skeleton had a "Hips" as well; the link must go to the new joint of that name.
  EXPECT_EQ(m->boneJoints[1].parent, &m->boneJoints[0]);
}

// The definition window is process-wide; an instance that never began a skeleton cannot
// close another instance's.
TEST(SkeletonBroken, EndSkeletonOfAnInstanceWithoutASkeletonDoesNothing) {
  MocapInstance a;
  MocapInstance b;
  a->BeginSkeleton(2);
  b->EndSkeleton();
  // The flag is still up after b's call, so a can go on adding joints and close its own
  // definition.
  EXPECT_EQ(qvBeCreatingSkeleton, 1);
  EXPECT_EQ(b->baseJoint, nullptr);
  Add(*a, "Top", nullptr, 0, 0, 1);
  Add(*a, "Child", "Top", 0, 0, 1);
  a->EndSkeleton();
  EXPECT_EQ(a->rootJointIndex, 0);
}

TEST(SkeletonQueries, RadiusAndAncestorAccessorsIgnoreInvalidIndices) {
  MocapInstance m;
  // With no skeleton yet, every index is invalid: the radius reads as 0 and the ancestor test is
  // false.
  EXPECT_EQ(m->GetJointSphereRadius(0), 0.0f);
  EXPECT_FALSE(m->CheckParent(0, 0));
  const HumanoidJoints j = BuildStandardHumanoid(*m, HumanoidBase::kReferenceJoint);
  // A radius can still be set once the skeleton is closed, and it replaces the one EndSkeleton
  // left there.
  m->AddJointRadius(j.head, 0.12f);
  EXPECT_EQ(m->GetJointSphereRadius(j.head), 0.12f);
  m->AddJointRadius(-1, 5.0f);
  // numBoneJoints is the first index past the end. Both writes are dropped, and reading such an
  // index gives 0, whereas a valid joint with no radius set gives -1.
  m->AddJointRadius(m->numBoneJoints, 5.0f);
  EXPECT_EQ(m->GetJointSphereRadius(-1), 0.0f);
  EXPECT_EQ(m->GetJointSphereRadius(m->numBoneJoints), 0.0f);

  // A joint is not its own ancestor, and an index out of range on either side gives false. The
  // reference joint can be asked about because it has a slot; a created base has no index to pass.
  struct Case {
    int joint, ancestor;
    bool expected;
  } cases[] = {
      {j.leftToeEnd, j.hips, true}, {j.leftToeEnd, j.reference, true}, {j.leftHand, j.chest, true},
      {j.hips, j.hips, false},      {j.leftHand, j.rightArm, false},   {j.hips, j.leftFoot, false},
      {j.reference, j.hips, false}, {-1, j.hips, false},               {j.hips, 99, false},
  };
  for (const Case& c : cases) EXPECT_EQ(m->CheckParent(c.joint, c.ancestor), c.expected) << c.joint << " " << c.ancestor;
}

}  // namespace
