// The depth-first joint order behind the transform update: what it lists, the dirty ranges
// it marks (the same joints the pre-order walk marks) and the global update, bit for bit the
// chain of scalar products, on a small hand-linked forest with a separate base.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "engine/QvJointOrder.h"
#include "engine/QvJointTree.h"
#include "math/QvMatrix.h"

namespace {

// base (a separate record)
// +- R
//    +- A
//    |  +- C
//    |  |  +- E
//    |  +- D
//    +- B
//       +- F
// G (a second top joint)  +- H
// S (a free slot: no links)
class JointOrder : public ::testing::Test {
 protected:
  enum { R, A, B, C, D, E, F, G, H, S, kCount };

  void SetUp() override {
    memset(joints, 0, sizeof(joints));
    memset(&base, 0, sizeof(base));
    base.id = -1;
    for (int i = 0; i < kCount; ++i) joints[i].id = i;
    joints[S].id = -1;
    Link(&joints[R], &base);
    Link(A, R);
    Link(B, R);
    Link(C, A);
    Link(D, A);
    Link(E, C);
    Link(F, B);
    Link(H, G);
    // Rigid locals that differ from joint to joint (turns about z and x, offsets).
    for (int i = 0; i <= kCount; ++i) {
      iQBoneJoint& j = i < kCount ? joints[i] : base;
      const float a = 0.37f * static_cast<float>(i + 1), b = 0.21f * static_cast<float>(i + 2);
      const float rz[9] = {cosf(a), sinf(a), 0.0f, -sinf(a), cosf(a), 0.0f, 0.0f, 0.0f, 1.0f};
      const float rx[9] = {1.0f, 0.0f, 0.0f, 0.0f, cosf(b), sinf(b), 0.0f, -sinf(b), cosf(b)};
      QVMultiplyM9M9(j.localMotion, rz, rx);
      j.localMotion[9] = 0.1f * static_cast<float>(i);
      j.localMotion[10] = -0.3f + 0.07f * static_cast<float>(i);
      j.localMotion[11] = 0.45f;
      QVSetM12Unit(j.globalMotion);
    }
  }

  void Link(int child, int parent) { Link(&joints[child], &joints[parent]); }
  void Link(iQBoneJoint* child, iQBoneJoint* parent) {
    child->parent = parent;
    iQBoneJoint** link = &parent->firstChild;
    while (*link != nullptr) link = &(*link)->nextSibling;
    *link = child;
  }

