// iQSyHeap: the fixed-size boundary-tag heap behind the scratch-buffer functions, with its
// block header iQSyMemHeader, the size-word helpers and the free-list index.
//
// Every block is [header 16 B][payload][footer 4 B]. Header and footer hold the same size
// word: bit 31 = used, bits 0-30 = total block size in bytes (header and footer included).
// The footer lets a block find its left neighbour, so freeing merges in constant time.
// Free blocks sit in ten doubly linked lists chosen by ceil(log2(size)) - qvBaseP.
//
// The heap takes no lock; the buffer functions of QvMemory.h serialise access to the
// library's heap.
#ifndef QUVO_RUNTIME_QVHEAP_H
#define QUVO_RUNTIME_QVHEAP_H

#include <stddef.h>
#include <stdint.h>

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
  int16_t listIndex;  // free list (0-9) that holds the block while it is free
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
  iQSyMemHeader* GetFreeList(int i) const;
  // Sets the head of list i (links untouched); ignored when i is outside 0-9.
  void SetFreeList(int i, iQSyMemHeader* block);
  // 1 when nothing is allocated: one free block spans everything between the sentinels.
  int CheckEmpty() const;

  // Link conversion: the block at an arena offset (null for 0), and a block's offset.
  iQSyMemHeader* BlockAt(uint32_t offset) const;
  uint32_t OffsetOf(const iQSyMemHeader* block) const;

  int32_t id;       // heap id; the library's heap has -1
  uint32_t length;  // arena length, bytes
  uint8_t* arena;   // owned; null when the arena could not be set up
  // Heads of the free lists; change them only through SetFreeList, which keeps listMask.
  iQSyMemHeader* freeList[kQVMemFreeLists];

 private:
  uint32_t listMask;  // bit i set while list i is non-empty: Allocate finds a list in one step

  iQSyMemHeader* TakeBlock(unsigned size);
  void Unlink(iQSyMemHeader* block, int list);
  void SetFooter(iQSyMemHeader* block, uint32_t word);
};

#endif
