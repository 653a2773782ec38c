// Tests of the memory system: start and stop, the buffer functions on the library's heap
// and on the system allocator, the system-allocator wrappers, and the heap's ownership by
// the thread that uses it (taken back by any other).
#include "runtime/QvMemory.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/QvHeap.h"
#include "runtime/platform/QvProcessBarrier.h"

namespace {

// Tests the allocator by reading the block headers it leaves in its arena. Between begin and end
// the buffer functions work on the one heap in qvLocalHeap; outside that span, or when no heap
// could be made, they pass requests to the system allocator. Block totals include 16 header and 4
// foot bytes, and a size word packs the total with a used flag. Tests on a running heap usually
// finish with CheckEmpty, which shows a block that was leaked or not merged back.
constexpr unsigned kHF = kQVMemHeadFootSize;  // 20 bytes
constexpr unsigned kDefaultArena = 52428800;  // 50 MB

// Returns the packed word, so compare it with QVSetMMSizeUsed(total, used) and not with a plain
// byte count.
uint32_t SizeWord(void* p) { return QVGetMemHeader(p)->sizeUsed; }

// Distance from the arena start to the block's header, not to its payload. It reads qvLocalHeap,
// so the heap must be running.
uint32_t HeaderOffset(const void* p) {
  return static_cast<uint32_t>(static_cast<const uint8_t*>(p) - qvLocalHeap->arena) - kQVMemHeadSize;
}

// The reverse step, used to inspect the neighbour behind a block; the offset must be one where a
// block starts.
const iQSyMemHeader* HeaderAtOffset(uint32_t offset) {
  return reinterpret_cast<const iQSyMemHeader*>(qvLocalHeap->arena + offset);
}

// Every test leaves the memory system stopped.
class MemorySystem : public ::testing::Test {
 protected:
  // Runs after a failed ASSERT as well, and does nothing when the test has already ended the
  // system.
  void TearDown() override { QvEndMemorySystem(); }
};

}  // namespace

TEST(MemoryWrappers, ForwardToTheSystemAllocator) {
  QvFree(nullptr);
  char* p = static_cast<char*>(QvRealloc(nullptr, 16));  // as QvMalloc(16)
  ASSERT_NE(p, nullptr);
  memcpy(p, "0123456789abcdef", 16);
  p = static_cast<char*>(QvRealloc(p, 4096));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(memcmp(p, "0123456789abcdef", 16), 0);
  free(p);  // system memory: free() accepts it
  void* q = QvMalloc(100);
  ASSERT_NE(q, nullptr);
  QvFree(q);
  for (unsigned alignment : {8u, 64u, 4096u}) {
    char* a = static_cast<char*>(QvMallocAligned(100, alignment));
    ASSERT_NE(a, nullptr) << alignment;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % alignment, 0u) << alignment;
    memset(a, 1, 100);
    QvFree(a);
  }
  EXPECT_EQ(QvMallocAligned(100, 24), nullptr);  // not a power of two
  EXPECT_EQ(QvMallocAligned(100, 4), nullptr);   // less than a pointer
}

TEST_F(MemorySystem, StoppedBuffersComeFromTheSystemAllocator) {
  EXPECT_EQ(qvUseCustomMemFunction, 0);
  EXPECT_EQ(qvLocalHeap, nullptr);
  char* p = static_cast<char*>(QvAllocateBuffer(10));
  ASSERT_NE(p, nullptr);
  memcpy(p, "abcdefghij", 10);
  p = static_cast<char*>(QvReallocateBuffer(p, 100000));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(memcmp(p, "abcdefghij", 10), 0);
  free(p);
  QvReleaseBuffer(QvReallocateBuffer(nullptr, 8));
  QvReleaseBuffer(nullptr);
  QvEndMemorySystem();  // not running: nothing happens
  EXPECT_EQ(qvUseCustomMemFunction, 0);
}

