// Tests of iQSyHeap: the size word, the free-list index, the arena layout, splitting,
// merging, first fit, compaction, moves, and the heap invariants under random traffic.
#include "runtime/QvHeap.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "runtime/QvMemory.h"

namespace {

constexpr unsigned kHF = kQVMemHeadFootSize;  // 20 bytes
constexpr unsigned k64K = 65536;

const iQSyMemHeader* HeaderAtOffset(const iQSyHeap& heap, uint32_t offset) {
  return reinterpret_cast<const iQSyMemHeader*>(heap.arena + offset);
}

uint32_t OffsetOfPayload(const iQSyHeap& heap, const void* p) {
  return static_cast<uint32_t>(static_cast<const uint8_t*>(p) - heap.arena) - kQVMemHeadSize;
}

uint32_t TotalSize(void* p) { return QVGetMMSize(QVGetMemHeader(p)->sizeUsed); }

// Walks the arena from the start sentinel to the end sentinel: header and footer agree,
// blocks tile the arena exactly, no two free blocks touch, every free block is filed in
// the list its size and listIndex name, and the lists hold exactly the free blocks, with
// consistent back links. Blocks kept in the bins are used blocks marked as kept, each kept
// once, in the bin of its payload, and no other block carries the mark. The lists are read
// as they stand (GetFreeList would first hand the kept blocks back).
::testing::AssertionResult HeapIsSound(const iQSyHeap& heap) {
  if (heap.arena == nullptr) return ::testing::AssertionFailure() << "no arena";
  const uint32_t end = heap.length - kHF;
  const uint32_t sentinelWord = QVSetMMSizeUsed(kHF, 1);
  for (uint32_t at : {0u, end}) {
    const iQSyMemHeader* s = HeaderAtOffset(heap, at);
    if (s->sizeUsed != sentinelWord || QVGetMemFooter(s) != sentinelWord || s->prev != 0 ||
        s->next != 0 || s->listIndex != 0 || s->heapId != static_cast<int16_t>(heap.id))
      return ::testing::AssertionFailure() << "damaged sentinel at " << at;
  }
  std::set<uint32_t> freeBlocks;
  std::set<uint32_t> marked;  // used blocks that carry the kept mark
  bool leftFree = false;
  uint32_t at = kHF;
  while (at < end) {
    const iQSyMemHeader* b = HeaderAtOffset(heap, at);
    const uint32_t size = QVGetMMSize(b->sizeUsed);
    if (size < kHF || size > end - at)
      return ::testing::AssertionFailure() << "block at " << at << " has size " << size;
    if (QVGetMemFooter(b) != b->sizeUsed)
      return ::testing::AssertionFailure() << "header and footer differ at " << at;
    if (b->heapId != static_cast<int16_t>(heap.id))
      return ::testing::AssertionFailure() << "foreign heap id at " << at;
    const bool isFree = QVGetMMUsed(b->sizeUsed) == 0;
    if (isFree) {
      if (leftFree) return ::testing::AssertionFailure() << "adjacent free blocks at " << at;
      if (b->listIndex != QVFindFreeListIndex(size))
        return ::testing::AssertionFailure() << "free block at " << at << " names list " << b->listIndex;
      freeBlocks.insert(at);
    } else if (b->prev != 0 || b->next != 0) {
      return ::testing::AssertionFailure() << "used block with links at " << at;
    } else if (b->listIndex == kQVMemInBins) {
      marked.insert(at);
    }
    leftFree = isFree;
    at += size;
  }
  if (at != end) return ::testing::AssertionFailure() << "blocks overrun the end sentinel";

  std::set<uint32_t> listed;
  for (int i = 0; i < kQVMemFreeLists; ++i) {
    uint32_t prev = 0;
    for (const iQSyMemHeader* b = heap.freeList[i]; b != nullptr; b = heap.BlockAt(b->next)) {
      const uint32_t off = heap.OffsetOf(b);
      if (freeBlocks.count(off) == 0)
        return ::testing::AssertionFailure() << "list " << i << " holds non-free block " << off;
      if (b->listIndex != i) return ::testing::AssertionFailure() << "block " << off << " in wrong list " << i;
      if (b->prev != prev) return ::testing::AssertionFailure() << "broken back link at " << off;
      if (!listed.insert(off).second) return ::testing::AssertionFailure() << "block " << off << " listed twice";
      prev = off;
    }
  }
  if (listed != freeBlocks)
    return ::testing::AssertionFailure() << listed.size() << " listed blocks, " << freeBlocks.size() << " free";

  std::set<uint32_t> kept;
  std::string binFault;
  heap.Bins().ForEach([&](uint32_t offset, int bin) {
    const iQSyMemHeader* b = HeaderAtOffset(heap, offset);
    if (marked.count(offset) == 0) {
      binFault = "bins keep " + std::to_string(offset) + ", not a used block marked as kept";
    } else if (iQSyHeapBins::BinOf(QVGetMMSize(b->sizeUsed) - kHF) != bin) {
      binFault = "block " + std::to_string(offset) + " kept in bin " + std::to_string(bin);
    } else if (!kept.insert(offset).second) {
      binFault = "block " + std::to_string(offset) + " kept twice";
    }
  });
  if (!binFault.empty()) return ::testing::AssertionFailure() << binFault;
  if (kept != marked)
    return ::testing::AssertionFailure() << kept.size() << " kept blocks, " << marked.size() << " marked";
  return ::testing::AssertionSuccess();
}

// Sets a tuning global for one test and puts it back.
class ScopedGlobal {
 public:
  ScopedGlobal(int* global, int value) : global_(global), saved_(*global) { *global = value; }
  ~ScopedGlobal() { *global_ = saved_; }

