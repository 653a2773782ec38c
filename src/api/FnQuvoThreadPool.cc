// FnQuvoThreadPool: the class facade of one thread pool, looked up by id at every call.
#include <type_traits>

#include "quvo/FnQuvoManager.h"
#include "runtime/QvThreadPool.h"
#include "runtime/QvThreadPoolRegistry.h"

static_assert(std::is_same<QvThreadJob, QVThreadJob>::value, "thread job");

FnQuvoThreadPool::FnQuvoThreadPool(unsigned id) : FnQuvoFunction(id) {}

int FnQuvoThreadPool::ThreadNumber() {
  iQSyThreadPool* pool = QVGetThreadPool(id);
  return pool != nullptr ? pool->GetPoolSize() : 0;
}

int FnQuvoThreadPool::Run(QvThreadJob job, void* data, unsigned size) {
  iQSyThreadPool* pool = QVGetThreadPool(id);
  if (pool == nullptr) return 0;
  // The third argument is the pool's queue position (see the header). Hosts get the worker's
  // index, or -1 both when the job waits for a worker and when it was refused.
  int worker = -1;
  pool->Run(job, data, size, &worker);
  return worker;
}

void FnQuvoThreadPool::WaitRunning(float timeout) {
  if (iQSyThreadPool* pool = QVGetThreadPool(id)) pool->WaitRunning(timeout);
}

int FnQuvoThreadPool::CleanJobs() {
  iQSyThreadPool* pool = QVGetThreadPool(id);
  if (pool == nullptr) return 0;
  pool->CleanJobs();
  return 1;
}

int FnQuvoThreadPool::IsAllThreadsActive() {
  iQSyThreadPool* pool = QVGetThreadPool(id);
  return pool != nullptr ? pool->IsAllThreadsActive() : 0;
}

int FnQuvoThreadPool::GetActiveThreadCount() {
  iQSyThreadPool* pool = QVGetThreadPool(id);
  return pool != nullptr ? pool->GetActiveThreadCount() : 0;
}