TEST_F(MemorySystem, BeginsOnceWithTheDefaultHeap) {
  EXPECT_FLOAT_EQ(qvDefaultMemSize, 50.0f);
  EXPECT_EQ(qvBaseP, 12);
  EXPECT_EQ(qvSmallFregment, 0);
  ASSERT_EQ(QvBeginMemorySystem(qvDefaultMemSize), 1);
  iQSyHeap* heap = qvLocalHeap;
  ASSERT_NE(heap, nullptr);
  // A second begin is refused with 0 and its size is ignored; the running heap stays as it was.
  EXPECT_EQ(QvBeginMemorySystem(1.0f), 0);
  EXPECT_EQ(qvLocalHeap, heap);

  EXPECT_EQ(qvUseCustomMemFunction, 1);
  EXPECT_EQ(qvHeadBlockSize, 16);
  EXPECT_EQ(qvFootBlockSize, 4);
  EXPECT_EQ(qvHeadFootBlockSize, 20);
  EXPECT_EQ(qvLocalHeapLength, static_cast<int>(kDefaultArena));
  EXPECT_EQ(qvMemCS.sectionId, 100);
  EXPECT_EQ(heap->id, -1);
  EXPECT_EQ(heap->length, kDefaultArena);

  // A heap with nothing allocated is one free block in the last list, so lists 0 to 8 are empty.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(heap->GetFreeList(i), nullptr) << i;
  const iQSyMemHeader* whole = heap->GetFreeList(9);
  ASSERT_NE(whole, nullptr);
  // 52,428,800 - 40: the first block starts 20 bytes into the arena, and another 20 stay unused at
  // the end.
  EXPECT_EQ(whole->sizeUsed, QVSetMMSizeUsed(52428760, 0));
  EXPECT_EQ(whole->next, 0u);
  EXPECT_EQ(heap->CheckEmpty(), 1);

  QvEndMemorySystem();
  EXPECT_EQ(qvUseCustomMemFunction, 0);
  EXPECT_EQ(qvLocalHeap, nullptr);
  EXPECT_EQ(qvMemCS.sectionId, 0);
  EXPECT_EQ(QvBeginMemorySystem(qvDefaultMemSize), 1);  // can start again
}

TEST_F(MemorySystem, HeapLengthIsTruncatedSinglePrecisionMegabytes) {
  // The length is megabytes x 1,048,576 with the fraction dropped: 1.0e-4 gives 104.86 and so 104,
  // 0.00006 gives 62.9 and so 62.
  const struct {
    float megabytes;
    int length;
  } cases[] = {{0.0625f, 65536}, {1.0e-4f, 104}, {2.5f, 2621440}, {0.00006f, 62}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.megabytes);
    ASSERT_EQ(QvBeginMemorySystem(c.megabytes), 1);
    ASSERT_NE(qvLocalHeap, nullptr);
    EXPECT_EQ(qvLocalHeapLength, c.length);
    EXPECT_EQ(qvLocalHeap->length, static_cast<unsigned>(c.length));
    EXPECT_EQ(qvLocalHeap->CheckEmpty(), 1);
    QvEndMemorySystem();
  }
}

// Sizes that cannot make a heap still start the memory system, without a heap: the buffer
// functions keep to the system allocator.
TEST_F(MemorySystem, UnusableSizesRunWithoutAHeap) {
  // 0.00005 MB is 52 bytes, which leaves 12 after the 40 reserved at the ends, less than an empty
  // block of 20. 2048 MB is 2,147,483,648, one more than an int can hold.
  for (float megabytes : {0.0f, 0.00005f, -1.0f, 2048.0f, 1.0e12f, nanf("")}) {
    SCOPED_TRACE(megabytes);
    ASSERT_EQ(QvBeginMemorySystem(megabytes), 1);
    EXPECT_EQ(qvUseCustomMemFunction, 1);
    EXPECT_EQ(qvLocalHeap, nullptr);
    EXPECT_EQ(qvLocalHeapLength, 0);
    void* p = QvAllocateBuffer(1u << 20);
    ASSERT_NE(p, nullptr);
    QvReleaseBuffer(p);
    QvEndMemorySystem();
  }
}