 private:
  int* global_;
  int saved_;
};

// Stops the memory system when a test leaves, however it leaves.
struct MemorySystemRun {
  ~MemorySystemRun() { QvEndMemorySystem(); }
};

std::vector<uint8_t> Snapshot(const iQSyHeap& heap) {
  return std::vector<uint8_t>(heap.arena, heap.arena + heap.length);
}

}  // namespace

TEST(MemSizeWord, PacksSizeAndUsedFlag) {
  EXPECT_EQ(QVGetMMSize(0x80000018u), 24u);
  EXPECT_EQ(QVGetMMUsed(0x80000018u), 1);
  EXPECT_EQ(QVGetMMUsed(0x7FFFFFFFu), 0);
  EXPECT_EQ(QVSetMMSize(0x80000010u, 24), 0x80000018u);       // keeps the used flag
  EXPECT_EQ(QVSetMMSize(0x00000010u, 0xFFFFFFFFu), 0x7FFFFFFFu);  // size cannot set the flag
  EXPECT_EQ(QVSetMMUsed(0x00000018u, 5), 0x80000018u);          // any non-zero means used
  EXPECT_EQ(QVSetMMUsed(0x80000018u, 0), 0x00000018u);
  EXPECT_EQ(QVSetMMSizeUsed(24, 1), 0x80000018u);
  EXPECT_EQ(QVSetMMSizeUsed(0x80000018u, 0), 0x00000018u);
}

TEST(FreeListIndex, FollowsTheSizeTable) {
  const struct {
    unsigned size;
    int list;
  } cases[] = {
      {0, 0},       {1, 0},       {4000, 0},       {4096, 0},       {4097, 1},        {5000, 1},
      {8000, 1},    {8192, 1},    {8193, 2},       {1000000, 8},    {1048576, 8},     {1048577, 9},
      {1100000, 9}, {52428760, 9}, {0x7FFFFFFFu, 9}, {0xFFFFFFFFu, 9},
  };
  for (const auto& c : cases) EXPECT_EQ(QVFindFreeListIndex(c.size), c.list) << "size " << c.size;
}

// The index is defined by a single-precision formula; the implementation only evaluates
// it near powers of two, so compare both wherever it matters and for every base.
TEST(FreeListIndex, AgreesWithSinglePrecisionFormula) {
  for (int base : {0, 12, 20}) {
    ScopedGlobal b(&qvBaseP, base);
    auto expected = [base](unsigned size) {
      if (size == 0) return 0;
      const int c = static_cast<int>(ceilf(logf(static_cast<float>(size)) / logf(2.0f))) - base;
      return std::min(std::max(c, 0), 9);
    };
    std::vector<unsigned> sizes;
    for (unsigned s = 0; s <= 70000; ++s) sizes.push_back(s);
    for (int k = 12; k <= 32; ++k) {
      const uint64_t p = uint64_t{1} << k;
      for (int64_t d = -5000; d <= 5000; ++d) {
        const int64_t s = static_cast<int64_t>(p) + d;
        if (s > 0 && s <= 0xFFFFFFFFll) sizes.push_back(static_cast<unsigned>(s));
      }
    }
    int mismatches = 0;
    for (unsigned s : sizes) {
      if (QVFindFreeListIndex(s) != expected(s) && ++mismatches < 5)
        ADD_FAILURE() << "base " << base << " size " << s << ": " << QVFindFreeListIndex(s) << " vs "
                      << expected(s);
    }
    EXPECT_EQ(mismatches, 0);
  }
}

