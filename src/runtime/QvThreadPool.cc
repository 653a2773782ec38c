// Thread pools: the shared core, the pool operations and the worker loop.
#include "runtime/QvThreadPool.h"

#include <stdio.h>

#include <new>
#include <vector>

#include "runtime/QvLock.h"
#include "runtime/QvThreadPoolRegistry.h"

extern "C" {
int qvThreadPoolShutdownWaitMs = 2001;
}

namespace {

constexpr int kJobSlotCount = 1024;
constexpr int kMaxQueuedJobs = 1024;  // qvNumJob at or above this refuses new pools

int LoadWord(const int* word) { return __atomic_load_n(word, __ATOMIC_ACQUIRE); }
void StoreWord(int* word, int value) { __atomic_store_n(word, value, __ATOMIC_RELEASE); }

}  // namespace

struct iQSyJobSlot {
  QVThreadJob job;  // null while the slot is free
  void* argument;
  QVThreadJob dropped;  // called with argument when the job is discarded unrun; may be null
  iQSyJobSlot* prev;
  iQSyJobSlot* next;
};

// Everything the workers touch; freed by whoever lets go of it last (the pool or a worker
// that outlived it).
struct iQSyThreadPoolCore {
  explicit iQSyThreadPoolCore(int size);
  ~iQSyThreadPoolCore();