TEST_F(MemorySystem, AllocateRoundsToFourBytes) {
  ASSERT_EQ(QvBeginMemorySystem(qvDefaultMemSize), 1);
  // The total is the size rounded up to a multiple of 4, plus 20: 5 becomes 8 and then 28, 4093
  // becomes 4096 and then 4116. A request for 0 still gets a block of header and foot alone.
  const struct {
    unsigned size, total;
  } cases[] = {{0, 20}, {1, 24}, {3, 24}, {4, 24}, {5, 28}, {8, 28}, {4093, 4116}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    void* p = QvAllocateBuffer(c.size);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(SizeWord(p), QVSetMMSizeUsed(c.total, 1));
    QvReleaseBuffer(p);
    EXPECT_EQ(qvLocalHeap->CheckEmpty(), 1);
  }
}

TEST_F(MemorySystem, FirstBufferIsSplitFromTheWholeArena) {
  ASSERT_EQ(QvBeginMemorySystem(qvDefaultMemSize), 1);
  void* p = QvAllocateBuffer(1);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(HeaderOffset(p), kHF);
  EXPECT_EQ(SizeWord(p), QVSetMMSizeUsed(24, 1));
  EXPECT_EQ(QVGetMemHeader(p)->heapId, -1);
  const iQSyMemHeader* rest = qvLocalHeap->GetFreeList(9);
  ASSERT_NE(rest, nullptr);
  // The buffer is cut from the front of the free block, so the remainder starts at 20 + 24 = 44.
  EXPECT_EQ(qvLocalHeap->OffsetOf(rest), kHF + 24);
  EXPECT_EQ(rest->sizeUsed, QVSetMMSizeUsed(52428760 - 24, 0));
  EXPECT_EQ(qvLocalHeap->CheckEmpty(), 0);
  QvReleaseBuffer(p);
  EXPECT_EQ(qvLocalHeap->CheckEmpty(), 1);
}

TEST_F(MemorySystem, OversizedRequestsGetNullAndNoFallback) {
  ASSERT_EQ(QvBeginMemorySystem(qvDefaultMemSize), 1);
  // 52,428,744 + 20 > 52,428,760; 0xFFFFFFEC + 20 wraps in 32 bits, 0xFFFFFFFD and up when
  // rounded to 4.
  for (unsigned size : {52428741u, kDefaultArena, 0x7FFFFFFFu, 0xFFFFFFECu, 0xFFFFFFFDu, 0xFFFFFFFFu}) {
    EXPECT_EQ(QvAllocateBuffer(size), nullptr) << size;
    // A refused request must not have split or marked the free block on the way.
    EXPECT_EQ(qvLocalHeap->CheckEmpty(), 1);
  }
  // 52,428,740 + 20 uses up all 52,428,760 bytes. Even a request for 0 bytes needs 20 more, so the
  // next allocation fails.
  void* all = QvAllocateBuffer(52428740);  // exactly the whole free block
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(SizeWord(all), QVSetMMSizeUsed(52428760, 1));
  EXPECT_EQ(QvAllocateBuffer(0), nullptr);
  QvReleaseBuffer(all);
  EXPECT_EQ(qvLocalHeap->CheckEmpty(), 1);
}