TEST(HeapLayout, FreshHeapHasSentinelsAndOneFreeBlock) {
  const struct {
    unsigned length;
    int list;
  } cases[] = {{60, 0}, {4096 + 40, 0}, {4097 + 40, 1}, {k64K, 4}, {52428800, 9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    iQSyHeap heap(7, c.length);
    ASSERT_NE(heap.arena, nullptr);
    EXPECT_EQ(heap.id, 7);
    EXPECT_EQ(heap.length, c.length);
    EXPECT_TRUE(HeapIsSound(heap));
    const iQSyMemHeader* b = heap.GetFreeList(c.list);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(heap.OffsetOf(b), kHF);
    EXPECT_EQ(b->sizeUsed, QVSetMMSizeUsed(c.length - 2 * kHF, 0));
    EXPECT_EQ(b->next, 0u);
    EXPECT_EQ(heap.CheckEmpty(), 1);
  }
}

TEST(HeapLayout, BlocksCarryTheLow16BitsOfTheHeapId) {
  iQSyHeap heap(0x12345, k64K);
  void* p = heap.Allocate(100);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(QVGetMemHeader(p)->heapId, 0x2345);
  EXPECT_EQ(HeaderAtOffset(heap, 0)->heapId, 0x2345);
  iQSyHeap library(-1, k64K);
  EXPECT_EQ(QVGetMemHeader(library.Allocate(8))->heapId, -1);
}

TEST(HeapLayout, UnusableLengthsGiveAHeapThatRefusesEverything) {
  for (unsigned length : {0u, 59u, 0x80000028u}) {
    SCOPED_TRACE(length);
    iQSyHeap heap(1, length);
    EXPECT_EQ(heap.arena, nullptr);
    EXPECT_EQ(heap.Allocate(0), nullptr);
    EXPECT_EQ(heap.CheckEmpty(), 0);
    for (int i = 0; i < kQVMemFreeLists; ++i) EXPECT_EQ(heap.GetFreeList(i), nullptr);
  }
}

TEST(HeapLists, HeadAccessIgnoresIndicesOutsideTheTable) {
  iQSyHeap heap(1, k64K);
  iQSyMemHeader* whole = heap.GetFreeList(4);
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(heap.GetFreeList(-1), nullptr);
  EXPECT_EQ(heap.GetFreeList(10), nullptr);
  heap.SetFreeList(-1, whole);
  heap.SetFreeList(10, whole);
  for (int i = 0; i < kQVMemFreeLists; ++i) EXPECT_EQ(heap.GetFreeList(i), i == 4 ? whole : nullptr);
  heap.SetFreeList(2, whole);
  EXPECT_EQ(heap.GetFreeList(2), whole);
  heap.SetFreeList(2, nullptr);
}

// One free block of total size n + delta serves a request of n payload bytes: it must fit
// a header and footer (delta >= 20) and is split only when the rest exceeds another header
// and footer plus qvSmallFregment.
TEST(HeapAllocate, SplitsOnlyAboveTheThreshold) {
  const unsigned n = 100;
  const struct {
    int slack;
    unsigned delta;
    bool served;
    unsigned remainder;  // 0: taken whole
  } cases[] = {
      {0, 19, false, 0}, {0, 20, true, 0}, {0, 40, true, 0},  {0, 41, true, 21},
      {0, 44, true, 24}, {8, 48, true, 0}, {8, 49, true, 29},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "slack " << c.slack << " delta " << c.delta);
    ScopedGlobal slack(&qvSmallFregment, c.slack);
    iQSyHeap heap(3, 2 * kHF + n + c.delta);
    void* p = heap.Allocate(n);
    if (!c.served) {
      EXPECT_EQ(p, nullptr);
      EXPECT_EQ(heap.CheckEmpty(), 1);
      continue;
    }
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(OffsetOfPayload(heap, p), kHF);
    EXPECT_EQ(QVGetMemHeader(p)->sizeUsed, QVSetMMSizeUsed(c.remainder ? n + kHF : n + c.delta, 1));
    EXPECT_TRUE(HeapIsSound(heap));
    const iQSyMemHeader* rest = heap.GetFreeList(0);
    if (c.remainder == 0) {
      EXPECT_EQ(rest, nullptr);
    } else {
      ASSERT_NE(rest, nullptr);
      EXPECT_EQ(heap.OffsetOf(rest), kHF + n + kHF);
      EXPECT_EQ(QVGetMMSize(rest->sizeUsed), c.remainder);
    }
    heap.Free(p);
    EXPECT_TRUE(HeapIsSound(heap));
    EXPECT_EQ(heap.CheckEmpty(), 1);
  }
}

TEST(HeapAllocate, OversizedRequestsFailWithoutTouchingTheHeap) {
  // 2 MB puts the free block in list 9, where the search for a huge request starts.
  for (unsigned length : {k64K, 2u << 20}) {
    SCOPED_TRACE(length);
    iQSyHeap heap(1, length);
    void* keep = heap.Allocate(1000);
    const unsigned largest = length - 2 * kHF - 1020 - kHF;  // payload of the whole rest
    const std::vector<uint8_t> before = Snapshot(heap);
    // 0xFFFFFFEC + 20 and 0xFFFFFFFF + 20 wrap around in 32 bits.
    for (unsigned size : {largest + 1, length, 0xFFFFFFECu, 0xFFFFFFFFu}) {
      EXPECT_EQ(heap.Allocate(size), nullptr) << size;
      EXPECT_EQ(heap.Reallocate(keep, size), nullptr) << size;
    }
    EXPECT_EQ(Snapshot(heap), before);
    EXPECT_NE(heap.Allocate(largest), nullptr);
    EXPECT_TRUE(HeapIsSound(heap));
  }
}

// A, B and C side by side, freed in every order: each free merges with whichever
// neighbours are free, and the heap ends as one block. "exact" fills the arena so that
// the merges also run up against both sentinels.
TEST(HeapFree, MergesInEveryOrder) {
  const unsigned sizes[3] = {100, 200, 300};
  for (bool exact : {false, true}) {
    int order[3] = {0, 1, 2};
    do {
      SCOPED_TRACE(::testing::Message() << (exact ? "exact " : "tail ") << order[0] << order[1] << order[2]);
      const unsigned length = exact ? 2 * kHF + 120 + 220 + 320 : k64K;
      iQSyHeap heap(5, length);
      void* blocks[3];
      for (int i = 0; i < 3; ++i) {
        blocks[i] = heap.Allocate(sizes[i]);
        ASSERT_NE(blocks[i], nullptr);
      }
      if (exact) {
        EXPECT_EQ(heap.Allocate(0), nullptr);
      }
      EXPECT_EQ(OffsetOfPayload(heap, blocks[2]), kHF + 120 + 220);
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(heap.CheckEmpty(), 0);
        heap.Free(blocks[order[i]]);
        ASSERT_TRUE(HeapIsSound(heap));
      }
      EXPECT_EQ(heap.CheckEmpty(), 1);
      const iQSyMemHeader* whole = heap.GetFreeList(QVFindFreeListIndex(length - 2 * kHF));
      ASSERT_NE(whole, nullptr);
      EXPECT_EQ(heap.OffsetOf(whole), kHF);
      EXPECT_EQ(QVGetMMSize(whole->sizeUsed), length - 2 * kHF);
    } while (std::next_permutation(order, order + 3));
  }
}

