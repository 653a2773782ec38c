// The per-instance frame scratch: buffers from the area last-in first-out, aligned, and from
// the memory system's scratch buffers once the area is full, none of them overlapping; a
// frame's stack area standing in for an area no larger than it, and only then.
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

TEST_F(FrameScratch, AStackAreaStandsInForAnAreaNoLargerThanIt) {
  const struct {
    size_t reserved;
    unsigned held;  // a buffer already taken when the stack area comes
    bool lent;
  } cases[] = {
      {256, 0, true},
      {QvFrameScratch::OnStack::kBytes, 0, true},
      {QvFrameScratch::OnStack::kBytes + 16, 0, false},  // larger: the instance's area serves
      {256, 32, false},                                   // a buffer held: nothing moves under it
      {0, 0, false},                                      // no area: the heap serves, as before
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "reserved " << c.reserved << " held " << c.held);
    QvFrameScratch scratch;
    scratch.Reserve(c.reserved);
    char* own = nullptr;
    {
      QvFrameScratch::Buffer probe(scratch, 16);
      own = probe.FromArea() ? probe.Data() : nullptr;
    }
    {
      QvFrameScratch::Buffer held(scratch, c.held);
      QvFrameScratch::OnStack onStack(scratch);
      EXPECT_EQ(onStack.Lent(), c.lent);
      EXPECT_EQ(scratch.Capacity(), c.reserved);
      // The same buffers as without it (from an area up to the capacity, beyond from the
      // heap), only from the stack's bytes when lent.
      QvFrameScratch::Buffer a(scratch, 100);
      QvFrameScratch::Buffer beyond(scratch, static_cast<unsigned>(c.reserved) + 1);
      EXPECT_EQ(a.FromArea(), c.reserved >= 100 + c.held);
      EXPECT_FALSE(beyond.FromArea());
      ASSERT_NE(a.Data(), nullptr);
      ASSERT_NE(beyond.Data(), nullptr);
      const char* stackStart = reinterpret_cast<const char*>(&onStack);
      const bool onStackBytes = a.Data() >= stackStart && a.Data() < stackStart + sizeof(onStack);
      EXPECT_EQ(onStackBytes, c.lent);
      if (c.lent) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(a.Data()) % 16, 0u);
      }
      memset(a.Data(), 7, 100);
    }
    // The instance's area is back once the stack area goes.
    if (own != nullptr) {
      QvFrameScratch::Buffer after(scratch, 16);
      EXPECT_EQ(after.Data(), own);
    }
  }
}

}  // namespace