// While the heap runs but its lock cannot be taken, the buffer functions refuse instead of
// working on the heap unlocked: nothing is allocated, moved or freed.
TEST_F(MemorySystem, AnUnusableLockRefusesInsteadOfRunningUnlocked) {
  ASSERT_EQ(QvBeginMemorySystem(qvDefaultMemSize), 1);
  void* kept = QvAllocateBuffer(400);
  ASSERT_NE(kept, nullptr);
  const uint32_t keptWord = SizeWord(kept);
  const int16_t identifier = qvMemCS.sectionId;
  // Only the identifier is changed, so restoring it makes the same lock usable again.
  qvMemCS.sectionId = 0;  // unusable, as after its deletion
  EXPECT_EQ(QvAllocateBuffer(64), nullptr);
  EXPECT_EQ(QvReallocateBuffer(kept, 4000), nullptr);
  // Release returns nothing, so its refusal shows only in the size word, which is compared once
  // the identifier is back.
  QvReleaseBuffer(kept);
  qvMemCS.sectionId = identifier;
  EXPECT_EQ(SizeWord(kept), keptWord) << "the block was touched without the lock";
  QvReleaseBuffer(kept);
  EXPECT_EQ(qvLocalHeap->CheckEmpty(), 1) << "nothing else was allocated";
}

// A block of total 420 bytes (400 payload) resized to n: moved when 420 < n + 20, compacted
// when 420 > n + 40, else kept as it is. A used guard right of it keeps the tail apart.
TEST_F(MemorySystem, ReallocateMovesCompactsOrKeeps) {
  // The size is rounded up to 4 before the limits apply. 377 counts as 380, and 420 > 420 is
  // false, so the block is kept. 376 gives 420 > 416, so it shrinks to 396 and frees 24. 401
  // counts as 404, and 420 < 424 moves it.
  const struct {
    unsigned size;
    bool moved;
    unsigned total;     // block size afterwards
    unsigned freeTail;  // free block left behind the kept block, 0 for none
  } cases[] = {
      {400, false, 420, 0}, {397, false, 420, 0}, {380, false, 420, 0}, {377, false, 420, 0},
      {376, false, 396, 24}, {0, false, 20, 400},  {401, true, 424, 0},  {1000, true, 1020, 0},
  };
  ASSERT_EQ(QvBeginMemorySystem(0.0625f), 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    uint8_t* p = static_cast<uint8_t*>(QvAllocateBuffer(400));
    void* guard = QvAllocateBuffer(4);
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 400; ++i) p[i] = static_cast<uint8_t>(i ^ 0x5A);
    uint8_t* q = static_cast<uint8_t*>(QvReallocateBuffer(p, c.size));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q != p, c.moved);
    EXPECT_EQ(SizeWord(q), QVSetMMSizeUsed(c.total, 1));
    // Only bytes present both before and after the resize have a defined value.
    const unsigned kept = c.size < 400 ? c.size : 400;
    for (unsigned i = 0; i < kept; ++i) ASSERT_EQ(q[i], static_cast<uint8_t>(i ^ 0x5A)) << i;
    if (c.moved) {
      // The old block was the first in the arena, with no left neighbour to merge into, so its
      // header is still in place and now reads as free.
      EXPECT_EQ(QVGetMMUsed(SizeWord(p)), 0);
    } else if (c.freeTail != 0) {
      // The freed tail starts where the shrunken block ends, for size 376 at 396 bytes behind the
      // kept header.
      EXPECT_EQ(HeaderAtOffset(HeaderOffset(q) + c.total)->sizeUsed, QVSetMMSizeUsed(c.freeTail, 0));
    }
    QvReleaseBuffer(q);
    QvReleaseBuffer(guard);
    EXPECT_EQ(qvLocalHeap->CheckEmpty(), 1);
  }
}

TEST_F(MemorySystem, FailedReallocateKeepsTheOldBuffer) {
  ASSERT_EQ(QvBeginMemorySystem(0.0625f), 1);
  char* p = static_cast<char*>(QvAllocateBuffer(32));
  ASSERT_NE(p, nullptr);
  memcpy(p, "keep me", 8);
  // 70,000 exceeds the 65,536-byte arena. The other two overflow 32 bits once rounding and the
  // extra 20 bytes are added: 0xFFFFFFF0 + 20 would wrap to 4.
  for (unsigned size : {70000u, 0xFFFFFFF0u, 0xFFFFFFFFu}) {
    EXPECT_EQ(QvReallocateBuffer(p, size), nullptr) << size;
    // 32 + 20 = 52, still marked used: a failed resize neither frees nor changes the old block.
    EXPECT_EQ(SizeWord(p), QVSetMMSizeUsed(52, 1));
    EXPECT_STREQ(p, "keep me");
  }
  void* fresh = QvReallocateBuffer(nullptr, 10);  // as QvAllocateBuffer(10)
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(SizeWord(fresh), QVSetMMSizeUsed(32, 1));
  QvReleaseBuffer(fresh);
  QvReleaseBuffer(p);
  EXPECT_EQ(qvLocalHeap->CheckEmpty(), 1);
}

