// The memory system: system-allocator wrappers for long-lived data and the scratch-buffer
// functions of the solver, which take their blocks from one library-wide iQSyHeap while
// the memory system runs and from the system allocator otherwise.
//
// A buffer goes back to the family, and the state, it came from: a heap buffer must be
// released while the memory system still runs. Any thread may release a heap buffer, also
// one that another thread obtained. A released heap buffer may wait in the heap's bins for
// the next request of its size class (QvHeap.h); the heap's own operations, CheckEmpty
// among them, count it as free.
#ifndef QUVO_RUNTIME_QVMEMORY_H
#define QUVO_RUNTIME_QVMEMORY_H

#include <stddef.h>

#include "quvo/QvExport.h"
#include "runtime/QvHeapGate.h"
#include "runtime/QvLock.h"

class iQSyHeap;

// Tuning and state of the memory system (exported so hosts and tests can read them).
extern "C" {
QV_API extern float qvDefaultMemSize;      // MB of the heap made at library start (50.0)
QV_API extern int qvBaseP;                 // exponent subtracted when a size picks a free list (12)
QV_API extern int qvUseCustomMemFunction;  // 1 while the memory system runs
QV_API extern int qvLocalHeapLength;       // arena length of the running heap, bytes
QV_API extern int qvHeadBlockSize;         // block header size, bytes (16 once started)
QV_API extern int qvFootBlockSize;         // block footer size, bytes (4 once started)
QV_API extern int qvHeadFootBlockSize;     // header + footer, bytes (20 once started)
QV_API extern int qvSmallFregment;         // extra bytes a block must exceed before it is split (0)
}
extern iQSyHeap* qvLocalHeap;       // the library's heap while running, else null
extern iQCriticalSection qvMemCS;   // the memory system's lock (identifier 100)
// Admits the buffer functions to qvLocalHeap one at a time: through qvMemCS, or without it
// for the thread that owns the heap.
extern iQHeapGate qvHeapGate;

// System allocator, independent of the heap.
void* QvMalloc(unsigned size);
void QvFree(void* p);
void* QvRealloc(void* p, unsigned size);
// A block whose address is a multiple of alignment (a power of two, at least the size of a
// pointer; null for any other), from the system allocator; released with QvFree.
void* QvMallocAligned(unsigned size, unsigned alignment);

// Large long-lived blocks (bulk data such as a loaded capture file): the system allocator,
// for blocks of a few MB and more aligned and advised for large pages where the platform
// has them. Released with QvFreeLarge only.
void* QvMallocLarge(size_t size);
void QvFreeLarge(void* p);

// Scratch buffers: the heap while running, the system allocator otherwise.
void* QvAllocateBuffer(unsigned size);
void* QvReallocateBuffer(void* p, unsigned size);
void QvReleaseBuffer(void* p);

// Start (1) / already running (0), and stop.
int QvBeginMemorySystem(float megabytes);
void QvEndMemorySystem();

#endif
