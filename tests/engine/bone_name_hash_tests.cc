// The bone-name hash: case-dependent buckets, case-free comparison inside a bucket.
#include <gtest/gtest.h>

#include <string>

#include "engine/QvBoneNameHash.h"

namespace {

class BoneNameHash : public ::testing::Test {
 protected:
  void SetUp() override { QVCreateBoneNameHash(); }
  void TearDown() override { QVReleaseBoneNameHash(); }
};

TEST(BoneNameHashValue, DigitsAndUpperCaseCountFromZeroLowerCaseFrom42) {
  EXPECT_EQ(QVBoneNameHashValue("0", 157), 0u);
  EXPECT_EQ(QVBoneNameHashValue("9", 157), 9u);
  EXPECT_EQ(QVBoneNameHashValue("A", 157), 10u);
  EXPECT_EQ(QVBoneNameHashValue("a", 157), 42u);
  EXPECT_EQ(QVBoneNameHashValue("HIPS", 157), (17u + 18 + 25 + 28) % 157);
  EXPECT_EQ(QVBoneNameHashValue("Hips", 157), (17u + 50 + 57 + 60) % 157);
  EXPECT_EQ(QVBoneNameHashValue("", 157), 0u);
  // Characters below '0' count negative; the 32-bit sum wraps and is taken as unsigned.
  EXPECT_EQ(QVBoneNameHashValue(" ", 157), static_cast<unsigned>(-16) % 157u);
}

TEST_F(BoneNameHash, FindsNamesIgnoringCaseOnlyWithinTheSameBucket) {
  QVInsertBoneNameHash("Hips", 0);
  QVInsertBoneNameHash("LeftUpLeg", 1);
  EXPECT_EQ(QVGetBoneID("Hips"), 0);
  EXPECT_EQ(QVGetBoneID("LeftUpLeg"), 1);
  EXPECT_EQ(QVGetBoneID("HIPS"), -1);  // another bucket
  EXPECT_EQ(QVGetBoneID("Spine"), -1);
  // Case swaps that keep the character sum share a bucket, and then match.
  QVInsertBoneNameHash("aB", 2);
  ASSERT_EQ(QVBoneNameHashValue("aB", 157), QVBoneNameHashValue("Ab", 157));
  EXPECT_EQ(QVGetBoneID("Ab"), 2);
  EXPECT_EQ(QVGetBoneID(nullptr), -1);
}

TEST_F(BoneNameHash, DuplicatesKeepTheEarlierNodeAndEmptyingForgetsAll) {
  QVInsertBoneNameHash("Spine", 3);
  QVInsertBoneNameHash("Spine", 9);
  EXPECT_EQ(QVGetBoneID("Spine"), 3);
  QVEmptyBoneNameHash();
  EXPECT_EQ(QVGetBoneID("Spine"), -1);
  QVInsertBoneNameHash("Spine", 4);
  EXPECT_EQ(QVGetBoneID("Spine"), 4);
}

TEST_F(BoneNameHash, LongNamesAreCutTo63Characters) {
  std::string name(63, 'B');
  QVInsertBoneNameHash((name + "tail").c_str(), 5);
  EXPECT_EQ(QVGetBoneID(name.c_str()), -1);  // the bucket of the whole name differs from the cut one
  QVInsertBoneNameHash(name.c_str(), 6);
  EXPECT_EQ(QVGetBoneID(name.c_str()), 6);
}

TEST(BoneNameHashStopped, OperationsWithoutATableDoNothing) {
  ASSERT_EQ(qvNameHash, nullptr);
  QVInsertBoneNameHash("Hips", 0);
  EXPECT_EQ(QVGetBoneID("Hips"), -1);
  QVEmptyBoneNameHash();
}

}  // namespace
