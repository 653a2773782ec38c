// iQSyHeap: the fixed-size boundary-tag heap behind the scratch-buffer functions, with its
// block header iQSyMemHeader, the size-word helpers and the free-list index.
//
// Every block is [header 16 B][payload][footer 4 B]. Header and footer hold the same size
// word: bit 31 = used, bits 0-30 = total block size in bytes (header and footer included).
// The footer lets a block find its left neighbour, so freeing merges in constant time.
// Free blocks sit in ten doubly linked lists chosen by ceil(log2(size)) - qvBaseP.
//
// The buffer functions of QvMemory.h go through AllocateScratch and ReleaseScratch, which
// keep released blocks in size-class bins (QvHeapBins.h) for the next request of their
// class. Every other operation first hands the kept blocks back to the free lists, so it
// works on, and shows, the lists that the same calls would leave without the bins.
//
// The heap takes no lock; the buffer functions of QvMemory.h serialise access to the
// library's heap.
#ifndef QUVO_RUNTIME_QVHEAP_H
#define QUVO_RUNTIME_QVHEAP_H

#include <stddef.h>
#include <stdint.h>

#include "runtime/QvHeapBins.h"
#include "runtime/QvMemory.h"  // qvBaseP

// Packed (alignment 1): payload sizes are only rounded to 4 bytes by the buffer functions,
// and a heap used directly may carve blocks at any byte offset, so a header can sit at any
// address. Field access through a packed struct is defined there; on 4-byte aligned headers
// it compiles to plain loads.
#pragma pack(push, 1)
struct iQSyMemHeader {
  uint32_t sizeUsed;  // size word: bit 31 used, bits 0-30 total size, bytes
  uint32_t prev;      // arena offset of the previous block in the same free list; 0 = none
  uint32_t next;      // arena offset of the next block in the same free list; 0 = none
  int16_t heapId;     // low 16 bits of the owning heap's id (-1 for the library's heap)
  int16_t listIndex;  // free list (0-9) that holds the block while it is free;
                      // kQVMemInBins while the block is kept in the heap's bins
};
#pragma pack(pop)
// Offset 0 is the start sentinel, which is never in a list, so 0 serves as "no link". The
// links are 32-bit offsets so that the header stays 16 bytes on 64-bit hosts too.
static_assert(sizeof(iQSyMemHeader) == 16, "block header must stay 16 bytes");
static_assert(alignof(iQSyMemHeader) == 1, "block header must be usable at any address");

// Header and footer sizes the heap is built with, bytes (the values that
// QvBeginMemorySystem publishes in qvHeadBlockSize / qvFootBlockSize / qvHeadFootBlockSize).
constexpr unsigned kQVMemHeadSize = sizeof(iQSyMemHeader);
constexpr unsigned kQVMemFootSize = 4;
constexpr unsigned kQVMemHeadFootSize = kQVMemHeadSize + kQVMemFootSize;
constexpr int kQVMemFreeLists = 10;
// listIndex of a used block that the heap's bins keep for reuse.
constexpr int16_t kQVMemInBins = -1;

// Size-word packing.
inline uint32_t QVGetMMSize(uint32_t w) { return w & 0x7FFFFFFFu; }
inline int QVGetMMUsed(uint32_t w) { return (w & 0x80000000u) != 0 ? 1 : 0; }
inline uint32_t QVSetMMSize(uint32_t w, uint32_t size) {
  return (w & 0x80000000u) | (size & 0x7FFFFFFFu);
}
inline uint32_t QVSetMMUsed(uint32_t w, int used) {
  return (used != 0 ? 0x80000000u : 0u) | (w & 0x7FFFFFFFu);
}
inline uint32_t QVSetMMSizeUsed(uint32_t size, int used) {
  return QVSetMMUsed(QVSetMMSize(0, size), used);
}

// ceilf(logf(size) / logf(2)) in single precision, as it is; used near powers of two.
int QVCeilLog2Float(unsigned size);

// Free list of a block of this many bytes: ceilf(logf(size) / logf(2)) - qvBaseP in single
// precision, clamped to 0-9; 0 for size 0.
inline int QVFindFreeListIndex(unsigned size) {
  if (size == 0) return 0;
  // ceil(log2(size)) exactly. For sizes further than 1/1024 (relative) from a power of two
  // the float formula's error (a few ulp, about 1e-5 in log2) cannot change the ceiling;
  // closer to a boundary (and above 2^24, where the size itself rounds) it decides.
  int c = 0;
  uint32_t lower = 0;  // largest power of two below size (0 for size 1)
  if (size > 1) {
    c = 32 - __builtin_clz(size - 1);
    lower = 1u << (c - 1);
  }
  const uint64_t upper = uint64_t{1} << c;
  if (size - lower <= (lower >> 10) || upper - size <= (upper >> 10)) c = QVCeilLog2Float(size);
  const int index = c - qvBaseP;
  return index < 0 ? 0 : (index > 9 ? 9 : index);
}

// The size word in a block's footer (the last kQVMemFootSize bytes of the block its header
// describes). Reads at any alignment.
uint32_t QVGetMemFooter(const iQSyMemHeader* block);

// Header of the block whose payload is p.
inline iQSyMemHeader* QVGetMemHeader(void* p) {
  return reinterpret_cast<iQSyMemHeader*>(static_cast<uint8_t*>(p) - kQVMemHeadSize);
}

class iQSyHeap {
 public:
  // Takes an arena of length bytes from the system allocator and lays out the start
  // sentinel, one free block and the end sentinel. A length that cannot hold the two
  // sentinels and one block (below 60 bytes), whose free block would not fit the 31-bit
  // size word, or that the system cannot supply leaves arena null and every list empty,
  // so every request fails.
  iQSyHeap(int id, unsigned length);
  ~iQSyHeap();
  iQSyHeap(const iQSyHeap&) = delete;
  iQSyHeap& operator=(const iQSyHeap&) = delete;