TEST(HeapFree, IgnoresNullAndDoubleFree) {
  iQSyHeap heap(1, k64K);
  void* a = heap.Allocate(64);
  void* b = heap.Allocate(64);
  heap.Free(nullptr);
  heap.Free(a);
  heap.Free(a);
  EXPECT_TRUE(HeapIsSound(heap));
  heap.Free(b);
  EXPECT_EQ(heap.CheckEmpty(), 1);
}

// Free blocks: list 0 holds X2 (3,020 B, pushed last) then X1 (1,020 B); list 1 X3
// (6,020 B); list 4 the rest of the arena. Used guards keep them apart.
TEST(HeapFindFreeBlock, TakesTheFirstFitFromTheStartingList) {
  iQSyHeap heap(1, k64K);
  std::vector<void*> guards;
  void* x1 = heap.Allocate(1000);
  guards.push_back(heap.Allocate(4));
  void* x2 = heap.Allocate(3000);
  guards.push_back(heap.Allocate(4));
  void* x3 = heap.Allocate(6000);
  guards.push_back(heap.Allocate(4));
  heap.Free(x1);
  heap.Free(x2);
  heap.Free(x3);
  ASSERT_TRUE(HeapIsSound(heap));
  iQSyMemHeader* rest = heap.GetFreeList(4);
  ASSERT_NE(rest, nullptr);

  const struct {
    int first;
    unsigned size;
    void* expected;  // payload, or null
    int list;
  } cases[] = {
      {0, 10, x2, 0},   {0, 3000, x2, 0}, {0, 3001, x3, 1},       {1, 10, x3, 1},
      {2, 10, nullptr, 4}, {-3, 6000, x3, 1}, {0, 70000, nullptr, -1}, {10, 0, nullptr, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "first " << c.first << " size " << c.size);
    int list = -1;
    iQSyMemHeader* found = heap.FindFreeBlock(c.first, c.size, &list);
    if (c.list == -1) {
      EXPECT_EQ(found, nullptr);
      EXPECT_EQ(list, -1);
    } else {
      EXPECT_EQ(found, c.expected ? QVGetMemHeader(c.expected) : rest);
      EXPECT_EQ(list, c.list);
    }
  }
  // Allocate starts at the list of the request and takes the first fit there, not the best.
  EXPECT_EQ(heap.Allocate(500), x2);
  EXPECT_EQ(heap.Allocate(5000), x3);
  EXPECT_TRUE(HeapIsSound(heap));
}