  void Retain() { refCount.fetch_add(1, std::memory_order_relaxed); }
  void Release() {
    if (refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  // The job table; the caller holds jobLock.
  void BuildJobTable();
  int QueueLocked(QVThreadJob job, void* argument, unsigned front, QVThreadJob dropped);
  int TakeLocked(QVThreadJob& job, void** argument);
  // Empties the table; the drop functions of the discarded jobs, with their arguments, are
  // appended to out (to be called once jobLock is left).
  void CleanLocked(std::vector<iQSyJobSlot>& out);
  void FinishLocked(iQSyThreadData* worker);
  int BusyLocked();  // 1 while a job is queued or a worker is not idle

  // The worker list is built by Create and unchanged until the core is freed.
  iQSyThreadData* Find(unsigned key);
  iQSyThreadData* FindData(pthread_t thread);
  void Insert(iQSyThreadData* worker);
  void Remove(iQSyThreadData* worker);

  void AddActiveThreadCount();
  void DelActiveThreadCount();
  // The worker's last act before it lets go of the core: marks it ended and wakes the pool's
  // deletion, which waits for that.
  void LeaveLoop(iQSyThreadData* worker);
  // Workers still inside their loop, not counting the one running on thread caller.
  int RunningWorkers(pthread_t caller);

  std::atomic<int> refCount;
  int32_t poolSize;
  int shutdownWord;  // the pool's shutdownHandle points here
  pthread_mutex_t jobLock;
  pthread_mutex_t countLock;
  iQSyThreadData* workers;
  iQSyJobSlot* jobHead;
  iQSyJobSlot* jobTail;
  iQSyJobSlot* jobSlots;  // storage of the 1,024 slots; null until the table is built
  int queuedJobs;         // slots holding a job (under jobLock)
  std::atomic<int32_t> activeCount;
  pthread_mutex_t startLock;
  pthread_cond_t startCondition;
  pthread_cond_t quietCondition;  // with jobLock: a worker became idle or the queue was emptied
  pthread_cond_t countCondition;  // with countLock: activeCount changed or a worker left its loop
};

iQSyThreadPoolCore::iQSyThreadPoolCore(int size)
    : refCount(1),
      poolSize(size),
      shutdownWord(0),
      workers(nullptr),
      jobHead(nullptr),
      jobTail(nullptr),
      jobSlots(nullptr),
      queuedJobs(0),
      activeCount(0) {
  QVInitThreadCriticalSection(&jobLock);
  QVInitThreadCriticalSection(&countLock);
  QVInitThreadCriticalSection(&startLock);
  pthread_cond_init(&startCondition, nullptr);
  QVInitThreadCondition(&quietCondition);
  QVInitThreadCondition(&countCondition);
}

iQSyThreadPoolCore::~iQSyThreadPoolCore() {
  while (workers != nullptr) {
    iQSyThreadData* worker = workers;
    Remove(worker);
    delete worker->waitHandle;
    pthread_mutex_destroy(&worker->lock);
    pthread_cond_destroy(&worker->condition);
    delete worker;
  }
  delete[] jobSlots;
  pthread_cond_destroy(&countCondition);
  pthread_cond_destroy(&quietCondition);
  pthread_cond_destroy(&startCondition);
  QVDeleteThreadCriticalSection(&startLock);
  QVDeleteThreadCriticalSection(&countLock);
  QVDeleteThreadCriticalSection(&jobLock);
}

void iQSyThreadPoolCore::BuildJobTable() {
  jobSlots = new iQSyJobSlot[kJobSlotCount];
  for (int i = 0; i < kJobSlotCount; ++i) {
    jobSlots[i].job = nullptr;
    jobSlots[i].argument = nullptr;
    jobSlots[i].dropped = nullptr;
    jobSlots[i].prev = i > 0 ? &jobSlots[i - 1] : nullptr;
    jobSlots[i].next = i + 1 < kJobSlotCount ? &jobSlots[i + 1] : nullptr;
  }
  jobHead = &jobSlots[0];
  jobTail = &jobSlots[kJobSlotCount - 1];
}

int iQSyThreadPoolCore::QueueLocked(QVThreadJob job, void* argument, unsigned front, QVThreadJob dropped) {
  iQSyJobSlot* slot = front != 0 ? jobHead : jobTail;
  while (slot != nullptr && slot->job != nullptr) slot = front != 0 ? slot->next : slot->prev;
  if (slot == nullptr) return 0;
  slot->job = job;
  slot->argument = argument;
  slot->dropped = job != nullptr ? dropped : nullptr;
  if (job != nullptr) ++queuedJobs;
  return 1;
}

int iQSyThreadPoolCore::TakeLocked(QVThreadJob& job, void** argument) {
  iQSyJobSlot* slot = jobHead;
  while (slot != nullptr && slot->job == nullptr) slot = slot->next;
  if (slot == nullptr) return 0;
  job = slot->job;
  *argument = slot->argument;
  slot->job = nullptr;
  slot->argument = nullptr;
  slot->dropped = nullptr;
  --queuedJobs;
  // The emptied slot moves to the tail, so the queued slots stay together at the head and a
  // job queued later with front = 1 lands behind every job queued before it.
  if (slot != jobTail) {
    if (slot->prev != nullptr) slot->prev->next = slot->next; else jobHead = slot->next;
    slot->next->prev = slot->prev;
    slot->prev = jobTail;
    slot->next = nullptr;
    jobTail->next = slot;
    jobTail = slot;
  }
  return 1;
}

void iQSyThreadPoolCore::CleanLocked(std::vector<iQSyJobSlot>& out) {
  for (iQSyJobSlot* slot = jobHead; slot != nullptr; slot = slot->next) {
    if (slot->job != nullptr && slot->dropped != nullptr) out.push_back(*slot);
    slot->job = nullptr;
    slot->argument = nullptr;
    slot->dropped = nullptr;
  }
  queuedJobs = 0;
  pthread_cond_broadcast(&quietCondition);
}

void iQSyThreadPoolCore::FinishLocked(iQSyThreadData* worker) {
  worker->free.store(1);
  if (queuedJobs == 0) {
    QVResetSignal(worker->waitHandle, worker);
    worker->idle.store(1);
    pthread_cond_broadcast(&quietCondition);
  }
}

int iQSyThreadPoolCore::BusyLocked() {
  if (queuedJobs > 0) return 1;
  for (iQSyThreadData* worker = workers; worker != nullptr; worker = worker->next)
    if (worker->idle.load() == 0) return 1;
  return 0;
}

iQSyThreadData* iQSyThreadPoolCore::Find(unsigned key) {
  for (iQSyThreadData* worker = workers; worker != nullptr; worker = worker->next)
    if (static_cast<unsigned>(worker->key) == key) return worker;
  return nullptr;
}

iQSyThreadData* iQSyThreadPoolCore::FindData(pthread_t thread) {
  for (iQSyThreadData* worker = workers; worker != nullptr; worker = worker->next)
    if (pthread_equal(worker->thread, thread)) return worker;
  return nullptr;
}

void iQSyThreadPoolCore::Insert(iQSyThreadData* worker) {
  worker->next = nullptr;
  iQSyThreadData** link = &workers;
  while (*link != nullptr) link = &(*link)->next;
  *link = worker;
}

void iQSyThreadPoolCore::Remove(iQSyThreadData* worker) {
  for (iQSyThreadData** link = &workers; *link != nullptr; link = &(*link)->next) {
    if (*link == worker) {
      *link = worker->next;
      worker->next = nullptr;
      return;
    }
  }
}

void iQSyThreadPoolCore::AddActiveThreadCount() {
  QVEnterThreadCriticalSection(&countLock);
  int count = activeCount.load();
  if (count < poolSize) activeCount.store(count + 1);
  pthread_cond_broadcast(&countCondition);
  QVLeaveThreadCriticalSection(&countLock);
}

void iQSyThreadPoolCore::DelActiveThreadCount() {
  QVEnterThreadCriticalSection(&countLock);
  int count = activeCount.load();
  if (count > 0) activeCount.store(count - 1);
  QVLeaveThreadCriticalSection(&countLock);
}

void iQSyThreadPoolCore::LeaveLoop(iQSyThreadData* worker) {
  QVEnterThreadCriticalSection(&countLock);
  worker->ended.store(1);
  int count = activeCount.load();
  if (count > 0) activeCount.store(count - 1);
  pthread_cond_broadcast(&countCondition);
  QVLeaveThreadCriticalSection(&countLock);
}

int iQSyThreadPoolCore::RunningWorkers(pthread_t caller) {
  int running = 0;
  for (iQSyThreadData* worker = workers; worker != nullptr; worker = worker->next)
    if (worker->ended.load() == 0 && !pthread_equal(worker->thread, caller)) ++running;
  return running;
}

// ---------------------------------------------------------------------------------------
// Signal words and names

void QVSetSignal(int* word, iQSyThreadData* worker) {
  if (worker == nullptr || word == nullptr) return;
  StoreWord(word, 1);
  QVEnterThreadCriticalSection(&worker->lock);
  pthread_cond_signal(&worker->condition);
  QVLeaveThreadCriticalSection(&worker->lock);
}

void QVResetSignal(int* word, iQSyThreadData* worker) {
  if (worker == nullptr || word == nullptr) return;
  StoreWord(word, 0);
}

char* QVMakeThreadName(char* out, size_t size, int tag, int index) {
  if (out == nullptr || size == 0) return out;
  // Cutting is intended: snprintf stops at size - 1 characters and always terminates.
  if (snprintf(out, size, "QV_T_%d_%d", tag, index) < 0) out[0] = '\0';
  return out;
}

// ---------------------------------------------------------------------------------------
// The worker loop

namespace {

// After a wake-up or a finished job, holding jobLock so that Run cannot hand the worker a
// job half-way: give the worker the next queued job (1), or make it free again, and idle
// when nothing is queued (0). Once shutdown has begun no job is taken.
int QVNextJob(iQSyThreadPoolCore* core, iQSyThreadData* self, QVThreadJob& job, void** argument) {
  QVEnterThreadCriticalSection(&core->jobLock);
  int taken = 0;
  if (LoadWord(&core->shutdownWord) == 0) taken = core->TakeLocked(job, argument);
  if (taken != 0) {
    self->free.store(0);
    self->idle.store(0);
  } else {
    core->FinishLocked(self);
  }
  QVLeaveThreadCriticalSection(&core->jobLock);
  return taken;
}

}  // namespace

void* iQSyThreadPool::ThreadProc(void* pool) {
  iQSyThreadPoolCore* core = static_cast<iQSyThreadPoolCore*>(pool);
  if (core == nullptr) return nullptr;

  // The creating thread appends the record only after the thread has started.
  iQSyThreadData* self = nullptr;
  QVEnterThreadCriticalSection(&core->startLock);
  while ((self = core->FindData(pthread_self())) == nullptr)
    pthread_cond_wait(&core->startCondition, &core->startLock);
  QVLeaveThreadCriticalSection(&core->startLock);

  core->AddActiveThreadCount();
  while (LoadWord(&core->shutdownWord) == 0) {
    QVEnterThreadCriticalSection(&self->lock);
    while (LoadWord(self->waitHandle) == 0 && LoadWord(&core->shutdownWord) == 0)
      pthread_cond_wait(&self->condition, &self->lock);
    StoreWord(self->waitHandle, 0);
    QVLeaveThreadCriticalSection(&self->lock);
    if (LoadWord(&core->shutdownWord) > 0) break;

    QVThreadJob job = nullptr;
    void* argument = nullptr;
    while (QVNextJob(core, self, job, &argument) != 0) job(argument);
  }
  core->LeaveLoop(self);
  core->Release();
  return nullptr;
}

// ---------------------------------------------------------------------------------------
// The pool

iQSyThreadPool::iQSyThreadPool(int workers, int tag)
    : id(-1),
      tag(tag),
      poolSize(workers > 0 ? workers : qvMP),
      shutdownHandle(nullptr),
      created(0),
      core(nullptr) {
  core = new iQSyThreadPoolCore(poolSize);
  shutdownHandle = &core->shutdownWord;
  pthread_attr_init(&threadAttributes);
  pthread_attr_setdetachstate(&threadAttributes, PTHREAD_CREATE_JOINABLE);
  created = Create();
}

int iQSyThreadPool::Create() {
  if (qvNumJob >= kMaxQueuedJobs) return 0;
  core->activeCount.store(0);
  StoreWord(shutdownHandle, 0);
  // The table exists before any worker runs, so workers never see it half-built.
  QVEnterThreadCriticalSection(&core->jobLock);
  if (core->jobSlots == nullptr) core->BuildJobTable();
  QVLeaveThreadCriticalSection(&core->jobLock);

  for (int i = 0; i < poolSize; ++i) {
    core->Retain();  // the worker's reference
    pthread_t thread;
    if (pthread_create(&thread, &threadAttributes, ThreadProc, core) != 0) {
      core->Release();
      return 0;
    }
    char name[kQVThreadNameSize];
    pthread_setname_np(thread, QVMakeThreadName(name, sizeof name, tag, i));

    iQSyThreadData* worker = new iQSyThreadData;
    worker->index = i;
    worker->idle.store(1);
    worker->free.store(1);
    worker->waitHandle = new int(0);
    worker->thread = thread;
    worker->key = i;
    pthread_mutex_init(&worker->lock, nullptr);
    pthread_cond_init(&worker->condition, nullptr);
    worker->next = nullptr;
    worker->ended.store(0);

    QVEnterThreadCriticalSection(&core->startLock);
    Insert(worker);
    pthread_cond_broadcast(&core->startCondition);
    QVLeaveThreadCriticalSection(&core->startLock);
  }
  return 1;
}

iQSyThreadPool::~iQSyThreadPool() {
  for (iQSyThreadData* worker = core->workers; worker != nullptr; worker = worker->next)
    QVSetSignal(shutdownHandle, worker);
  // No worker takes a job once the shutdown word is set: what is still queued never runs.
  CleanJobs();

  // A worker inside a job sees the shutdown only when the job returns. A pool deleted from
  // one of its own jobs does not wait for that job's worker.
  const pthread_t caller = pthread_self();
  const struct timespec deadline = QVThreadDeadline(qvThreadPoolShutdownWaitMs);
  QVEnterThreadCriticalSection(&core->countLock);
  while (core->RunningWorkers(caller) > 0 &&
         QVWaitThreadCondition(&core->countCondition, &core->countLock, &deadline) != 0) {
  }
  QVLeaveThreadCriticalSection(&core->countLock);

  for (iQSyThreadData* worker = core->workers; worker != nullptr; worker = worker->next) {
    if (worker->ended.load() != 0 && !pthread_equal(worker->thread, caller))
      pthread_join(worker->thread, nullptr);
    else
      pthread_detach(worker->thread);  // it frees the core itself if it is the last one out
  }
  pthread_attr_destroy(&threadAttributes);
  shutdownHandle = nullptr;
  core->Release();
  core = nullptr;
}

void iQSyThreadPool::Entry(int slot) { id = slot; }

int iQSyThreadPool::Run(QVThreadJob job, void* argument, unsigned front, int* worker, QVThreadJob dropped) {
  if (worker != nullptr) *worker = -1;
  // Once a worker is signalled its job may delete this pool, so only the core (kept alive
  // by that worker) is used from here on.
  iQSyThreadPoolCore* shared = core;
  QVEnterThreadCriticalSection(&shared->jobLock);
  int queued = shared->QueueLocked(job, argument, front, dropped);
  QVLeaveThreadCriticalSection(&shared->jobLock);
  if (queued == 0) return 0;

  int index = -1;
  QVEnterThreadCriticalSection(&shared->jobLock);
  for (iQSyThreadData* candidate = shared->workers; candidate != nullptr; candidate = candidate->next) {
    if (candidate->free.load() != 0) {
      candidate->free.store(0);
      QVSetSignal(candidate->waitHandle, candidate);
      candidate->idle.store(0);
      index = candidate->index;
      break;
    }
  }
  QVLeaveThreadCriticalSection(&shared->jobLock);
  if (index < 0) return -1;
  if (worker != nullptr) *worker = index;
  return 1;
}

void iQSyThreadPool::CleanJobs() {
  std::vector<iQSyJobSlot> discarded;
  QVEnterThreadCriticalSection(&core->jobLock);
  if (core->queuedJobs > 0) discarded.reserve(static_cast<size_t>(core->queuedJobs));
  core->CleanLocked(discarded);
  QVLeaveThreadCriticalSection(&core->jobLock);
  for (const iQSyJobSlot& slot : discarded) slot.dropped(slot.argument);
}

int iQSyThreadPool::CheckJobEmpty() {
  QVEnterThreadCriticalSection(&core->jobLock);
  int empty = core->queuedJobs == 0 ? 1 : 0;
  QVLeaveThreadCriticalSection(&core->jobLock);
  return empty;
}

void iQSyThreadPool::WaitRunning(float timeoutMs) {
  // Each wait counts from its own start: two threads waiting at once do not move each
  // other's limit.
  const struct timespec deadline = QVThreadDeadline(timeoutMs);
  const struct timespec* limit = timeoutMs > 0.0f ? &deadline : nullptr;
  QVEnterThreadCriticalSection(&core->jobLock);
  while (core->BusyLocked() != 0 && QVWaitThreadCondition(&core->quietCondition, &core->jobLock, limit) != 0) {
  }
  QVLeaveThreadCriticalSection(&core->jobLock);
}

int iQSyThreadPool::IsAllThreadsActive() {
  return poolSize > 0 && core->activeCount.load() == poolSize ? 1 : 0;
}

int iQSyThreadPool::WaitAllThreadsActive(double timeoutMs) {
  const struct timespec deadline = QVThreadDeadline(timeoutMs);
  QVEnterThreadCriticalSection(&core->countLock);
  while (IsAllThreadsActive() == 0 && QVWaitThreadCondition(&core->countCondition, &core->countLock, &deadline) != 0) {
  }
  QVLeaveThreadCriticalSection(&core->countLock);
  return IsAllThreadsActive();
}

int iQSyThreadPool::GetActiveThreadCount() { return core->activeCount.load(); }

void iQSyThreadPool::BusyNotify(unsigned index) {
  QVEnterThreadCriticalSection(&core->jobLock);
  iQSyThreadData* worker = core->Find(index);
  if (worker != nullptr) worker->free.store(0);
  QVLeaveThreadCriticalSection(&core->jobLock);
}

void iQSyThreadPool::BusyNotify(long thread) {
  QVEnterThreadCriticalSection(&core->jobLock);
  iQSyThreadData* worker = core->FindData(static_cast<pthread_t>(thread));
  if (worker != nullptr) worker->free.store(0);
  QVLeaveThreadCriticalSection(&core->jobLock);
}

void iQSyThreadPool::FinishNotify(unsigned index) {
  QVEnterThreadCriticalSection(&core->jobLock);
  iQSyThreadData* worker = core->Find(index);
  if (worker != nullptr) core->FinishLocked(worker);
  QVLeaveThreadCriticalSection(&core->jobLock);
}

void iQSyThreadPool::FinishNotify(long thread) {
  QVEnterThreadCriticalSection(&core->jobLock);
  iQSyThreadData* worker = core->FindData(static_cast<pthread_t>(thread));
  if (worker != nullptr) core->FinishLocked(worker);
  QVLeaveThreadCriticalSection(&core->jobLock);
}

int* iQSyThreadPool::GetWaitHandle(unsigned index) {
  iQSyThreadData* worker = core->Find(index);
  return worker != nullptr ? worker->waitHandle : nullptr;
}

int* iQSyThreadPool::GetWaitHandle(long thread) {
  iQSyThreadData* worker = core->FindData(static_cast<pthread_t>(thread));
  return worker != nullptr ? worker->waitHandle : nullptr;
}

int* iQSyThreadPool::GetShutdownHandle() { return shutdownHandle; }

void iQSyThreadPool::Insert(iQSyThreadData* worker) { core->Insert(worker); }
