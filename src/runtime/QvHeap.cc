// iQSyHeap: segregated free lists, first fit, splitting and boundary-tag coalescing.
#include "runtime/QvHeap.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr uint32_t kHead = kQVMemHeadSize;
constexpr uint32_t kFoot = kQVMemFootSize;
constexpr uint32_t kHeadFoot = kQVMemHeadFootSize;
constexpr uint32_t kMaxBlockSize = 0x7FFFFFFFu;  // what the 31-bit size field can hold
// The bins keep payloads up to this share of the arena (1/512, at most 64 KB): all bins
// full hold some 44 times their largest payload, under a tenth of the arena.
constexpr uint32_t kKeptShare = 512;

uint8_t* Bytes(iQSyMemHeader* b) { return reinterpret_cast<uint8_t*>(b); }
const uint8_t* Bytes(const iQSyMemHeader* b) { return reinterpret_cast<const uint8_t*>(b); }
iQSyMemHeader* HeaderAt(uint8_t* p) { return reinterpret_cast<iQSyMemHeader*>(p); }

// Footers and the word left of a header may sit at any byte offset.
uint32_t LoadWord(const uint8_t* p) {
  uint32_t w;
  memcpy(&w, p, sizeof w);
  return w;
}
void StoreWord(uint8_t* p, uint32_t w) { memcpy(p, &w, sizeof w); }

// Splitting must leave a remainder above one header and footer, plus qvSmallFregment; a
// negative setting would let the remainder shrink below a header, so it counts as 0.
uint64_t SplitSlack() { return qvSmallFregment > 0 ? static_cast<uint64_t>(qvSmallFregment) : 0; }

}  // namespace

int QVCeilLog2Float(unsigned size) {
  const float q = logf(static_cast<float>(size)) / logf(2.0f);
  return static_cast<int>(ceilf(q));
}

uint32_t QVGetMemFooter(const iQSyMemHeader* block) {
  return LoadWord(Bytes(block) + QVGetMMSize(block->sizeUsed) - kFoot);
}

iQSyHeap::iQSyHeap(int heapId, unsigned arenaLength)
    : id(heapId), length(arenaLength), arena(nullptr), listMask(0), maxKept_(arenaLength / kKeptShare) {
  if (maxKept_ > iQSyHeapBins::kMaxPayload) maxKept_ = iQSyHeapBins::kMaxPayload;
  for (iQSyMemHeader*& head : freeList) head = nullptr;
  if (arenaLength < 3 * kHeadFoot || arenaLength - 2 * kHeadFoot > kMaxBlockSize) return;
  arena = static_cast<uint8_t*>(malloc(arenaLength));
  if (arena == nullptr) return;

  const int16_t tag = static_cast<int16_t>(id);
  const uint32_t sentinel = QVSetMMSizeUsed(kHeadFoot, 1);
  iQSyMemHeader* const sentinels[2] = {HeaderAt(arena), HeaderAt(arena + arenaLength - kHeadFoot)};
  for (iQSyMemHeader* s : sentinels) {
    s->sizeUsed = sentinel;
    s->prev = 0;
    s->next = 0;
    s->heapId = tag;
    s->listIndex = 0;
    SetFooter(s, sentinel);
  }

  const uint32_t size = arenaLength - 2 * kHeadFoot;
  iQSyMemHeader* b = HeaderAt(arena + kHeadFoot);
  b->sizeUsed = QVSetMMSizeUsed(size, 0);
  b->prev = 0;
  b->next = 0;
  b->heapId = tag;
  SetFooter(b, b->sizeUsed);
  b->listIndex = static_cast<int16_t>(QVFindFreeListIndex(size));
  SetHead(b->listIndex, b);
}

iQSyHeap::~iQSyHeap() { free(arena); }

inline void iQSyHeap::SetFooter(iQSyMemHeader* block, uint32_t word) {
  StoreWord(Bytes(block) + QVGetMMSize(word) - kFoot, word);
}

iQSyMemHeader* iQSyHeap::GetFreeList(int i) {
  DrainBinsIfAny();
  return (i >= 0 && i < kQVMemFreeLists) ? freeList[i] : nullptr;
}

void iQSyHeap::SetFreeList(int i, iQSyMemHeader* block) {
  DrainBinsIfAny();
  SetHead(i, block);
}

inline void iQSyHeap::SetHead(int i, iQSyMemHeader* block) {
  if (i < 0 || i >= kQVMemFreeLists) return;
  freeList[i] = block;
  if (block != nullptr) {
    listMask |= 1u << i;
  } else {
    listMask &= ~(1u << i);
  }
}

inline void iQSyHeap::Unlink(iQSyMemHeader* block, int list) {
  iQSyMemHeader* prev = BlockAt(block->prev);
  iQSyMemHeader* next = BlockAt(block->next);
  if (prev == nullptr) {
    SetHead(list, next);
  } else {
    prev->next = block->next;
  }
  if (next != nullptr) next->prev = block->prev;
  block->prev = 0;
  block->next = 0;
}