TEST_F(MemorySystem, ReleaseLeavesBlocksOfOtherHeapsAlone) {
  ASSERT_EQ(QvBeginMemorySystem(0.0625f), 1);
  void* p = QvAllocateBuffer(64);
  ASSERT_NE(p, nullptr);
  for (int16_t foreign : {0, 1, 0x7FFF}) {
    // Release compares the header's heap id with the running heap, whose id is -1, and leaves the
    // block alone when they differ.
    QVGetMemHeader(p)->heapId = foreign;
    QvReleaseBuffer(p);
    EXPECT_EQ(QVGetMMUsed(SizeWord(p)), 1) << foreign;
  }
  // The true id has to be back before the block can be freed and the heap become empty.
  QVGetMemHeader(p)->heapId = -1;
  QvReleaseBuffer(nullptr);
  QvReleaseBuffer(p);
  EXPECT_EQ(qvLocalHeap->CheckEmpty(), 1);
}

TEST_F(MemorySystem, AfterEndBuffersComeFromTheSystemAllocatorAgain) {
  ASSERT_EQ(QvBeginMemorySystem(0.0625f), 1);
  QvReleaseBuffer(QvAllocateBuffer(16));
  QvEndMemorySystem();
  EXPECT_EQ(qvLocalHeap, nullptr);
  // Larger than the 64 KB heap that was running: only the system allocator can serve it.
  char* p = static_cast<char*>(QvAllocateBuffer(1 << 20));
  ASSERT_NE(p, nullptr);
  p[(1 << 20) - 1] = 1;
  free(p);
}

