// The library-wide thread-pool registry and the public pool functions.
//
// Pools are addressed by ids 0x21000000 | slot; 0 stands for no pool. The table starts with
// 16 slots and grows by 8; freed slots are reused lowest first, and the table itself goes
// away only through a delete with releaseTable set once no pool is left. qvThreadPoolCS
// serialises the registry functions; it is usable for the whole process, since pools are
// made before the library starts too (when it cannot be taken the functions change nothing
// and return null or 0).
#ifndef QUVO_RUNTIME_QVTHREADPOOLREGISTRY_H
#define QUVO_RUNTIME_QVTHREADPOOLREGISTRY_H

#include "quvo/QvExport.h"
#include "runtime/QvLock.h"
#include "runtime/QvThreadPool.h"

extern iQSyThreadPool** qvThreadPool;  // table of pool pointers; null until the first pool
extern int qvMaxThreadPool;            // slots in the table (16 at creation, grown by 8)
extern int qvNumThreadPool;            // slots in use or used before (high-water mark)
extern "C" QV_API int qvMP;            // default worker count of a pool (4)
extern int qvNumJob;                   // global job counter; 1,024 or more refuses new pools
extern iQCriticalSection qvThreadPoolCS;  // guards the registry; identifier 102, never deleted

// Creates and registers a pool (workers <= 0: qvMP workers); registered even when its
// workers could not all be started.
iQSyThreadPool* QVCreateThreadPool(int workers);
// Unregisters and destroys the pool; releaseTable != 0 also drops the table once it is empty.
void QVDeleteThreadPool(iQSyThreadPool* pool, unsigned releaseTable);
iQSyThreadPool* QVGetThreadPool(unsigned id);  // null for an id outside the range or a free slot
int QVGetThreadPoolID(iQSyThreadPool* pool);   // 0 when the pool is not registered

// Public: the id of a new pool of n workers (n <= 0: qvMP), 0 when no pool was made; and
// deletion by id (an unknown id does nothing).
QV_API unsigned QvCreateThreadPool(int n);
QV_API void QvDeleteThreadPool(unsigned id);

#endif
