// The thread-pool registry: slot table, ids and the public create/delete functions.
#include "runtime/QvThreadPoolRegistry.h"

#include <stdlib.h>

#include <new>

namespace {

constexpr unsigned kPoolIdBase = 0x21000000u;
constexpr unsigned kPoolIdLast = 0x21FFFFFFu;
constexpr int kInitialSlots = 16;
constexpr int kGrowSlots = 8;

}  // namespace

iQSyThreadPool** qvThreadPool = nullptr;
int qvMaxThreadPool = 0;
int qvNumThreadPool = 0;
// A pool can be made before the library was ever started, so the default is set here too.
extern "C" {
int qvMP = 4;
}
int qvNumJob = 0;
// Pools are made and deleted before the library starts and after it stops too.
iQCriticalSection qvThreadPoolCS = QV_PROCESS_CRITICAL_SECTION(102);

iQSyThreadPool* QVCreateThreadPool(int workers) {
  if (QVEnterCriticalSection(&qvThreadPoolCS, 3) != 1) return nullptr;
  if (qvThreadPool == nullptr) {
    qvThreadPool = static_cast<iQSyThreadPool**>(calloc(kInitialSlots, sizeof(iQSyThreadPool*)));
    qvMaxThreadPool = kInitialSlots;
    qvNumThreadPool = 0;
  }
  int slot = 0;
  while (slot < qvNumThreadPool && qvThreadPool[slot] != nullptr) ++slot;
  if (slot == qvNumThreadPool) {
    if (qvNumThreadPool + 1 > qvMaxThreadPool) {
      const int grown = qvMaxThreadPool + kGrowSlots;
      qvThreadPool = static_cast<iQSyThreadPool**>(realloc(qvThreadPool, grown * sizeof(iQSyThreadPool*)));
      for (int i = qvMaxThreadPool; i < grown; ++i) qvThreadPool[i] = nullptr;
      qvMaxThreadPool = grown;
    }
    ++qvNumThreadPool;
  }
  iQSyThreadPool* pool = new (std::nothrow) iQSyThreadPool(workers, slot);
  qvThreadPool[slot] = pool;
  if (pool != nullptr) pool->Entry(slot);
  QVLeaveCriticalSection(&qvThreadPoolCS);
  return pool;
}

void QVDeleteThreadPool(iQSyThreadPool* pool, unsigned releaseTable) {
  // A pool that cannot be taken out of the table stays in it, alive: deleting it would
  // leave the table pointing at nothing.
  if (QVEnterCriticalSection(&qvThreadPoolCS, 4) != 1) return;
  if (qvThreadPool != nullptr && pool != nullptr) {
    for (int slot = 0; slot < qvNumThreadPool; ++slot) {
      if (qvThreadPool[slot] == pool) {
        qvThreadPool[slot] = nullptr;
        break;
      }
    }
  }
  if (releaseTable != 0 && qvThreadPool != nullptr) {
    int empty = 1;
    for (int slot = 0; slot < qvMaxThreadPool && empty == 1; ++slot)
      if (qvThreadPool[slot] != nullptr) empty = 0;
    if (empty == 1) {
      free(qvThreadPool);
      qvThreadPool = nullptr;
      qvNumThreadPool = 0;
      qvMaxThreadPool = 0;
    }
  }
  QVLeaveCriticalSection(&qvThreadPoolCS);
  // Once unregistered nobody can look the pool up, so it is shut down outside the registry
  // lock: its workers' jobs may use the registry while the pool waits up to ~2 s for them.
  delete pool;
}

iQSyThreadPool* QVGetThreadPool(unsigned id) {
  if (id < kPoolIdBase || id > kPoolIdLast) return nullptr;
  if (QVEnterCriticalSection(&qvThreadPoolCS, 2) != 1) return nullptr;
  const int slot = static_cast<int>(id & 0xFFFFFFu);
  iQSyThreadPool* pool = qvThreadPool != nullptr && slot < qvNumThreadPool ? qvThreadPool[slot] : nullptr;
  QVLeaveCriticalSection(&qvThreadPoolCS);
  return pool;
}

int QVGetThreadPoolID(iQSyThreadPool* pool) {
  if (pool == nullptr) return 0;
  if (QVEnterCriticalSection(&qvThreadPoolCS, 1) != 1) return 0;
  int id = 0;
  if (qvThreadPool != nullptr) {
    for (int slot = 0; slot < qvNumThreadPool; ++slot) {
      if (qvThreadPool[slot] == pool) {
        id = static_cast<int>(kPoolIdBase | static_cast<unsigned>(slot));
        break;
      }
    }
  }
  QVLeaveCriticalSection(&qvThreadPoolCS);
  return id;
}

unsigned QvCreateThreadPool(int n) { return static_cast<unsigned>(QVGetThreadPoolID(QVCreateThreadPool(n))); }

void QvDeleteThreadPool(unsigned id) {
  iQSyThreadPool* pool = QVGetThreadPool(id);
  if (pool != nullptr) QVDeleteThreadPool(pool, 1);
}