// List 0 holds X1 (1,020 B at 140) and X2 (3,020 B at 1,304), in either order, between used
// blocks Y (120 B at 20), Z (120 B at 1,160), G1 (24 B at 1,280) and G2 (24 B at 4,324).
// Whatever a block's free neighbours or the block a request is served from, the block that
// results goes to the head of its list and the rest keep their order: also where it takes
// the place of a neighbour that headed the list, and where the neighbour was second.
TEST(HeapLists, AResultingBlockHeadsItsListAndTheRestKeepTheirOrder) {
  enum Block { kY, kX1, kZ, kG1, kX2, kG2 };
  const struct {
    const char* what;
    bool x1Heads;       // X1 freed last, so at the head of list 0
    Block freed;        // the block freed, or
    unsigned request;   // a request served instead (0: none)
    std::vector<uint32_t> list0;  // header offsets afterwards, from the head
  } cases[] = {
      {"Y merges with X1, second in the list", false, kY, 0, {20, 1304}},
      {"Y merges with X1, heading the list", true, kY, 0, {20, 1304}},
      {"Z merges with X1 on its left, second", false, kZ, 0, {140, 1304}},
      {"G1 merges with X2 on its right, heading", false, kG1, 0, {1280, 140}},
      {"G1 merges with X2 on its right, second", true, kG1, 0, {1280, 140}},
      {"2,000 B from X2 at the head", false, kY, 2000, {1304 + 2020, 140}},
      {"1,500 B from X2, second (X1 too small)", true, kY, 1500, {1304 + 1520, 140}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    iQSyHeap heap(2, k64K);
    void* blocks[6];
    const unsigned sizes[6] = {100, 1000, 100, 4, 3000, 4};
    for (int i = 0; i < 6; ++i) blocks[i] = heap.Allocate(sizes[i]);
    ASSERT_EQ(OffsetOfPayload(heap, blocks[kG2]), 4324u);
    heap.Free(blocks[c.x1Heads ? kX2 : kX1]);
    heap.Free(blocks[c.x1Heads ? kX1 : kX2]);
    if (c.request != 0) {
      ASSERT_NE(heap.Allocate(c.request), nullptr);
    } else {
      heap.Free(blocks[c.freed]);
    }
    ASSERT_TRUE(HeapIsSound(heap));
    std::vector<uint32_t> order;
    for (const iQSyMemHeader* b = heap.GetFreeList(0); b != nullptr; b = heap.BlockAt(b->next)) order.push_back(heap.OffsetOf(b));
    EXPECT_EQ(order, c.list0);
  }
}

TEST(HeapCompact, ShrinksInPlaceWhenTheTailCanStandAlone) {
  const struct {
    unsigned size;
    unsigned total;     // block size afterwards
    unsigned freeTail;  // size of the free block right of it, 0 for none
  } cases[] = {
      {400, 420, 0},        // nothing to give back
      {500, 420, 0},        // compaction never grows
      {0xFFFFFFF0u, 420, 0},  // no wrap-around of size + 20
      {385, 420, 0},        // a 15-byte tail cannot hold a header and footer
      {380, 400, 20},       // a 20-byte tail can
      {100, 120, 300},
      {0, 20, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    ScopedGlobal slack(&qvSmallFregment, 1000);  // plays no part in compaction
    iQSyHeap heap(1, k64K);
    void* p = heap.Allocate(400);
    void* guard = heap.Allocate(4);
    heap.Compact(p, c.size);
    EXPECT_TRUE(HeapIsSound(heap));
    EXPECT_EQ(QVGetMemHeader(p)->sizeUsed, QVSetMMSizeUsed(c.total, 1));
    const iQSyMemHeader* right = HeaderAtOffset(heap, OffsetOfPayload(heap, p) + c.total);
    if (c.freeTail == 0) {
      EXPECT_EQ(static_cast<const void*>(right), static_cast<void*>(QVGetMemHeader(guard)));
    } else {
      EXPECT_EQ(right->sizeUsed, QVSetMMSizeUsed(c.freeTail, 0));
    }
    heap.Free(p);
    heap.Free(guard);
    EXPECT_EQ(heap.CheckEmpty(), 1);
  }
}

TEST(HeapCompact, TailMergesWithAFreeRightNeighbour) {
  iQSyHeap heap(1, k64K);
  void* p = heap.Allocate(400);
  heap.Compact(p, 100);
  ASSERT_TRUE(HeapIsSound(heap));
  const iQSyMemHeader* right = HeaderAtOffset(heap, kHF + 120);
  EXPECT_EQ(right->sizeUsed, QVSetMMSizeUsed(k64K - 2 * kHF - 120, 0));
  EXPECT_EQ(heap.GetFreeList(4), right);
}

TEST(HeapReallocate, MovesTheContentsAndFreesTheOldBlock) {
  const struct {
    unsigned from, to, copied;
  } cases[] = {{100, 300, 100}, {100, 40, 40}, {100, 100, 100}, {0, 16, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.from << " -> " << c.to);
    iQSyHeap heap(1, k64K);
    uint8_t* p = static_cast<uint8_t*>(heap.Allocate(c.from));
    void* guard = heap.Allocate(4);
    for (unsigned i = 0; i < c.from; ++i) p[i] = static_cast<uint8_t>(i * 7 + 1);
    uint8_t* q = static_cast<uint8_t*>(heap.Reallocate(p, c.to));
    ASSERT_NE(q, nullptr);
    EXPECT_NE(q, p);
    EXPECT_GE(TotalSize(q), c.to + kHF);
    for (unsigned i = 0; i < c.copied; ++i) ASSERT_EQ(q[i], static_cast<uint8_t>(i * 7 + 1)) << i;
    EXPECT_EQ(QVGetMMUsed(QVGetMemHeader(p)->sizeUsed), 0);
    EXPECT_TRUE(HeapIsSound(heap));
    heap.Free(q);
    heap.Free(guard);
    EXPECT_EQ(heap.CheckEmpty(), 1);
  }
  iQSyHeap heap(1, k64K);
  void* p = heap.Reallocate(nullptr, 50);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(TotalSize(p), 70u);
}

// Random allocate / free / reallocate / compact traffic of arbitrary (also odd) sizes on a
// small heap: after every step the invariants hold and every live payload is intact.
TEST(HeapInvariants, HoldUnderRandomTraffic) {
  iQSyHeap heap(9, k64K);
  std::mt19937 rng(12345);
  struct Live {
    unsigned size;
    uint8_t seed;
  };
  std::map<uint8_t*, Live> live;
  auto fill = [](uint8_t* p, const Live& l) {
    for (unsigned i = 0; i < l.size; ++i) p[i] = static_cast<uint8_t>(l.seed + i);
  };
  auto intact = [](const uint8_t* p, unsigned size, uint8_t seed) {
    for (unsigned i = 0; i < size; ++i)
      if (p[i] != static_cast<uint8_t>(seed + i)) return false;
    return true;
  };
  auto pick = [&]() {
    auto it = live.begin();
    std::advance(it, rng() % live.size());
    return it;
  };
  int served = 0;
  for (int step = 0; step < 20000; ++step) {
    const unsigned op = live.empty() ? 0 : rng() % 4;
    const unsigned size = rng() % 3000;
    const uint8_t seed = static_cast<uint8_t>(rng());
    if (op == 0) {
      uint8_t* p = static_cast<uint8_t*>(heap.Allocate(size));
      if (p != nullptr) {
        ++served;
        live[p] = {size, seed};
        fill(p, live[p]);
      }
    } else if (op == 1) {
      auto it = pick();
      ASSERT_TRUE(intact(it->first, it->second.size, it->second.seed)) << "step " << step;
      heap.Free(it->first);
      live.erase(it);
    } else if (op == 2) {
      auto it = pick();
      const Live old = it->second;
      uint8_t* q = static_cast<uint8_t*>(heap.Reallocate(it->first, size));
      if (q != nullptr) {
        ASSERT_TRUE(intact(q, std::min(old.size, size), old.seed)) << "step " << step;
        live.erase(it);
        live[q] = {size, seed};
        fill(q, live[q]);
      }
    } else {
      auto it = pick();
      const unsigned smaller = it->second.size == 0 ? 0 : rng() % it->second.size;
      heap.Compact(it->first, smaller);
      it->second.size = smaller;
      ASSERT_TRUE(intact(it->first, smaller, it->second.seed)) << "step " << step;
    }
    ASSERT_TRUE(HeapIsSound(heap)) << "step " << step << " op " << op;
  }
  EXPECT_GT(served, 1000);
  for (auto& l : live) {
    EXPECT_TRUE(intact(l.first, l.second.size, l.second.seed));
    heap.Free(l.first);
  }
  EXPECT_TRUE(HeapIsSound(heap));
  EXPECT_EQ(heap.CheckEmpty(), 1);
}

// The same through the buffer functions on a small library heap: their 4-byte rounding and
// their choice between moving, compacting and keeping a block keep the heap sound.
TEST(HeapInvariants, HoldUnderRandomBufferTraffic) {
  MemorySystemRun run;
  ASSERT_EQ(QvBeginMemorySystem(0.0625f), 1);  // 64 KB
  ASSERT_NE(qvLocalHeap, nullptr);
  std::mt19937 rng(777);
  std::vector<std::pair<uint8_t*, unsigned>> live;
  for (int step = 0; step < 20000; ++step) {
    const unsigned op = live.empty() ? 0 : rng() % 3;
    const unsigned size = 1 + rng() % 2500;
    if (op == 0) {
      uint8_t* p = static_cast<uint8_t*>(QvAllocateBuffer(size));
      if (p != nullptr) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4, 0u);
        memset(p, static_cast<int>(size & 0xFF), size);
        live.emplace_back(p, size);
      }
    } else {
      const size_t i = rng() % live.size();
      uint8_t* p = live[i].first;
      const unsigned old = live[i].second;
      for (unsigned k = 0; k < old; ++k) ASSERT_EQ(p[k], static_cast<uint8_t>(old & 0xFF)) << "step " << step;
      if (op == 1) {
        QvReleaseBuffer(p);
        live.erase(live.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        uint8_t* q = static_cast<uint8_t*>(QvReallocateBuffer(p, size));
        if (q != nullptr) {
          for (unsigned k = 0; k < std::min(old, size); ++k) ASSERT_EQ(q[k], static_cast<uint8_t>(old & 0xFF));
          memset(q, static_cast<int>(size & 0xFF), size);
          live[i] = {q, size};
        }
      }
    }
    ASSERT_TRUE(HeapIsSound(*qvLocalHeap)) << "step " << step << " op " << op;
  }
  for (auto& l : live) QvReleaseBuffer(l.first);
  EXPECT_EQ(qvLocalHeap->CheckEmpty(), 1);
}

// The size classes of the bins: 16-byte steps to 128 bytes, then four per power of two.
// Every class is one wider than the last at most, and a class above 128 spans at most a
// quarter of its upper bound, so a block of the next class always holds a request of the
// class below it.
TEST(HeapBins, ClassesFollowTheSizeTable) {
  const struct {
    uint32_t payload;
    int bin;
  } cases[] = {{0, 0},     {1, 1},      {16, 1},     {17, 2},     {128, 8},   {129, 9},
               {160, 9},   {161, 10},   {256, 12},   {257, 13},   {300, 13},  {4824, 29},
               {5120, 29}, {5121, 30},  {65536, 44}};
  for (const auto& c : cases) EXPECT_EQ(iQSyHeapBins::BinOf(c.payload), c.bin) << c.payload;

  uint32_t lower = 0;  // first payload of the current class
  for (uint32_t p = 1; p <= iQSyHeapBins::kMaxPayload; ++p) {
    const int bin = iQSyHeapBins::BinOf(p);
    const int before = iQSyHeapBins::BinOf(p - 1);
    ASSERT_TRUE(bin == before || bin == before + 1) << p;
    if (bin != before) {
      // [lower, p - 1] was one class.
      if (lower > 128) {
        ASSERT_LE(p - lower, (p - 1) / 4 + 1) << "class ending at " << p - 1;
      }
      lower = p;
    }
    ASSERT_LT(bin, iQSyHeapBins::kBins) << p;
  }
}

namespace {

constexpr unsigned k4M = 4u << 20;  // the bins keep payloads up to 8 KB here

bool Overlap(const void* a, unsigned aBytes, const void* b, unsigned bBytes) {
  const uint8_t* x = static_cast<const uint8_t*>(a);
  const uint8_t* y = static_cast<const uint8_t*>(b);
  return x < y + bBytes && y < x + aBytes;
}

}  // namespace

// A released block serves the next request of its own class when it is large enough, and
// any request of the class just below; never a larger request. A request the bins cannot
// serve gets a block split off the free lists at exactly its size.
TEST(HeapBins, AReleasedBlockServesOnlyRequestsItHolds) {
  const struct {
    unsigned kept, request;
    bool reused;
  } cases[] = {
      {300, 300, true},    // same size
      {300, 260, true},    // same class (256, 320], smaller
      {300, 304, false},   // same class, larger: must not be handed the 300-byte block
      {300, 250, true},    // the class below: every block of (256, 320] holds it
      {300, 200, false},   // two classes below: too wasteful, from the lists
      {300, 320, false},   // the top of the class
      {4824, 4824, true},  {4824, 5120, false}, {4824, 4100, true}, {4824, 4000, true},
      {4824, 3000, false}, {8192, 8192, true},
      {8196, 8196, false},  // beyond what the bins keep: freed into the lists at once
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kept << " kept, " << c.request << " asked");
    iQSyHeap heap(-1, k4M);
    void* kept = heap.AllocateScratch(c.kept);
    void* guard = heap.AllocateScratch(16);
    ASSERT_NE(kept, nullptr);
    heap.ReleaseScratch(kept);
    const bool inBins = QVGetMMUsed(QVGetMemHeader(kept)->sizeUsed) != 0;
    EXPECT_EQ(inBins, c.kept <= 8192);
    uint8_t* p = static_cast<uint8_t*>(heap.AllocateScratch(c.request));
    ASSERT_NE(p, nullptr);
    if (inBins) {
      EXPECT_EQ(p == kept, c.reused);
    }
    EXPECT_GE(TotalSize(p), c.request + kHF);
    if (!c.reused) {
      EXPECT_EQ(TotalSize(p), c.request + kHF) << "split off the lists at its size";
    }
    memset(guard, 0x5A, 16);
    memset(p, 0xA5, c.request);  // the whole request fits without touching the guard
    for (int i = 0; i < 16; ++i) ASSERT_EQ(static_cast<uint8_t*>(guard)[i], 0x5A) << "guard byte " << i;
    EXPECT_TRUE(HeapIsSound(heap));
    heap.ReleaseScratch(p);
    heap.ReleaseScratch(guard);
    EXPECT_EQ(heap.CheckEmpty(), 1);
  }
}