  std::string Name(const iQBoneJoint* j) const {
    return j == &base ? std::string("*") : std::string(1, "RABCDEFGHS"[j - joints]);
  }
  std::string Dirty() const {
    std::string s = base.dirty != 0 ? "*" : "";
    for (int i = 0; i < kCount; ++i) {
      if (joints[i].dirty != 0) s += "RABCDEFGHS"[i];
    }
    return s;
  }
  void ClearDirty() {
    base.dirty = 0;
    for (iQBoneJoint& j : joints) j.dirty = 0;
  }
  // The reference: global = local * parentGlobal with the scalar product, top-down.
  void ReferenceGlobal(const iQBoneJoint* j, float* out) const {
    static const float kUnit[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    float parentGlobal[12];
    if (j->parent != nullptr) {
      ReferenceGlobal(j->parent, parentGlobal);
    } else {
      memcpy(parentGlobal, kUnit, sizeof(parentGlobal));
    }
    QVMultiplyM12M12(out, j->localMotion, parentGlobal);
  }

  iQBoneJoint joints[kCount];
  iQBoneJoint base;
  QvJointOrder order;
};

TEST_F(JointOrder, ListsEveryJointOnceParentsFirstBaseTreeFirst) {
  ASSERT_TRUE(order.Build(joints, kCount, &base));
  ASSERT_EQ(order.Size(), kCount + 1);
  std::string listed;
  for (int k = 0; k < order.Size(); ++k) {
    listed += Name(order.At(k));
    EXPECT_EQ(order.PositionOf(order.At(k)), k);
    if (order.At(k)->parent != nullptr) {
      EXPECT_LT(order.PositionOf(order.At(k)->parent), k) << Name(order.At(k));
    }
  }
  EXPECT_EQ(listed, "*RACEDBFGHS");
  iQBoneJoint stranger{};
  EXPECT_EQ(order.PositionOf(&stranger), -1);
  EXPECT_FALSE(order.MarkDirty(&stranger));
}

TEST_F(JointOrder, MarksWhatThePreOrderWalkMarksForEveryJoint) {
  ASSERT_TRUE(order.Build(joints, kCount, &base));
  for (int k = 0; k < order.Size(); ++k) {
    iQBoneJoint* j = order.At(k);
    ClearDirty();
    QVMakeBoneJointDirty(j);
    const std::string walked = Dirty();
    ClearDirty();
    ASSERT_TRUE(order.MarkDirty(j));
    EXPECT_EQ(Dirty(), walked) << "from " << Name(j);
  }
}

TEST_F(JointOrder, GlobalsAreBitForBitTheScalarChain) {
  ASSERT_TRUE(order.Build(joints, kCount, &base));
  for (int k = 0; k < order.Size(); ++k) order.At(k)->dirty = 1;
  order.UpdateDirty();
  for (int k = 0; k < order.Size(); ++k) {
    const iQBoneJoint* j = order.At(k);
    float expected[12];
    ReferenceGlobal(j, expected);
    EXPECT_EQ(memcmp(j->globalMotion, expected, sizeof(expected)), 0) << Name(j);
    EXPECT_EQ(j->dirty, 0) << Name(j);
  }
}

TEST_F(JointOrder, ADirtySubtreeStartsFromItsCleanParentsStoredGlobal) {
  ASSERT_TRUE(order.Build(joints, kCount, &base));
  for (int k = 0; k < order.Size(); ++k) order.At(k)->dirty = 1;
  order.UpdateDirty();
  // A's global is set from outside (as the solve sets a driven joint's rotation); only C's
  // subtree is recomputed, and it must hang from that global, not from the pass's copy.
  const float turned[12] = {0, 1, 0, -1, 0, 0, 0, 0, 1, 2.0f, 3.0f, 4.0f};
  memcpy(joints[A].globalMotion, turned, sizeof(turned));
  float dGlobal[12];
  memcpy(dGlobal, joints[D].globalMotion, sizeof(dGlobal));
  ClearDirty();
  joints[C].dirty = joints[E].dirty = 1;
  order.UpdateDirty();
  float c[12], e[12];
  QVMultiplyM12M12(c, joints[C].localMotion, turned);
  QVMultiplyM12M12(e, joints[E].localMotion, c);
  EXPECT_EQ(memcmp(joints[C].globalMotion, c, sizeof(c)), 0);
  EXPECT_EQ(memcmp(joints[E].globalMotion, e, sizeof(e)), 0);
  EXPECT_EQ(memcmp(joints[D].globalMotion, dGlobal, sizeof(dGlobal)), 0);  // clean: untouched
  EXPECT_EQ(memcmp(joints[A].globalMotion, turned, sizeof(turned)), 0);
}

TEST_F(JointOrder, LinksThatAreNoForestListNothing) {
  // A second parent link into R's tree from outside the array and the base.
  iQBoneJoint outside{};
  joints[G].parent = &outside;
  EXPECT_FALSE(order.Build(joints, kCount, &base));
  EXPECT_FALSE(order.Built());
  EXPECT_FALSE(order.MarkDirty(&joints[R]));
}

// A tree larger than the pass's stack area keeps working copies of its own: the same
// globals, after a full pass and after one that starts below clean parents.
TEST(JointOrderBeyondTheStackArea, GlobalsAreBitForBitTheScalarChain) {
  const int count = QvJointOrder::kStackJoints + 37;
  std::vector<iQBoneJoint> joints(static_cast<size_t>(count));
  iQBoneJoint base{};
  memset(joints.data(), 0, joints.size() * sizeof(iQBoneJoint));
  QVSetM12Unit(base.localMotion);
  // Joint i hangs from joint (i - 1) / 2, joint 0 from the base; the children in index order.
  for (int i = 0; i < count; ++i) {
    iQBoneJoint& j = joints[static_cast<size_t>(i)];
    j.id = i;
    iQBoneJoint* parent = i == 0 ? &base : &joints[static_cast<size_t>((i - 1) / 2)];
    j.parent = parent;
    iQBoneJoint** link = &parent->firstChild;
    while (*link != nullptr) link = &(*link)->nextSibling;
    *link = &j;
    const float a = 0.29f * static_cast<float>(i + 1);
    const float rz[9] = {cosf(a), sinf(a), 0.0f, -sinf(a), cosf(a), 0.0f, 0.0f, 0.0f, 1.0f};
    memcpy(j.localMotion, rz, sizeof(rz));
    j.localMotion[9] = 0.05f * static_cast<float>(i % 7);
    j.localMotion[10] = 0.2f;
    j.localMotion[11] = -0.03f * static_cast<float>(i % 5);
  }
  auto reference = [](const iQBoneJoint* j, float* out) {
    float chain[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    std::vector<const iQBoneJoint*> path;
    for (const iQBoneJoint* p = j; p != nullptr; p = p->parent) path.push_back(p);
    for (size_t k = path.size(); k-- > 0;) {
      float next[12];
      QVMultiplyM12M12(next, path[k]->localMotion, chain);
      memcpy(chain, next, sizeof(chain));
    }
    memcpy(out, chain, sizeof(chain));
  };
  QvJointOrder order;
  ASSERT_TRUE(order.Build(joints.data(), count, &base));
  for (int pass = 0; pass < 2; ++pass) {
    // The first pass recomputes every joint, the second only the later half (their parents
    // clean, a turned local each).
    for (int k = 0; k < order.Size(); ++k) {
      iQBoneJoint* j = order.At(k);
      j->dirty = pass == 0 || j->id >= count / 2 ? 1 : 0;
      if (pass == 1 && j->dirty != 0) j->localMotion[9] += 0.5f;
    }
    order.UpdateDirty();
    for (int i = 0; i < count; ++i) {
      float expected[12];
      reference(&joints[static_cast<size_t>(i)], expected);
      EXPECT_EQ(memcmp(joints[static_cast<size_t>(i)].globalMotion, expected, sizeof(expected)), 0)
          << "joint " << i << " pass " << pass;
    }
  }
}

}  // namespace