iQSyMemHeader* iQSyHeap::FindFreeBlock(int first, unsigned size, int* list) {
  DrainBinsIfAny();
  return FirstFit(first, size, list);
}

iQSyMemHeader* iQSyHeap::FirstFit(int first, unsigned size, int* list) {
  const uint64_t need = uint64_t{size} + kHeadFoot;
  for (int i = first < 0 ? 0 : first; i < kQVMemFreeLists; ++i) {
    for (iQSyMemHeader* b = freeList[i]; b != nullptr; b = BlockAt(b->next)) {
      if (QVGetMMSize(b->sizeUsed) >= need) {
        if (list != nullptr) *list = i;
        return b;
      }
    }
  }
  return nullptr;
}

iQSyMemHeader* iQSyHeap::TakeBlock(unsigned size) {
  // The first non-empty list from the request's own.
  const uint32_t candidates = listMask & (~0u << QVFindFreeListIndex(size));
  if (candidates == 0) return nullptr;
  const int i = __builtin_ctz(candidates);
  int list = i;
  iQSyMemHeader* b = FirstFit(i, size, &list);
  if (b == nullptr) return nullptr;

  b->heapId = static_cast<int16_t>(id);
  const uint32_t total = QVGetMMSize(b->sizeUsed);
  // FirstFit guarantees total >= size + kHeadFoot, so both sums below fit 32 bits.
  if (total <= uint64_t{size} + 2 * kHeadFoot + SplitSlack()) {
    Unlink(b, list);
    b->sizeUsed = QVSetMMUsed(b->sizeUsed, 1);
    SetFooter(b, b->sizeUsed);
    return b;
  }
  const uint32_t used = size + kHeadFoot;
  const uint32_t restSize = total - used;
  iQSyMemHeader* rest = HeaderAt(Bytes(b) + used);
  // The remainder's left neighbour is the block just taken; its right one is in use, since
  // no two free blocks touch. Filing it is then all that InsertFree would do: at the head of
  // its list, which is b's place when b headed the same list.
  const int k = QVFindFreeListIndex(restSize);
  iQSyMemHeader* right = HeaderAt(Bytes(b) + total);
  const bool rightUsed = QVGetMMUsed(right->sizeUsed) != 0;
  if (rightUsed && k == list && b->prev == 0) {
    rest->next = b->next;
    if (rest->next != 0) BlockAt(rest->next)->prev = OffsetOf(rest);
    freeList[k] = rest;
  } else {
    Unlink(b, list);
    if (rightUsed) {
      iQSyMemHeader* head = freeList[k];
      rest->next = OffsetOf(head);
      if (head != nullptr) head->prev = OffsetOf(rest);
      SetHead(k, rest);
    }
  }
  b->prev = 0;
  b->next = 0;
  b->sizeUsed = QVSetMMSizeUsed(used, 1);
  SetFooter(b, b->sizeUsed);
  rest->sizeUsed = QVSetMMSizeUsed(restSize, 0);
  rest->prev = 0;
  rest->heapId = static_cast<int16_t>(id);
  SetFooter(rest, rest->sizeUsed);
  if (rightUsed) {
    rest->listIndex = static_cast<int16_t>(k);
  } else {
    rest->next = 0;
    MergeAndFile(rest);  // only in a heap whose invariants were broken from outside
  }
  return b;
}

void* iQSyHeap::Allocate(unsigned size) {
  DrainBinsIfAny();
  iQSyMemHeader* b = TakeBlock(size);
  return b == nullptr ? nullptr : Bytes(b) + kHead;
}

void iQSyHeap::InsertFree(iQSyMemHeader* block) {
  DrainBinsIfAny();
  MergeAndFile(block);
}

void iQSyHeap::MergeAndFile(iQSyMemHeader* block) {
  // The word left of the block is the left neighbour's footer (the start sentinel's at
  // worst); the block right of it is the end sentinel at worst.
  const uint32_t size = QVGetMMSize(block->sizeUsed);
  const uint32_t leftWord = LoadWord(Bytes(block) - kFoot);
  iQSyMemHeader* const right = HeaderAt(Bytes(block) + size);
  const uint32_t rightWord = right->sizeUsed;
  const bool leftFree = QVGetMMUsed(leftWord) == 0;
  const bool rightFree = QVGetMMUsed(rightWord) == 0;
  iQSyMemHeader* const b = leftFree ? HeaderAt(Bytes(block) - QVGetMMSize(leftWord)) : block;
  const uint32_t merged = size + (leftFree ? QVGetMMSize(leftWord) : 0) + (rightFree ? QVGetMMSize(rightWord) : 0);
  const int k = QVFindFreeListIndex(merged);

  // The merged block goes to the head of list k after its free neighbours left their lists.
  // A single free neighbour that heads list k itself simply hands its place over.
  iQSyMemHeader* const neighbour = leftFree ? b : right;
  if (leftFree != rightFree && neighbour->prev == 0 && neighbour->listIndex == k) {
    if (rightFree) {
      b->next = right->next;
      if (b->next != 0) BlockAt(b->next)->prev = OffsetOf(b);
      freeList[k] = b;
      right->prev = 0;
      right->next = 0;
    }
  } else {
    if (leftFree) Unlink(b, b->listIndex);
    if (rightFree) Unlink(right, right->listIndex);
    iQSyMemHeader* head = freeList[k];
    b->next = OffsetOf(head);
    if (head != nullptr) head->prev = OffsetOf(b);
    SetHead(k, b);
  }
  b->prev = 0;
  b->listIndex = static_cast<int16_t>(k);
  b->sizeUsed = QVSetMMSizeUsed(merged, 0);
  SetFooter(b, b->sizeUsed);
}