// Releasing a block twice keeps it once: two later requests of its class get two blocks.
TEST(HeapBins, ASecondReleaseKeepsNothingTwice) {
  iQSyHeap heap(-1, k4M);
  void* p = heap.AllocateScratch(300);
  void* guard = heap.AllocateScratch(16);
  ASSERT_NE(p, nullptr);
  heap.ReleaseScratch(p);
  heap.ReleaseScratch(p);
  EXPECT_TRUE(HeapIsSound(heap));
  void* a = heap.AllocateScratch(300);
  void* b = heap.AllocateScratch(300);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a, p);
  EXPECT_FALSE(Overlap(a, 300, b, 300));
  // A block released while free in the lists is ignored too.
  heap.ReleaseScratch(a);
  heap.ReleaseScratch(b);
  heap.DrainBins();
  ASSERT_EQ(QVGetMMUsed(QVGetMemHeader(a)->sizeUsed), 0);
  heap.ReleaseScratch(a);
  EXPECT_TRUE(heap.Bins().Empty());
  EXPECT_TRUE(HeapIsSound(heap));
  heap.ReleaseScratch(guard);
  EXPECT_EQ(heap.CheckEmpty(), 1);
}

// Each class keeps kPerBin blocks; further releases of the class, and blocks larger than
// the bins keep, go straight back to the free lists.
TEST(HeapBins, FullBinsAndLargeBlocksGoToTheLists) {
  iQSyHeap heap(-1, k4M);
  std::vector<void*> held;
  for (uint32_t i = 0; i < iQSyHeapBins::kPerBin + 2; ++i) {
    held.push_back(heap.AllocateScratch(300));
    held.push_back(heap.AllocateScratch(16));  // keeps the 300-byte blocks apart
  }
  void* large = heap.AllocateScratch(8196);
  void* last = heap.AllocateScratch(16);
  for (size_t i = 0; i < held.size(); i += 2) heap.ReleaseScratch(held[i]);
  heap.ReleaseScratch(large);
  int kept = 0, freed = 0;
  for (size_t i = 0; i < held.size(); i += 2) ++(QVGetMMUsed(QVGetMemHeader(held[i])->sizeUsed) ? kept : freed);
  EXPECT_EQ(kept, static_cast<int>(iQSyHeapBins::kPerBin));
  EXPECT_EQ(freed, 2);
  EXPECT_EQ(QVGetMMUsed(QVGetMemHeader(large)->sizeUsed), 0);
  EXPECT_TRUE(HeapIsSound(heap));
  for (size_t i = 1; i < held.size(); i += 2) heap.ReleaseScratch(held[i]);
  heap.ReleaseScratch(last);
  EXPECT_EQ(heap.CheckEmpty(), 1);
}

