// Thread pools: iQSyThreadPool, its workers (iQSyThreadData), the signal words and the
// worker loop.
//
// A pool starts a fixed set of joinable workers when it is created and keeps a table of
// 1,024 job slots. Run queues a job (a plain function with one untyped argument) and wakes a
// free worker. A worker runs one job at a time; when the job returns it takes the next
// queued job, or, with nothing queued, becomes free and idle again, just as if the job had
// called FinishNotify. Idle workers sleep on their own condition variable without a
// timeout, so an idle pool costs no CPU. Jobs queued with front = 1 are taken in the order
// they were queued; jobs queued with front = 0 fill the table from its tail, so they run
// after every front = 1 job, the later of two such jobs first.
//
// What workers use, and for how long. Everything a worker touches -- its own record, its
// wait handle, the shared shutdown word, the job table, jobLock, countLock and activeCount
// -- lives in one block (iQSyThreadPoolCore) that is reference counted: the pool holds one
// reference and every started worker holds one. Deleting the pool sets the shutdown word,
// discards the queued jobs (see Run), wakes every worker and waits up to
// qvThreadPoolShutdownWaitMs for them to leave their loops (each worker that leaves wakes
// the deleting thread). Workers that left are joined. A worker still inside a job after that
// wait (a job that does not watch its stop condition) is detached and abandoned: the pool
// drops only its own reference, and when the job finally returns the worker sees the
// shutdown word, leaves its loop and, as the last one out, frees the block. A running job
// may therefore keep using the wait handle and shutdown handle it was given until it
// returns. A pool deleted from inside one of its own jobs does not wait for that worker.
//
// Locks: jobLock guards the job table and the workers' free, idle and wait handles;
// countLock guards activeCount and the ended flags; each worker's lock pairs with its
// condition. WaitRunning sleeps on a condition of jobLock, WaitAllThreadsActive and the pool's
// deletion on one of countLock. A thread holding
// jobLock may take a worker's lock (inside QVSetSignal), never the reverse. Jobs run with no
// pool lock held. Flags that are read without a lock are atomic.
#ifndef QUVO_RUNTIME_QVTHREADPOOL_H
#define QUVO_RUNTIME_QVTHREADPOOL_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "quvo/QvExport.h"

// How long a pool's deletion waits for its workers to end before it detaches the ones still
// inside a job, ms (default 2001).
extern "C" QV_API int qvThreadPoolShutdownWaitMs;

typedef void (*QVThreadJob)(void* argument);

// One worker of a pool.
struct iQSyThreadData {
  int32_t index;                // position 0 .. poolSize - 1; what Run reports
  std::atomic<int32_t> idle;    // 1 while the worker has no job assigned
  std::atomic<int32_t> free;    // 1 while Run may hand the worker a job
  int* waitHandle;              // signal word: 1 = signalled, 0 = not
  pthread_t thread;             // the worker's thread
  int32_t key;                  // equal to index; the lookup key of the index operations
  pthread_mutex_t lock;         // pairs with condition
  pthread_cond_t condition;     // the worker sleeps here while idle
  iQSyThreadData* next;         // next worker in creation order
  std::atomic<int32_t> ended;   // 1 once the worker has left its loop (it may be joined)
};

// Signal words are read and written atomically. Set stores 1 and then wakes the worker
// under its lock, so a signal given before the worker waits is kept, not lost. Both do
// nothing when worker is null.
void QVSetSignal(int* word, iQSyThreadData* worker);
void QVResetSignal(int* word, iQSyThreadData* worker);

// Writes the worker name "QV_T_<tag>_<index>" into out, cut to size - 1 characters and
// always terminated. Threads get at most 15 characters (16 bytes with the terminator).
char* QVMakeThreadName(char* out, size_t size, int tag, int index);
constexpr size_t kQVThreadNameSize = 16;

struct iQSyThreadPoolCore;  // what the pool shares with its workers (reference counted)

class iQSyThreadPool {
 public:
  // workers <= 0 means qvMP; tag names the workers (the registry passes the slot index).
  iQSyThreadPool(int workers, int tag);
  ~iQSyThreadPool();  // shuts the pool down (see the file comment)
  iQSyThreadPool(const iQSyThreadPool&) = delete;
  iQSyThreadPool& operator=(const iQSyThreadPool&) = delete;

  int Create();  // builds the job table and starts the workers; 1 on success, 0 on failure
  void Entry(int slot);  // the registry slot becomes the pool's id

  // Queues the job (front != 0: behind the queued jobs; 0: at the tail end) and wakes the
  // first free worker. 1: queued and a worker woken (its index in *worker); -1: queued, but
  // no worker is free (the job runs as soon as one becomes free); 0: refused, nothing queued
  // (every slot is taken, or the pool has no job table). *worker is -1 unless the result is 1.
  // A queued job that is discarded without having run -- by CleanJobs or by the pool's
  // deletion -- has dropped (when not null) called with its argument instead, on the
  // discarding thread with no pool lock held: an owner that handed the argument to the job
  // gets it back.
  int Run(QVThreadJob job, void* argument, unsigned front, int* worker = nullptr,
          QVThreadJob dropped = nullptr);
  void CleanJobs();      // drops every queued job (see Run); running jobs are unaffected
  int CheckJobEmpty();   // 1 when no job is queued
  // Sleeps until no job is queued and every worker is idle, or until timeoutMs (ms) have
  // passed since this call began; timeoutMs <= 0 waits without limit.
  void WaitRunning(float timeoutMs);

  int IsAllThreadsActive();  // 1 when poolSize > 0 and every worker is inside its loop
  // Waits up to timeoutMs (ms), woken by each worker that enters its loop, until every
  // worker is inside it; IsAllThreadsActive at the end.
  int WaitAllThreadsActive(double timeoutMs);
  int GetActiveThreadCount();
  int GetPoolSize() const { return poolSize; }
  int GetID() const { return id; }
  int IsCreated() const { return created; }

  void BusyNotify(unsigned index);   // the worker is not free
  void BusyNotify(long thread);
  void FinishNotify(unsigned index); // the worker is free (and idle when nothing is queued)
  void FinishNotify(long thread);
  int* GetWaitHandle(unsigned index);  // the worker's signal word, or null
  int* GetWaitHandle(long thread);
  int* GetShutdownHandle();            // 0 while running, 1 once shutdown has begun

  void Insert(iQSyThreadData* worker);  // appends to the worker list (used by Create)

  static void* ThreadProc(void* pool);  // worker entry; the argument is the shared core

 private:
  int32_t id;              // registry slot; -1 until the registry assigns it
  int32_t tag;             // slot index given at construction
  int32_t poolSize;        // number of workers
  int* shutdownHandle;     // the shared shutdown word (inside core)
  pthread_attr_t threadAttributes;  // joinable
  int32_t created;         // 1 when the job table and every worker were made
  iQSyThreadPoolCore* core;  // job table, locks, workers, activeCount: shared with workers
};

#endif
