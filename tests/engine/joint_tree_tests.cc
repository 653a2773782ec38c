// Walks over the joint tree: pre-order collection, dirty marking, the depth-first fill and
// the tree distance, on a small hand-linked tree.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "engine/QvJointTree.h"

namespace {

// R
// +- A
// |  +- C
// |  |  +- E
// |  +- D
// +- B
//    +- F
class JointTree : public ::testing::Test {
 protected:
  enum { R, A, B, C, D, E, F, kCount };

  void SetUp() override {
    memset(joints, 0, sizeof(joints));
    for (int i = 0; i < kCount; ++i) joints[i].id = i;
    Link(A, R);
    Link(B, R);
    Link(C, A);
    Link(D, A);
    Link(E, C);
    Link(F, B);
  }

  void Link(int child, int parent) {
    joints[child].parent = &joints[parent];
    iQBoneJoint** link = &joints[parent].firstChild;
    while (*link != nullptr) link = &(*link)->nextSibling;
    *link = &joints[child];
  }

  std::string Names(iQBoneJoint* const* list, int count) const {
    std::string s;
    for (int i = 0; i < count; ++i) s += list[i] == nullptr ? '-' : "RABCDEF"[list[i] - joints];
    return s;
  }

  std::string Dirty() const {
    std::string s;
    for (int i = 0; i < kCount; ++i) {
      if (joints[i].dirty != 0) s += "RABCDEF"[i];
    }
    return s;
  }

  iQBoneJoint joints[kCount];
};

TEST_F(JointTree, ExploreIsPreOrderOverTheStartAndItsLaterSiblings) {
  struct Case {
    int start;
    const char* expected;
  } cases[] = {
      {R, "RACEDBF"},
      {A, "ACEDBF"},  // A's later sibling B and its subtree follow
      {C, "CED"},     // the walk never climbs past C's parent A
      {D, "D"},
      {B, "BF"},
  };
  for (const Case& c : cases) {
    iQBoneJoint* out[kCount] = {};
    int count = 0;
    QVExploreAllDescendants(&joints[c.start], out, &count, kCount);
    EXPECT_EQ(Names(out, count), c.expected) << c.start;

    int ids[kCount];
    int idCount = 0;
    QVExploreAllDescendantIDs(&joints[c.start], ids, &idCount, kCount);
    ASSERT_EQ(idCount, count);
    for (int i = 0; i < count; ++i) EXPECT_EQ(ids[i], out[i]->id);
  }
}

TEST_F(JointTree, ExploreAppendsAtCountAndStopsAtMax) {
  iQBoneJoint* out[kCount] = {};
  out[0] = &joints[F];
  int count = 1;
  QVExploreAllDescendants(&joints[R], out, &count, 4);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(Names(out, kCount), "FRAC---");

  int ids[3] = {-7, -7, -7};
  int idCount = 3;
  QVExploreAllDescendantIDs(&joints[R], ids, &idCount, 3);  // already full
  EXPECT_EQ(idCount, 3);
  EXPECT_EQ(ids[0], -7);

  count = 0;
  QVExploreAllDescendants(nullptr, out, &count, kCount);
  EXPECT_EQ(count, 0);
}

TEST_F(JointTree, MakeDirtyMarksTheSubtreeAndLaterSiblingsOnly) {
  struct Case {
    int start;
    const char* expected;
  } cases[] = {{R, "RABCDEF"}, {A, "ABCDEF"}, {C, "CDE"}, {D, "D"}, {B, "BF"}};
  for (const Case& c : cases) {
    for (iQBoneJoint& j : joints) j.dirty = 0;
    QVMakeBoneJointDirty(&joints[c.start]);
    EXPECT_EQ(Dirty(), c.expected) << c.start;
  }
  for (iQBoneJoint& j : joints) j.dirty = 0;
  QVMakeBoneJointDirty(nullptr);
  EXPECT_EQ(Dirty(), "");
}

TEST_F(JointTree, DepthFirstFillStartsAtEntryOneAndRespectsTheCapacity) {
  iQBoneJoint* list[kCount + 1] = {};
  qvCounter = 0;
  list[0] = &joints[R];
  QVAddJointInDepthFirst(list, joints[R].firstChild, kCount);
  EXPECT_EQ(qvCounter, kCount - 1);
  EXPECT_EQ(Names(list, kCount + 1), "RACEDBF-");

  // A list of four entries takes the root and three more; the rest is never written.
  iQBoneJoint* small[kCount] = {};
  qvCounter = 0;
  small[0] = &joints[R];
  QVAddJointInDepthFirst(small, joints[R].firstChild, 4);
  EXPECT_EQ(qvCounter, 3);
  EXPECT_EQ(Names(small, kCount), "RACE---");
}

TEST_F(JointTree, DistanceCountsEdgesThroughTheCommonAncestor) {
  struct Case {
    int a, b, c;
    float expected;
  } cases[] = {
      {E, F, R, 5.0f},  // E-C-A-R, then F-B-R
      {E, D, A, 3.0f},  // E-C-A, then D-A
      {E, D, R, 5.0f},  // always through c: E-C-A-R, then D-A-R
      {A, E, R, 0.0f},  // a is an ancestor of b
      {R, F, R, 0.0f},
      {E, E, R, 0.0f},
      {E, A, R, 2.0f},  // b above a: the walk from a stops at b
      {R, E, A, 0.0f},
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(QVDistanceInTree(&joints[c.a], &joints[c.b], &joints[c.c]), c.expected)
        << c.a << " " << c.b << " " << c.c;
  }
  EXPECT_FLOAT_EQ(QVDistanceInTree(nullptr, &joints[E], &joints[R]), 0.0f);
  EXPECT_FLOAT_EQ(QVDistanceInTree(&joints[E], nullptr, &joints[R]), 0.0f);
}

}  // namespace