  // The scratch-buffer operations. AllocateScratch: a block with at least size payload bytes
  // from the bins when they keep one of the request's size class (or of the next class),
  // else as Allocate takes it; when no free block fits, the bins go back to the lists and
  // the search is made once more, so the result is null only when the heap cannot serve the
  // request with every released block merged. ReleaseScratch: p's block goes into the bins,
  // or is freed as Free frees it when it is larger than the bins keep or its bin is full.
  // Null, a free block or a block already kept: nothing.
  void* AllocateScratch(unsigned size) {
    void* p = TakeKept(size);
    return p != nullptr ? p : AllocateFromLists(size);
  }
  void ReleaseScratch(void* p) {
    if (!Keep(p)) FreeUnkept(p);
  }
  // The halves of those that never reach the lists. TakeKept: the bins' block for the
  // request, or null. Keep: true when p's block went into the bins; false (nothing changed)
  // when p is null, free, kept already, larger than the bins keep, or its bin is full.
  void* TakeKept(unsigned size) {
    // (maxKept_ never exceeds kMaxPayload; the second test says so to the compiler.)
    if (size > maxKept_ || size > iQSyHeapBins::kMaxPayload) return nullptr;
    const uint32_t kept = bins_.Take(iQSyHeapBins::BinOf(size), size + kQVMemHeadFootSize);
    if (kept == 0) return nullptr;
    uint8_t* block = arena + kept;
    reinterpret_cast<iQSyMemHeader*>(block)->listIndex = 0;
    return block + kQVMemHeadSize;
  }
  bool Keep(void* p) {
    if (p == nullptr) return false;
    iQSyMemHeader* b = QVGetMemHeader(p);
    const uint32_t word = b->sizeUsed;
    const uint32_t payload = QVGetMMSize(word) - kQVMemHeadFootSize;
    if (QVGetMMUsed(word) == 0 || b->listIndex == kQVMemInBins || payload > maxKept_ ||
        payload > iQSyHeapBins::kMaxPayload)
      return false;
    const uint32_t offset = static_cast<uint32_t>(reinterpret_cast<uint8_t*>(b) - arena);
    if (!bins_.Keep(iQSyHeapBins::BinOf(payload), offset, QVGetMMSize(word))) return false;
    b->listIndex = kQVMemInBins;
    return true;
  }
  // Frees every block the bins keep, as Free would, leaving the bins empty.
  void DrainBins();
  const iQSyHeapBins& Bins() const { return bins_; }

  // A block with at least size payload bytes, or null (heap unchanged).
  void* Allocate(unsigned size);
  // Moves p's contents to a new block of at least size payload bytes and frees p; null
  // (p untouched) when no block fits. A null p behaves as Allocate.
  void* Reallocate(void* p, unsigned size);
  // Frees the block whose payload is p. Null or an already free block: nothing.
  void Free(void* p);
  // Shrinks p's block in place to size payload bytes; the tail becomes free. Nothing
  // happens when the tail could not hold a header and footer.
  void Compact(void* p, unsigned size);

  // First fit over lists first..9: the first block of total size >= size + header + footer;
  // its list goes to *list. Null when none.
  iQSyMemHeader* FindFreeBlock(int first, unsigned size, int* list);
  // Merges a block whose header and footer already say "free" with free neighbours and
  // pushes the result onto the list of its size.
  void InsertFree(iQSyMemHeader* block);
  // Head of list i, null when empty or i is outside 0-9.
  iQSyMemHeader* GetFreeList(int i);
  // Sets the head of list i (links untouched); ignored when i is outside 0-9.
  void SetFreeList(int i, iQSyMemHeader* block);
  // 1 when nothing is allocated: one free block spans everything between the sentinels.
  int CheckEmpty();

  // Link conversion: the block at an arena offset (null for 0), and a block's offset.
  iQSyMemHeader* BlockAt(uint32_t offset) const {
    return offset == 0 ? nullptr : reinterpret_cast<iQSyMemHeader*>(arena + offset);
  }
  uint32_t OffsetOf(const iQSyMemHeader* block) const {
    return block == nullptr ? 0 : static_cast<uint32_t>(reinterpret_cast<const uint8_t*>(block) - arena);
  }

  int32_t id;       // heap id; the library's heap has -1
  uint32_t length;  // arena length, bytes
  uint8_t* arena;   // owned; null when the arena could not be set up
  // Heads of the free lists; change them only through SetFreeList, which keeps listMask.
  // Blocks kept in the bins are in none of them.
  iQSyMemHeader* freeList[kQVMemFreeLists];

 private:
  uint32_t listMask;  // bit i set while list i is non-empty: Allocate finds a list in one step
  iQSyHeapBins bins_;
  uint32_t maxKept_;  // largest payload the bins keep, bytes (smaller for small arenas)

  void DrainBinsIfAny() {
    if (!bins_.Empty()) DrainBins();
  }
  // The operations on the lists as they are (the bins untouched).
  void* AllocateFromLists(unsigned size);
  void FreeUnkept(void* p);
  iQSyMemHeader* FirstFit(int first, unsigned size, int* list);
  iQSyMemHeader* TakeBlock(unsigned size);
  void FreeBlock(iQSyMemHeader* block);
  void MergeAndFile(iQSyMemHeader* block);
  void SetHead(int i, iQSyMemHeader* block);
  void Unlink(iQSyMemHeader* block, int list);
  void SetFooter(iQSyMemHeader* block, uint32_t word);
};

#endif