void iQSyHeap::Free(void* p) {
  if (p == nullptr) return;
  DrainBinsIfAny();
  iQSyMemHeader* b = QVGetMemHeader(p);
  if (QVGetMMUsed(b->sizeUsed) == 0) return;  // double free: the block is already filed
  FreeBlock(b);
}

void iQSyHeap::FreeBlock(iQSyMemHeader* b) {
  b->sizeUsed = QVSetMMUsed(b->sizeUsed, 0);
  SetFooter(b, b->sizeUsed);
  b->heapId = static_cast<int16_t>(id);
  MergeAndFile(b);
}

void* iQSyHeap::AllocateFromLists(unsigned size) {
  iQSyMemHeader* b = TakeBlock(size);
  if (b == nullptr && !bins_.Empty()) {
    DrainBins();
    b = TakeBlock(size);
  }
  return b == nullptr ? nullptr : Bytes(b) + kHead;
}

void iQSyHeap::FreeUnkept(void* p) {
  if (p == nullptr) return;
  iQSyMemHeader* b = QVGetMemHeader(p);
  // Free already, or kept already: a second release changes nothing.
  if (QVGetMMUsed(b->sizeUsed) == 0 || b->listIndex == kQVMemInBins) return;
  FreeBlock(b);
}

void iQSyHeap::DrainBins() {
  bins_.Drain([this](uint32_t offset) {
    iQSyMemHeader* b = HeaderAt(arena + offset);
    b->listIndex = 0;
    FreeBlock(b);
  });
}

void iQSyHeap::Compact(void* p, unsigned size) {
  if (p == nullptr) return;
  DrainBinsIfAny();
  iQSyMemHeader* b = QVGetMemHeader(p);
  const uint32_t total = QVGetMMSize(b->sizeUsed);
  const uint64_t keep = uint64_t{size} + kHeadFoot;
  // The tail must hold at least a header and footer to become a block of its own.
  if (keep >= total || total - keep < kHeadFoot) return;
  const uint32_t used = static_cast<uint32_t>(keep);
  b->sizeUsed = QVSetMMSizeUsed(used, 1);
  SetFooter(b, b->sizeUsed);
  iQSyMemHeader* rest = HeaderAt(Bytes(b) + used);
  rest->sizeUsed = QVSetMMSizeUsed(total - used, 0);
  rest->prev = 0;
  rest->next = 0;
  rest->heapId = static_cast<int16_t>(id);
  SetFooter(rest, rest->sizeUsed);
  MergeAndFile(rest);
}

void* iQSyHeap::Reallocate(void* p, unsigned size) {
  if (p == nullptr) return Allocate(size);
  DrainBinsIfAny();
  iQSyMemHeader* b = TakeBlock(size);
  if (b == nullptr) return nullptr;
  void* moved = Bytes(b) + kHead;
  const uint32_t oldUsable = QVGetMMSize(QVGetMemHeader(p)->sizeUsed) - kHeadFoot;
  memcpy(moved, p, oldUsable < size ? oldUsable : size);
  iQSyMemHeader* old = QVGetMemHeader(p);
  if (QVGetMMUsed(old->sizeUsed) != 0) FreeBlock(old);
  return moved;
}

int iQSyHeap::CheckEmpty() {
  if (arena == nullptr) return 0;
  DrainBinsIfAny();
  // The list that a block spanning everything between the sentinels is filed in (list 9
  // for the library's 50 MB heap, a lower one for small heaps).
  const uint32_t span = length - 2 * kHeadFoot;
  const int whole = QVFindFreeListIndex(span);
  for (int i = 0; i < kQVMemFreeLists; ++i) {
    if (i != whole && freeList[i] != nullptr) return 0;
  }
  const iQSyMemHeader* head = freeList[whole];
  return (head != nullptr && QVGetMMSize(head->sizeUsed) >= span) ? 1 : 0;
}