// Every operation of the heap besides the two scratch ones sees kept blocks as free: the
// bins are empty afterwards, the kept block is merged into the lists, and the heap is sound.
TEST(HeapBins, EveryOtherOperationHandsKeptBlocksBack) {
  const struct {
    const char* name;
    void (*run)(iQSyHeap& heap, void* other);
  } operations[] = {
      {"CheckEmpty", [](iQSyHeap& heap, void*) { EXPECT_EQ(heap.CheckEmpty(), 0); }},
      {"GetFreeList", [](iQSyHeap& heap, void*) { heap.GetFreeList(0); }},
      {"SetFreeList", [](iQSyHeap& heap, void*) { heap.SetFreeList(-1, nullptr); }},
      {"FindFreeBlock", [](iQSyHeap& heap, void*) {
         int list = -1;
         EXPECT_NE(heap.FindFreeBlock(0, 300, &list), nullptr);
       }},
      {"Allocate", [](iQSyHeap& heap, void*) { heap.Free(heap.Allocate(8)); }},
      {"Free", [](iQSyHeap& heap, void* other) { heap.Free(other); }},
      {"Compact", [](iQSyHeap& heap, void* other) { heap.Compact(other, 100); }},
      {"Reallocate", [](iQSyHeap& heap, void* other) { heap.Free(heap.Reallocate(other, 2000)); }},
  };
  for (const auto& op : operations) {
    SCOPED_TRACE(op.name);
    iQSyHeap heap(-1, k4M);
    void* kept = heap.AllocateScratch(300);
    void* other = heap.AllocateScratch(400);
    ASSERT_NE(other, nullptr);
    heap.ReleaseScratch(kept);
    ASSERT_FALSE(heap.Bins().Empty());
    op.run(heap, other);
    EXPECT_TRUE(heap.Bins().Empty());
    EXPECT_EQ(QVGetMMUsed(QVGetMemHeader(kept)->sizeUsed), 0);
    EXPECT_TRUE(HeapIsSound(heap));
  }
}