// Threads that drive different instances share the heap; the lock keeps them apart.
TEST_F(MemorySystem, BuffersStayIntactAcrossThreads) {
  // At most 16 buffers of about 2 KB are held at once, roughly 32 KB plus the resized copies, so a
  // null here is an error and not a full heap.
  ASSERT_EQ(QvBeginMemorySystem(1.0f), 1);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      // Fixed seeds repeat each thread's sizes from run to run; only the interleaving varies.
      std::mt19937 rng(static_cast<unsigned>(t) + 1);
      for (int round = 0; round < 5000; ++round) {
        uint8_t* held[4];
        unsigned sizes[4];
        for (int k = 0; k < 4; ++k) {
          sizes[k] = 16 + rng() % 2000;
          held[k] = static_cast<uint8_t*>(QvAllocateBuffer(sizes[k]));
          if (held[k] == nullptr) {
            ++failures;
            sizes[k] = 0;
            continue;
          }
          // The fill value differs for each thread and slot, for example 33 for thread 2, slot 1,
          // so a write from another buffer shows up.
          memset(held[k], t * 16 + k, sizes[k]);
        }
        if (round % 2 == 1 && held[1] != nullptr) {
          // The added 500 bytes are never filled, so sizes[1] keeps the old length and only the
          // copied part is compared.
          held[1] = static_cast<uint8_t*>(QvReallocateBuffer(held[1], sizes[1] + 500));
          if (held[1] == nullptr) ++failures;  // the old buffer is lost to the test, not freed
        }
        for (int k = 0; k < 4; ++k) {
          if (held[k] == nullptr) continue;
          for (unsigned i = 0; i < sizes[k]; ++i) {
            if (held[k][i] != static_cast<uint8_t>(t * 16 + k)) {
              ++failures;
              // One damaged buffer counts as one failure, however many of its bytes are wrong.
              break;
            }
          }
          QvReleaseBuffer(held[k]);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(qvLocalHeap->CheckEmpty(), 1);
}

namespace {

// Buffer operations enough to make the calling thread the heap's owner from any state the
// gate can be in (the run it asks for doubles with each take-back, up to 4,096).
void UseTheHeapAlone(int pairs = 5000) {
  for (int i = 0; i < pairs; ++i) QvReleaseBuffer(QvAllocateBuffer(64));
}

// Nothing can own the heap where the platform has no process-wide barrier: every operation
// takes the lock, and the ownership cases do not apply.
bool OwnershipAvailable() { return QVEnableProcessBarrier() == 1; }

}  // namespace

// The thread that keeps using the heap owns it; a buffer it holds released on another thread
// (the other thread takes the heap back first) goes back to the heap all the same, and after
// a stop and start nobody owns it.
TEST_F(MemorySystem, TheBusyThreadOwnsTheHeapAndAnotherTakesItBack) {
  if (!OwnershipAvailable()) GTEST_SKIP() << "no process-wide barrier: every operation takes the lock";
  ASSERT_EQ(QvBeginMemorySystem(1.0f), 1);
  EXPECT_EQ(qvHeapGate.OwnedByCaller(), 0);
  UseTheHeapAlone();
  ASSERT_EQ(qvHeapGate.OwnedByCaller(), 1);

  char* held = static_cast<char*>(QvAllocateBuffer(1000));
  ASSERT_NE(held, nullptr);
  memcpy(held, "made by the owner", 18);
  EXPECT_EQ(QvAllocateBuffer(2u << 20), nullptr) << "larger than the heap: null for the owner too";
  bool intact = false;
  int ownedThere = -1;
  std::thread other([&] {
    intact = strcmp(held, "made by the owner") == 0;
    QvReleaseBuffer(held);
    UseTheHeapAlone();
    ownedThere = qvHeapGate.OwnedByCaller();
  });
  other.join();
  EXPECT_TRUE(intact);
  EXPECT_EQ(ownedThere, 1);
  char* again = static_cast<char*>(QvAllocateBuffer(1000));
  EXPECT_EQ(again, held) << "the block released on the other thread is the one to take again";
  QvReleaseBuffer(again);
  EXPECT_EQ(qvHeapGate.OwnedByCaller(), 0);
  EXPECT_EQ(qvLocalHeap->CheckEmpty(), 1);

  UseTheHeapAlone();
  EXPECT_EQ(qvHeapGate.OwnedByCaller(), 1);
  QvEndMemorySystem();
  ASSERT_EQ(QvBeginMemorySystem(1.0f), 1);
  EXPECT_EQ(qvHeapGate.OwnedByCaller(), 0);
}

// The owner's operations refuse like everyone's when the lock cannot be taken.
TEST_F(MemorySystem, AnUnusableLockRefusesTheOwnerToo) {
  if (!OwnershipAvailable()) GTEST_SKIP() << "no process-wide barrier: every operation takes the lock";
  ASSERT_EQ(QvBeginMemorySystem(1.0f), 1);
  void* kept = QvAllocateBuffer(400);
  ASSERT_NE(kept, nullptr);
  UseTheHeapAlone();
  ASSERT_EQ(qvHeapGate.OwnedByCaller(), 1);
  const uint32_t keptWord = SizeWord(kept);
  const int16_t identifier = qvMemCS.sectionId;
  qvMemCS.sectionId = 0;
  EXPECT_EQ(QvAllocateBuffer(64), nullptr);
  EXPECT_EQ(QvReallocateBuffer(kept, 4000), nullptr);
  QvReleaseBuffer(kept);
  qvMemCS.sectionId = identifier;
  EXPECT_EQ(SizeWord(kept), keptWord);
  QvReleaseBuffer(kept);
  EXPECT_EQ(qvLocalHeap->CheckEmpty(), 1);
}

// One thread takes buffers (owning the heap most of the time), fills them and hands them to
// a second thread, which checks and releases them while the first goes on with buffers of
// its own; each hand-over and release takes the heap back from whichever thread owns it.
// Nothing is lost or damaged, and the heap ends empty.
TEST_F(MemorySystem, BuffersReleasedOnAnotherThreadGoBackWhileTheOwnerWorks) {
  ASSERT_EQ(QvBeginMemorySystem(4.0f), 1);
  constexpr int kHandOvers = 3000;
  constexpr size_t kMaxQueued = 64;  // bounds what the heap must hold at once
  std::mutex queueLock;
  std::condition_variable changed;
  std::deque<std::pair<uint8_t*, unsigned>> queue;
  std::atomic<int> failures{0};
  std::thread consumer([&] {
    for (int received = 0; received < kHandOvers; ++received) {
      std::pair<uint8_t*, unsigned> item;
      {
        std::unique_lock<std::mutex> lock(queueLock);
        changed.wait(lock, [&] { return !queue.empty(); });
        item = queue.front();
        queue.pop_front();
      }
      changed.notify_all();
      if (item.first == nullptr) continue;  // counted by the producer
      for (unsigned i = 0; i < item.second; ++i) {
        if (item.first[i] != static_cast<uint8_t>(item.second + i)) {
          ++failures;
          break;
        }
      }
      QvReleaseBuffer(item.first);
    }
  });
  std::mt19937 rng(99);
  for (int n = 0; n < kHandOvers; ++n) {
    // A frame's worth of the producer's own buffers between hand-overs.
    const int own = 1 + static_cast<int>(rng() % 40);
    for (int k = 0; k < own; ++k) {
      void* p = QvAllocateBuffer(16 + rng() % 3000);
      if (p == nullptr) ++failures;
      QvReleaseBuffer(p);
    }
    const unsigned size = 1 + rng() % 5000;
    uint8_t* p = static_cast<uint8_t*>(QvAllocateBuffer(size));
    if (p == nullptr) {
      ++failures;
    } else {
      for (unsigned i = 0; i < size; ++i) p[i] = static_cast<uint8_t>(size + i);
    }
    {
      std::unique_lock<std::mutex> lock(queueLock);
      changed.wait(lock, [&] { return queue.size() < kMaxQueued; });
      queue.emplace_back(p, size);
    }
    changed.notify_all();
  }
  consumer.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(qvLocalHeap->CheckEmpty(), 1);
}

// Released buffers wait in the heap's bins, which stop with the heap: after a stop and a
// start nothing of the old heap is handed out, and the new heap starts with empty bins.
TEST_F(MemorySystem, KeptBuffersDoNotOutliveAStop) {
  ASSERT_EQ(QvBeginMemorySystem(4.0f), 1);
  UseTheHeapAlone();
  QvReleaseBuffer(QvAllocateBuffer(300));
  ASSERT_FALSE(qvLocalHeap->Bins().Empty());
  QvEndMemorySystem();
  ASSERT_EQ(QvBeginMemorySystem(4.0f), 1);
  EXPECT_TRUE(qvLocalHeap->Bins().Empty());
  uint8_t* p = static_cast<uint8_t*>(QvAllocateBuffer(300));
  ASSERT_NE(p, nullptr);
  EXPECT_GE(p, qvLocalHeap->arena);
  EXPECT_LE(p + 300, qvLocalHeap->arena + qvLocalHeap->length);
  EXPECT_EQ(HeaderOffset(p), kHF) << "split off the fresh arena";
  memset(p, 1, 300);
  QvReleaseBuffer(p);
  EXPECT_EQ(qvLocalHeap->CheckEmpty(), 1);
}

// One thread takes and gives back buffers of the solver's sizes frame after frame (owning the
// heap while the other leaves it alone) and hands some buffers to a second thread, which
// releases them between runs of buffers of its own, so the heap keeps changing hands while
// both keep blocks in the bins. Every buffer is registered while held: none is ever handed
// out while another held buffer overlaps it, no content is damaged, and the heap ends empty.
TEST_F(MemorySystem, NoBufferIsHandedOutTwiceWhileAnotherThreadReleases) {
  ASSERT_EQ(QvBeginMemorySystem(4.0f), 1);
  std::mutex registryLock;
  std::map<const uint8_t*, unsigned> registry;  // held buffers and their sizes
  std::atomic<int> failures{0};
  auto take = [&](unsigned size, uint8_t fill) -> uint8_t* {
    uint8_t* p = static_cast<uint8_t*>(QvAllocateBuffer(size));
    if (p == nullptr) {
      ++failures;
      return nullptr;
    }
    {
      std::lock_guard<std::mutex> lock(registryLock);
      auto next = registry.lower_bound(p);
      if (next != registry.end() && next->first < p + size) ++failures;
      if (next != registry.begin() && std::prev(next)->first + std::prev(next)->second > p) ++failures;
      registry[p] = size;
    }
    memset(p, fill, size);
    return p;
  };
  auto give = [&](uint8_t* p, unsigned size, uint8_t fill) {
    for (unsigned i = 0; i < size; ++i) {
      if (p[i] != fill) {
        ++failures;
        break;
      }
    }
    {
      std::lock_guard<std::mutex> lock(registryLock);
      registry.erase(p);
    }
    QvReleaseBuffer(p);
  };

  // Both threads go on until each has done its share while the other ran.
  constexpr int kFrames = 20000;
  constexpr int kOtherRuns = 2000;
  std::atomic<int> otherRuns{0};
  std::mutex queueLock;
  std::condition_variable changed;
  std::deque<std::pair<uint8_t*, unsigned>> queue;
  bool done = false;
  std::thread other([&] {
    std::mt19937 rng(7);
    for (;;) {
      std::pair<uint8_t*, unsigned> item{nullptr, 0};
      bool finished = false;
      {
        std::lock_guard<std::mutex> lock(queueLock);
        if (!queue.empty()) {
          item = queue.front();
          queue.pop_front();
        } else {
          finished = done;
        }
      }
      if (item.first != nullptr) {
        changed.notify_all();
        give(item.first, item.second, 0xB0);
      } else if (finished) {
        return;
      }
      // A run of its own, now and then long enough for the heap to become its own.
      const int run = rng() % 16 == 0 ? 64 : 1 + static_cast<int>(rng() % 3);
      for (int k = 0; k < run; ++k) {
        const unsigned size = 84 + 4 * (rng() % 100);
        uint8_t* own = take(size, 0xC0);
        if (own != nullptr) give(own, size, 0xC0);
      }
      otherRuns.fetch_add(1, std::memory_order_relaxed);
    }
  });
  const unsigned frame[] = {4824, 300, 84, 300, 84};
  for (int f = 0; f < kFrames || otherRuns.load(std::memory_order_relaxed) < kOtherRuns; ++f) {
    uint8_t* held[5];
    for (int k = 0; k < 5; ++k) held[k] = take(frame[k], static_cast<uint8_t>(k + 1));
    for (int k = 4; k >= 0; --k) {
      if (held[k] != nullptr) give(held[k], frame[k], static_cast<uint8_t>(k + 1));
    }
    if (f % 3 == 0) {
      const unsigned size = frame[f % 5];
      uint8_t* p = take(size, 0xB0);
      if (p != nullptr) {
        std::unique_lock<std::mutex> lock(queueLock);
        changed.wait(lock, [&] { return queue.size() < 16; });
        queue.emplace_back(p, size);
      }
      changed.notify_all();
    }
  }
  {
    std::lock_guard<std::mutex> lock(queueLock);
    done = true;
  }
  changed.notify_all();
  other.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(registry.empty());
  EXPECT_EQ(qvLocalHeap->CheckEmpty(), 1);
}
