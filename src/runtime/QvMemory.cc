// The memory system's globals, the system-allocator wrappers, the scratch-buffer functions
// and the start and stop of the library's heap.
#include "runtime/QvMemory.h"

#include <stdlib.h>

#include <new>

#include "runtime/QvHeap.h"
#include "runtime/platform/QvLargePages.h"

extern "C" {
float qvDefaultMemSize = 50.0f;
int qvBaseP = 12;
int qvUseCustomMemFunction = 0;
int qvLocalHeapLength = 0;
int qvHeadBlockSize = 0;
int qvFootBlockSize = 0;
int qvHeadFootBlockSize = 0;
int qvSmallFregment = 0;
}
iQSyHeap* qvLocalHeap = nullptr;
iQCriticalSection qvMemCS{};
iQHeapGate qvHeapGate;

namespace {

constexpr int kMemLockId = 100;
// Holder tags of qvMemCS: which buffer function holds it.
constexpr int kTagAllocate = 1;
constexpr int kTagReallocate = 2;
constexpr int kTagRelease = 3;

constexpr unsigned kMaxRoundable = 0xFFFFFFFCu;  // largest size whose 4-byte round-up fits

// The running heap, or null. It is only replaced while no buffer operation runs (at start
// and stop), so a caller may keep it over the whole operation.
iQSyHeap* RunningHeap() { return qvUseCustomMemFunction != 0 ? qvLocalHeap : nullptr; }

// Size rounded up to a multiple of 4 (keeps every header 4-byte aligned).
unsigned RoundUp4(unsigned size) { return (size + 3u) & ~3u; }

// The general ways of the buffer functions, through the gate. The owner's common cases (a
// kept block to take, a block to keep) are handled in the buffer functions themselves; these
// stay out of line so that those cases make no call and save no registers.
__attribute__((noinline)) void* AllocateBufferWithGate(iQSyHeap* heap, unsigned size) {
  // Rounding would wrap to a tiny request; no heap block can be that large anyway.
  if (size > kMaxRoundable) return nullptr;
  iQHeapGate::Scope access(qvHeapGate, kTagAllocate);
  if (!access.Admitted()) return nullptr;
  return heap->AllocateScratch(RoundUp4(size));
}

__attribute__((noinline)) void ReleaseBufferWithGate(iQSyHeap* heap, void* p) {
  iQHeapGate::Scope access(qvHeapGate, kTagRelease);
  if (!access.Admitted()) return;  // kept rather than freed into a heap nobody guards
  // Only blocks of the library's heap (negative id) go back to it.
  if (QVGetMemHeader(p)->heapId < 0) heap->ReleaseScratch(p);
}

}  // namespace

void* QvMalloc(unsigned size) { return malloc(size); }

void QvFree(void* p) {
  if (p != nullptr) free(p);
}

void* QvRealloc(void* p, unsigned size) { return p != nullptr ? realloc(p, size) : malloc(size); }

void* QvMallocAligned(unsigned size, unsigned alignment) {
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return nullptr;
  void* p = nullptr;
  return posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
}

void* QvMallocLarge(size_t size) {
  const size_t page = QVLargePageBytes();
  // Below a few large pages the advice would buy little and round up a lot.
  if (page == 0 || size < 2 * page) return malloc(size);
  void* p = nullptr;
  if (posix_memalign(&p, page, size) != 0) return nullptr;
  QVAdviseLargePages(p, size & ~(page - 1));  // the whole large pages inside the block
  return p;
}

void QvFreeLarge(void* p) { free(p); }

void* QvAllocateBuffer(unsigned size) {
  iQSyHeap* heap = RunningHeap();
  if (heap == nullptr) return malloc(size);
  const uint32_t caller = iQHeapGate::CallerToken();
  if (size <= kMaxRoundable && qvHeapGate.EnterOwned(caller)) {
    void* p = heap->TakeKept(RoundUp4(size));
    qvHeapGate.LeaveOwned(caller);
    if (p != nullptr) return p;
  }
  return AllocateBufferWithGate(heap, size);
}

void* QvReallocateBuffer(void* p, unsigned size) {
  if (p == nullptr) return QvAllocateBuffer(size);
  iQSyHeap* heap = RunningHeap();
  if (heap == nullptr) return realloc(p, size);
  if (size > kMaxRoundable) return nullptr;  // cannot be served; p stays valid
  const uint64_t n = RoundUp4(size);
  iQHeapGate::Scope access(qvHeapGate, kTagReallocate);
  if (!access.Admitted()) return nullptr;  // p stays valid
  const uint64_t total = QVGetMMSize(QVGetMemHeader(p)->sizeUsed);
  if (total < n + kQVMemHeadFootSize) return heap->Reallocate(p, static_cast<unsigned>(n));
  // More than one header and footer to spare: give the tail back.
  if (total > n + 2 * kQVMemHeadFootSize) heap->Compact(p, static_cast<unsigned>(n));
  return p;
}

void QvReleaseBuffer(void* p) {
  if (p == nullptr) return;
  iQSyHeap* heap = RunningHeap();
  if (heap == nullptr) {
    free(p);
    return;
  }
  const uint32_t caller = iQHeapGate::CallerToken();
  if (QVGetMemHeader(p)->heapId < 0 && qvHeapGate.EnterOwned(caller)) {
    const bool kept = heap->Keep(p);
    qvHeapGate.LeaveOwned(caller);
    if (kept) return;
  }
  ReleaseBufferWithGate(heap, p);
}

int QvBeginMemorySystem(float megabytes) {
  if (qvUseCustomMemFunction != 0) return 0;
  qvUseCustomMemFunction = 1;
  QVInitializeCriticalSection(&qvMemCS, kMemLockId);
  qvHeapGate.Start(&qvMemCS);
  qvHeadBlockSize = static_cast<int>(kQVMemHeadSize);
  qvFootBlockSize = static_cast<int>(kQVMemFootSize);
  qvHeadFootBlockSize = static_cast<int>(kQVMemHeadFootSize);

  // Bytes in single precision, truncated. A size that is no number, below what the heap
  // can lay out or beyond the int length global installs no heap: the buffer functions
  // then keep using the system allocator, as they do when the arena cannot be had.
  const float bytes = megabytes * 1048576.0f;
  iQSyHeap* heap = nullptr;
  int length = 0;
  if (bytes >= static_cast<float>(3 * kQVMemHeadFootSize) && bytes < 2147483648.0f) {
    length = static_cast<int>(bytes);
    heap = new (std::nothrow) iQSyHeap(-1, static_cast<unsigned>(length));
    if (heap != nullptr && heap->arena == nullptr) {
      delete heap;
      heap = nullptr;
    }
    if (heap == nullptr) length = 0;
  }
  qvLocalHeap = heap;
  qvLocalHeapLength = length;
  return 1;
}

void QvEndMemorySystem() {
  if (qvUseCustomMemFunction == 0) return;
  qvUseCustomMemFunction = 0;
  delete qvLocalHeap;
  qvLocalHeap = nullptr;
  qvHeapGate.Stop();
  QVDeleteCriticalSection(&qvMemCS);
}