// A kept block does not outlive CheckEmpty: once handed back and merged, its memory can go
// to a large block from the lists, and no later request gets it a second time.
TEST(HeapBins, NothingKeptSurvivesCheckEmpty) {
  iQSyHeap heap(-1, k4M);
  void* p = heap.AllocateScratch(300);
  ASSERT_NE(p, nullptr);
  heap.ReleaseScratch(p);
  EXPECT_EQ(heap.CheckEmpty(), 1);
  EXPECT_TRUE(heap.Bins().Empty());
  void* large = heap.AllocateScratch(100000);  // starts where p was
  ASSERT_NE(large, nullptr);
  ASSERT_TRUE(Overlap(large, 100000, p, 300));
  void* q = heap.AllocateScratch(300);
  ASSERT_NE(q, nullptr);
  EXPECT_FALSE(Overlap(large, 100000, q, 300));
  heap.ReleaseScratch(q);
  heap.ReleaseScratch(large);
  EXPECT_EQ(heap.CheckEmpty(), 1);
}

// A request that no free block fits takes the kept blocks back first: it fails only when the
// heap cannot serve it with everything released merged, and failing changes nothing.
TEST(HeapBins, KeptBlocksGoBackBeforeARequestFails) {
  iQSyHeap heap(-1, k4M);
  std::vector<void*> blocks;
  for (void* p; (p = heap.AllocateScratch(8000)) != nullptr;) blocks.push_back(p);
  ASSERT_GT(blocks.size(), 500u);
  for (void* p : blocks) heap.ReleaseScratch(p);
  EXPECT_FALSE(heap.Bins().Empty());
  void* most = heap.AllocateScratch(k4M - 1000);  // needs every block merged
  ASSERT_NE(most, nullptr);
  EXPECT_TRUE(heap.Bins().Empty());
  heap.ReleaseScratch(most);
  EXPECT_EQ(QVGetMMUsed(QVGetMemHeader(most)->sizeUsed), 0) << "larger than the bins keep";

  void* a = heap.AllocateScratch(300);
  heap.ReleaseScratch(a);
  EXPECT_FALSE(heap.Bins().Empty());
  EXPECT_EQ(heap.AllocateScratch(k4M), nullptr);
  EXPECT_TRUE(HeapIsSound(heap));
  EXPECT_EQ(heap.CheckEmpty(), 1);
}

// Random scratch traffic of the sizes the solver uses and of arbitrary ones, some blocks
// released twice in a row: no block handed out overlaps another held one, every held payload
// stays intact, and after every step the heap and its bins are sound.
TEST(HeapBins, NoBlockIsHandedOutTwiceUnderRandomTraffic) {
  iQSyHeap heap(-1, 1u << 20);  // the bins keep payloads up to 2 KB
  std::mt19937 rng(4242);
  struct Held {
    unsigned size;
    uint8_t seed;
  };
  std::map<uint8_t*, Held> held;
  const unsigned solverSizes[] = {4824, 300, 84, 124, 20};
  int served = 0;
  for (int step = 0; step < 20000; ++step) {
    const unsigned op = held.empty() ? 0 : rng() % 4;
    if (op <= 1) {
      const unsigned size = op == 0 ? solverSizes[rng() % 5] : 4 * (rng() % 900);
      uint8_t* p = static_cast<uint8_t*>(heap.AllocateScratch(size));
      if (p == nullptr) continue;
      ++served;
      auto next = held.lower_bound(p);
      if (next != held.end()) {
        ASSERT_FALSE(Overlap(p, size, next->first, next->second.size)) << "step " << step;
      }
      if (next != held.begin()) {
        auto prev = std::prev(next);
        ASSERT_FALSE(Overlap(p, size, prev->first, prev->second.size)) << "step " << step;
      }
      const Held h{size, static_cast<uint8_t>(rng())};
      for (unsigned i = 0; i < size; ++i) p[i] = static_cast<uint8_t>(h.seed + i);
      held[p] = h;
    } else {
      auto it = held.begin();
      std::advance(it, rng() % held.size());
      for (unsigned i = 0; i < it->second.size; ++i)
        ASSERT_EQ(it->first[i], static_cast<uint8_t>(it->second.seed + i)) << "step " << step;
      heap.ReleaseScratch(it->first);
      if (op == 3 && rng() % 4 == 0) heap.ReleaseScratch(it->first);  // ignored
      held.erase(it);
    }
    ASSERT_TRUE(HeapIsSound(heap)) << "step " << step << " op " << op;
  }
  EXPECT_GT(served, 5000);
  for (auto& h : held) heap.ReleaseScratch(h.first);
  EXPECT_EQ(heap.CheckEmpty(), 1);
}
