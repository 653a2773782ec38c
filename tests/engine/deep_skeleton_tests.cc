// Very deep and very wide skeletons: every walk over the tree (linking, the depth-first
// list, global matrices, dirty marking, collection, ancestor queries) runs on a thread with a
// 128 KiB stack, which a walk that recursed once per joint would overflow many times over.
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/QvJointTree.h"
#include "support/StandardHumanoid.h"

namespace {

using quvo::test::kUnitM9;
using quvo::test::MocapInstance;

constexpr int kJoints = 20000;
constexpr size_t kSmallStack = 128 * 1024;  // bytes
constexpr float kStep = 0.125f;  // units between joints; exact in float, so sums are too

// Runs body on a thread with a small stack and waits for it.
void RunOnSmallStack(const std::function<void()>& body) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, kSmallStack), 0);
  pthread_t thread;
  auto entry = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, entry, const_cast<std::function<void()>*>(&body)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// Three base-36 digits: names spread over the name hash's buckets, and no two of them
// differ only in letter case (those would match each other).
std::string Name(int i) {
  static const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  return std::string("J") + kDigits[i / (36 * 36)] + kDigits[(i / 36) % 36] + kDigits[i % 36];
}

// A chain J0 - J1 - ... with each joint kStep above its parent; leafFirst adds it from the
// leaf up, so that the first dirty joint in array order has every other joint above it.
void DefineChain(iQuvoManager& m, bool leafFirst) {
  m.BeginSkeleton(kJoints);
  const float offset[3] = {0.0f, 0.0f, kStep};
  for (int k = 0; k < kJoints; ++k) {
    const int i = leafFirst ? kJoints - 1 - k : k;
    const std::string parent = i > 0 ? Name(i - 1) : std::string();
    m.AddBoneJoint(Name(i).c_str(), i > 0 ? parent.c_str() : nullptr, kUnitM9, offset);
  }
}

TEST(DeepSkeleton, ChainsOfTwentyThousandJoints) {
  for (bool leafFirst : {false, true}) {
    MocapInstance m;
    DefineChain(*m, leafFirst);
    auto slot = [&](int depth) { return leafFirst ? kJoints - 1 - depth : depth; };
    int count = -1;
    bool ancestor = false;
    float distance = -1.0f;
    std::vector<iQBoneJoint*> out(kJoints);
    RunOnSmallStack([&] {
      m->EndSkeleton();
      m->MakeTransformDirty(&m->boneJoints[slot(0)]);
      m->CalculateAllGlobalMatrix();
      count = 0;
      QVExploreAllDescendants(&m->boneJoints[slot(0)], out.data(), &count, kJoints);
      ancestor = m->CheckParent(slot(kJoints - 1), slot(0));
      distance = QVDistanceInTree(&m->boneJoints[slot(kJoints - 1)], &m->boneJoints[slot(1)], &m->boneJoints[slot(0)]);
    });
    ASSERT_EQ(m->rootJointIndex, slot(0)) << leafFirst;
    EXPECT_EQ(qvCounter, kJoints - 1);
    for (int d = 0; d < kJoints; d += 997) {
      EXPECT_EQ(m->depthFirstJoints[d], &m->boneJoints[slot(d)]) << d;
      const iQBoneJoint& joint = m->boneJoints[slot(d)];
      EXPECT_EQ(joint.dirty, 0);
      EXPECT_EQ(joint.globalMotion[11], (d + 1) * kStep) << d;
    }
    EXPECT_EQ(count, kJoints);
    EXPECT_TRUE(ancestor);
    EXPECT_FLOAT_EQ(distance, kJoints - 2.0f);  // J1 is an ancestor: the walk up from the leaf stops there
  }
}

TEST(DeepSkeleton, TwentyThousandSiblings) {
  MocapInstance m;
  m->BeginSkeleton(kJoints + 1);
  const float up[3] = {0.0f, 0.0f, 1.0f};
  m->AddBoneJoint("Root", nullptr, kUnitM9, up);
  for (int i = 0; i < kJoints; ++i) {
    const float offset[3] = {kStep * i, 0.0f, 0.0f};
    m->AddBoneJoint(Name(i).c_str(), "Root", kUnitM9, offset);
  }
  int count = -1;
  int dirty = 0;
  std::vector<int> ids(kJoints);
  RunOnSmallStack([&] {
    m->EndSkeleton();
    m->MakeTransformDirty(&m->boneJoints[1]);
    for (int i = 0; i <= kJoints; ++i) dirty += m->boneJoints[i].dirty;
    m->CalculateAllGlobalMatrix();
    count = 0;
    QVExploreAllDescendantIDs(m->boneJoints[0].firstChild, ids.data(), &count, kJoints);
  });
  EXPECT_EQ(dirty, kJoints);  // every sibling, not the root
  EXPECT_EQ(count, kJoints);
  EXPECT_EQ(qvCounter, kJoints);
  EXPECT_EQ(m->depthFirstJoints[kJoints], &m->boneJoints[kJoints]);
  EXPECT_EQ(m->boneJoints[kJoints].globalMotion[9], kStep * (kJoints - 1));
  EXPECT_FLOAT_EQ(m->boneJoints[0].childDistance, kStep * (kJoints - 1));  // the last sibling
}

}  // namespace
