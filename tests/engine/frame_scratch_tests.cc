// The per-instance frame scratch: buffers from the area last-in first-out, aligned, and from
// the memory system's scratch buffers once the area is full, none of them overlapping.
#include "engine/QvFrameScratch.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include "runtime/QvHeap.h"
#include "runtime/QvMemory.h"

namespace {

class FrameScratch : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(QvBeginMemorySystem(1.0f), 1); }
  void TearDown() override {
    EXPECT_EQ(qvLocalHeap->CheckEmpty(), 1);  // every overflow buffer went back
    QvEndMemorySystem();
  }
};

TEST_F(FrameScratch, NestedBuffersShareTheAreaAndOverflowToTheHeap) {
  QvFrameScratch scratch;
  scratch.Reserve(256);
  ASSERT_EQ(scratch.Capacity(), 256u);
  char* first = nullptr;
  {
    QvFrameScratch::Buffer a(scratch, 100);
    QvFrameScratch::Buffer b(scratch, 100);  // starts at 112
    QvFrameScratch::Buffer c(scratch, 100);  // 224 + 100 > 256: from the heap
    ASSERT_TRUE(a.FromArea());
    ASSERT_TRUE(b.FromArea());
    ASSERT_FALSE(c.FromArea());
    ASSERT_NE(c.Data(), nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.Data()) % 16, 0u);
    EXPECT_GE(b.Data(), a.Data() + 100);
    memset(a.Data(), 1, 100);
    memset(b.Data(), 2, 100);
    memset(c.Data(), 3, 100);
    EXPECT_EQ(a.Data()[99], 1);  // b did not overwrite it
    first = a.Data();
  }
  // Everything given back: the area serves from its start again.
  QvFrameScratch::Buffer again(scratch, 256);
  EXPECT_TRUE(again.FromArea());
  EXPECT_EQ(again.Data(), first);
}

TEST_F(FrameScratch, WithoutAnAreaEveryBufferComesFromTheHeap) {
  QvFrameScratch scratch;
  scratch.Reserve(0);
  QvFrameScratch::Buffer a(scratch, 64);
  EXPECT_FALSE(a.FromArea());
  EXPECT_NE(a.Data(), nullptr);
}

}  // namespace
